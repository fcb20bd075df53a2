/*
 * Turns the text of a service answer into typed records. parse_record runs the strict parser, then
 * read_record builds the record: it looks each field up through Fields, converts it with a reader
 * that checks kind and range, and goes back through read_record for nested records. A mismatch on
 * that path throws Unreadable, so a caller gets a complete record or none. The two functions at
 * the end read the loose details of an error answer and give 0 or nullopt instead of throwing.
 */
#include "cloud/messages.h"

#include <limits>

#include "core/util/strict_json.h"

namespace pendrel::cloud {

namespace {

using nlohmann::json;

// Being noreturn, it lets u64 and i64 end in a call to it without a return value.
[[noreturn]] void unreadable() { throw Unreadable("unreadable answer"); }

// The fields of one record, looked up by name in an object or by position in an array.
class Fields {
 public:
  // Only surplus array values are refused here. A shorter array passes, and find reports its
  // missing tail field by field. The value is held by reference, so it must outlive this object.
  Fields(const json& value, std::initializer_list<std::string_view> names) : value_(value), names_(names) {
    if (value.is_array()) {
      if (value.size() > names_.size()) unreadable();
    } else if (!value.is_object()) {
      unreadable();
    }
  }

  // The field's value, or nullptr when it is missing.
  const json* find(std::string_view name) const {
    if (value_.is_object()) {
      auto it = value_.find(std::string(name));
      return it == value_.end() ? nullptr : &*it;
    }
    // The order of names_ is the order of the array form, so reordering a names list changes what
    // is read. For Started, ["u",5,1] has three values and "parts" is at index 3, so it counts as
    // missing. A name that is not listed ends at names_.size(), which the constructor keeps at or
    // past the end of the array.
    std::size_t index = 0;
    for (auto n : names_) {
      if (n == name) break;
      ++index;
    }
    return index < value_.size() ? &value_[index] : nullptr;
  }

  // A field present as null passes here; the reader that converts it then refuses it.
  const json& require(std::string_view name) const {
    const json* v = find(name);
    if (v == nullptr) unreadable();
    return *v;
  }

 private:
  const json& value_;
  std::vector<std::string_view> names_;
};

std::string text(const json& v) {
  if (!v.is_string()) unreadable();
  return v.get<std::string>();
}

bool boolean(const json& v) {
  if (!v.is_boolean()) unreadable();
  return v.get<bool>();
}

// The unsigned test comes first because is_number_integer() is also true for unsigned values, and
// one above 2^63-1 would turn negative in the signed conversion. A number such as 10.0 is held as
// a float and matches neither branch.
std::uint64_t u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  unreadable();
}

// Checked before the cast, which would otherwise turn 4294967296 into 0.
std::uint32_t u32(const json& v) {
  std::uint64_t n = u64(v);
  if (n > std::numeric_limits<std::uint32_t>::max()) unreadable();
  return static_cast<std::uint32_t>(n);
}

// An unsigned value above 2^63-1 is refused here; the plain signed read below would wrap it to a
// negative number.
std::int64_t i64(const json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) unreadable();
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  unreadable();
}

// One bad element refuses the whole list. An element's record has to be specialised above the
// record that lists it, since C++ wants a specialisation declared before its first use.
template <typename R>
std::vector<R> list(const json& v) {
  if (!v.is_array()) unreadable();
  std::vector<R> out;
  out.reserve(v.size());
  for (const auto& element : v) out.push_back(read_record<R>(element));
  return out;
}

}  // namespace

template <>
PartUrl read_record<PartUrl>(const json& v) {
  Fields f(v, {"number", "url"});
  return {u32(f.require("number")), text(f.require("url"))};
}

template <>
Started read_record<Started>(const json& v) {
  Fields f(v, {"id", "part_size", "part_count", "parts"});
  Started r;
  r.id = text(f.require("id"));
  r.part_size = u64(f.require("part_size"));
  r.part_count = u32(f.require("part_count"));
  // Missing parts leave an empty list, but an explicit null is refused, because list wants an
  // array.
  if (const json* parts = f.find("parts")) r.parts = list<PartUrl>(*parts);
  return r;
}

template <>
PartUrls read_record<PartUrls>(const json& v) {
  Fields f(v, {"parts"});
  return {list<PartUrl>(f.require("parts"))};
}

template <>
Uploaded read_record<Uploaded>(const json& v) {
  Fields f(v, {"id", "seq"});
  Uploaded r;
  r.id = text(f.require("id"));
  // Unlike parts above, seq may be null as well as missing; both leave it empty.
  if (const json* seq = f.find("seq"); seq != nullptr && !seq->is_null()) r.seq = i64(*seq);
  return r;
}

template <>
CloudBackup read_record<CloudBackup>(const json& v) {
  Fields f(v, {"id", "device_name", "this_device", "created_at", "size_bytes"});
  // The values fill the struct by position, so they must follow its declaration order. Swapping
  // two strings would still compile.
  return {text(f.require("id")), text(f.require("device_name")), boolean(f.require("this_device")),
          text(f.require("created_at")), u64(f.require("size_bytes"))};
}

template <>
CloudBackups read_record<CloudBackups>(const json& v) {
  Fields f(v, {"backups", "used_bytes", "quota_bytes", "max_bytes", "keep"});
  return {list<CloudBackup>(f.require("backups")), u64(f.require("used_bytes")), u64(f.require("quota_bytes")),
          u64(f.require("max_bytes")), u32(f.require("keep"))};
}

template <>
DownloadLink read_record<DownloadLink>(const json& v) {
  Fields f(v, {"url", "size_bytes"});
  return {text(f.require("url")), u64(f.require("size_bytes"))};
}

template <>
SyncChange read_record<SyncChange>(const json& v) {
  Fields f(v, {"id", "seq", "device_name", "this_device", "size_bytes", "url"});
  return {text(f.require("id")),          i64(f.require("seq")),        text(f.require("device_name")),
          boolean(f.require("this_device")), u64(f.require("size_bytes")), text(f.require("url"))};
}

template <>
SyncChanges read_record<SyncChanges>(const json& v) {
  Fields f(v, {"changes", "last_seq"});
  return {list<SyncChange>(f.require("changes")), i64(f.require("last_seq"))};
}

template <>
SyncBlob read_record<SyncBlob>(const json& v) {
  Fields f(v, {"id", "name", "size_bytes", "url"});
  return {text(f.require("id")), text(f.require("name")), u64(f.require("size_bytes")), text(f.require("url"))};
}

template <>
SyncBlobs read_record<SyncBlobs>(const json& v) {
  Fields f(v, {"blobs"});
  return {list<SyncBlob>(f.require("blobs"))};
}

template <>
ErrorDetail read_record<ErrorDetail>(const json& v) {
  Fields f(v, {"code", "details"});
  ErrorDetail r;
  r.code = text(f.require("code"));
  // Kept as raw JSON of whatever kind, so odd details do not make the error code unreadable.
  if (const json* details = f.find("details")) r.details = *details;
  return r;
}

template <>
ErrorBody read_record<ErrorBody>(const json& v) {
  // The array form nests too: [["x"]] reads as an error with code "x".
  Fields f(v, {"error"});
  return {read_record<ErrorDetail>(f.require("error"))};
}

template <typename R>
R parse_record(std::string_view body) {
  json value;
  try {
    // Whatever the parser throws becomes Unreadable, so callers have one type to catch.
    value = util::parse_json_strict(body);
  } catch (const std::exception&) {
    unreadable();
  }
  return read_record<R>(value);
}

// The template's body is only in this file, so a record that other files parse needs its line here
// or the program does not link.
template Started parse_record<Started>(std::string_view);
template PartUrls parse_record<PartUrls>(std::string_view);
template Uploaded parse_record<Uploaded>(std::string_view);
template CloudBackup parse_record<CloudBackup>(std::string_view);
template CloudBackups parse_record<CloudBackups>(std::string_view);
template DownloadLink parse_record<DownloadLink>(std::string_view);
template SyncChanges parse_record<SyncChanges>(std::string_view);
template SyncBlobs parse_record<SyncBlobs>(std::string_view);
template ErrorBody parse_record<ErrorBody>(std::string_view);

// Tests the kinds itself instead of calling u64, which would throw. The caller cannot tell a real
// 0 from a missing or unusable value.
std::uint64_t detail_number(const json& details, std::string_view key) {
  if (!details.is_object()) return 0;
  auto it = details.find(std::string(key));
  if (it == details.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

std::optional<std::vector<std::uint32_t>> parts_needed(const json& details) {
  if (!details.is_object()) return std::nullopt;
  auto it = details.find("parts_needed");
  if (it == details.end() || !it->is_array()) return std::nullopt;
  std::vector<std::uint32_t> out;
  try {
    // An element that fails drops the numbers already collected: [1,-2] gives nullopt, not a list
    // of 1. An empty array gives an empty list, which differs from nullopt.
    for (const auto& element : *it) out.push_back(u32(element));
  } catch (const Unreadable&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace pendrel::cloud
