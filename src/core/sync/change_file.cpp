/*
 * Converts change-set records to and from compressed lines of JSON. RecordWriter renders each
 * record as a line, gathers the lines in a buffer and deflates them; finish ends the stream and
 * hands over the bytes, and must come last. RecordReader goes the other way: fill inflates a piece
 * at a time into a pending text from which next_line cuts lines, for parse_record to check. Size
 * limits are applied while inflating, before a whole body is in memory. The header is read on its
 * own by read_change_set_header, which answers nullopt instead of throwing on bad input.
 */
#include "core/sync/change_file.h"
#include "core/util/json_text.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "core/eventlog/canonical_json.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/strict_json.h"

namespace pendrel::sync {

namespace {

constexpr std::size_t kInputBuffer = 32 * 1024;  // records are handed to zlib in this size
// One fill adds at most this much, so the limits are checked again after every 8 KiB of output.
constexpr std::size_t kInflateChunk = 8 * 1024;

// `value_text` must already be JSON. A length of 1 means that only the opening brace is there, so
// no comma is due.
void put_member(std::string& out, std::string_view key, const std::string& value_text) {
  if (out.size() > 1) out += ',';
  util::append_json_escaped(out, key);
  out += ':';
  out += value_text;
}

std::string json_text(std::string_view text) {
  std::string out;
  util::append_json_escaped(out, text);
  return out;
}

// Throws an AppError, not a Json exception, so a call from inside the parser callback passes
// through parse_record's own catch unchanged.
[[noreturn]] void bad_record(const std::string& why) {
  throw AppError::serialization("change-set record: " + why);
}

// A missing member gives nullopt, but one of another type, null included, is an error.
std::optional<std::string> string_field(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  if (!it->is_string()) bad_record(std::string("`") + key + "` is not a string");
  return it->get<std::string>();
}

}  // namespace

// Members appear in a fixed order and absent ones are left out. An empty `from` is still written
// as {}, while empty children are not.
std::string render_record(const Record& r) {
  std::string out = "{";
  put_member(out, "t", json_text(r.t));
  if (r.row) put_member(out, "row", compact_json(*r.row));
  if (r.from) put_member(out, "from", compact_json(*r.from));
  if (r.v) put_member(out, "v", json_text(*r.v));
  if (r.children.is_object() && !r.children.empty()) put_member(out, "children", compact_json(r.children));
  if (r.origin) put_member(out, "origin", json_text(*r.origin));
  if (r.gone) put_member(out, "gone", json_text(*r.gone));
  if (r.at) put_member(out, "at", json_text(*r.at));
  out += '}';
  return out;
}

Record parse_record(std::string_view line) {
  std::set<std::string> seen;
  bool twice = false;
  Json json;
  try {
    json = Json::parse(
        line.begin(), line.end(),
        [&](int depth, Json::parse_event_t event, Json& parsed) {
          // The library's parser keeps its own stack, but copying, comparing or printing the
          // value afterwards recurses: a nested value is refused as it opens.
          if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
              depth >= kMaxRecordDepth) {
            bad_record("nested too deeply");
          }
          // At depth 1 the keys are the record's own members. The parser would silently keep one
          // of two equal keys, so repeats are noted here and refused after the parse. Repeats
          // inside a nested object are not noticed.
          if (event == Json::parse_event_t::key && depth == 1) {
            if (!seen.insert(parsed.get<std::string>()).second) twice = true;
          }
          return true;
        });
  } catch (const Json::exception& e) {
    bad_record(e.what());
  }
  if (twice) bad_record("a key given twice");
  // Text such as [1] is valid JSON and gets this far, so the type is checked before any member is
  // looked up.
  if (!json.is_object()) bad_record("not an object");
  Record r;
  auto t = string_field(json, "t");
  if (!t) bad_record("`t` missing");
  r.t = std::move(*t);
  for (const char* key : {"row", "from"}) {
    auto it = json.find(key);
    if (it == json.end()) continue;
    if (!it->is_object()) bad_record(std::string("`") + key + "` is not an object");
    (std::strcmp(key, "row") == 0 ? r.row : r.from) = std::move(*it);
  }
  r.v = string_field(json, "v");
  if (auto it = json.find("children"); it != json.end()) {
    if (!it->is_object()) bad_record("`children` is not an object");
    // Iterating over the object visits its values, here one list of rows per child table.
    for (const Json& list : *it) {
      if (!list.is_array()) bad_record("a child list is not an array");
      for (const Json& row : list) {
        if (!row.is_object()) bad_record("a child row is not an object");
      }
    }
    r.children = std::move(*it);
  }
  r.origin = string_field(json, "origin");
  r.gone = string_field(json, "gone");
  r.at = string_field(json, "at");
  return r;
}

std::optional<Header> read_change_set_header(std::string_view bytes) {
  try {
    const Json json = util::parse_json_strict(bytes);
    if (!json.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::string {
      const Json& v = json.at(key);
      if (!v.is_string()) throw util::JsonError(key);
      return v.get<std::string>();
    };
    // Accepts whole numbers from 0 to `max`; a value such as 1.0 is refused. The bound matters
    // because callers narrow the result: 4294967296 cast to 32 bits would become 0.
    auto unsigned_number = [&](const char* key, std::uint64_t max) -> std::uint64_t {
      const Json& v = json.at(key);
      if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        throw util::JsonError(key);
      }
      const auto n = v.get<std::uint64_t>();
      if (n > max) throw util::JsonError(key);
      return n;
    };
    Header h;
    h.format = text("format");
    h.version = static_cast<std::uint32_t>(unsigned_number("version", 0xFFFFFFFFu));
    h.schema_version = static_cast<std::uint32_t>(unsigned_number("schema_version", 0xFFFFFFFFu));
    h.app_version = text("app_version");
    h.device = text("device");
    h.created_at = text("created_at");
    if (!json.at("full").is_boolean()) return std::nullopt;
    h.full = json.at("full").get<bool>();
    h.records = unsigned_number("records", std::numeric_limits<std::uint64_t>::max());
    // base_seq may be missing, and then keeps the Header's default. It is signed, so negative
    // values pass, but anything above the int64 maximum is refused, as the cast would not preserve
    // it.
    if (auto it = json.find("base_seq"); it != json.end()) {
      if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return std::nullopt;
        }
        h.base_seq = static_cast<std::int64_t>(it->get<std::uint64_t>());
      } else if (it->is_number_integer()) {
        h.base_seq = it->get<std::int64_t>();
      } else {
        return std::nullopt;
      }
    }
    h.key = text("key");
    h.blake3 = text("blake3");
    return h;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- writing ----

struct RecordWriter::Stream {
  // zlib's internal state points back to this struct, so it must not move once initialised;
  // holding the Stream on the heap keeps its address fixed.
  z_stream z{};
  std::string input;  // up to kInputBuffer bytes waiting for zlib
};

RecordWriter::RecordWriter() : stream_(new Stream) {
  // The -15 selects raw deflate, without a zlib header or checksum. RecordReader has to use the
  // same value.
  if (deflateInit2(&stream_->z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    // A constructor that throws gets no destructor call, so the Stream is freed by hand.
    delete stream_;
    throw AppError::io("cannot start the compressor");
  }
  stream_->input.reserve(kInputBuffer);
}

RecordWriter::~RecordWriter() {
  if (stream_) {
    deflateEnd(&stream_->z);
    delete stream_;
  }
}

void RecordWriter::feed(std::string_view bytes, bool finish) {
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::uint8_t chunk[16384];
  // Without `finish`, the loop ends when the input is used up and the chunk is not full; a full
  // chunk may mean more output is waiting. With `finish`, it runs until zlib reports the end of
  // the stream.
  while (true) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    const int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR is not a failure here: it only says that no progress was possible, as when the
    // previous round filled the chunk exactly.
    if (rc == Z_STREAM_ERROR) throw AppError::io("the compressor failed");
    out_.insert(out_.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (finish ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
  }
}

void RecordWriter::write(const Record& record) {
  std::string line = render_record(record);
  line += '\n';
  std::string& input = stream_->input;
  std::string_view rest = line;
  while (!rest.empty()) {
    // A line may be split between two buffers, since zlib sees one run of bytes. With 30,000 bytes
    // waiting, a line of 5,000 gives 2,768 to fill the buffer, which is fed and emptied, and the
    // other 2,232 wait.
    const std::size_t take = std::min(rest.size(), kInputBuffer - input.size());
    input.append(rest.substr(0, take));
    rest.remove_prefix(take);
    if (input.size() == kInputBuffer) {
      feed(input, false);
      input.clear();
    }
  }
  ++records_;
}

std::vector<std::uint8_t> RecordWriter::finish() {
  // Feeding is needed even with an empty buffer, because this call writes the end of the stream;
  // without it the reader would report that the records end early.
  feed(stream_->input, true);
  stream_->input.clear();
  return std::move(out_);
}

// ---- reading ----

struct RecordReader::Stream {
  z_stream z{};
};

// The body is viewed, not copied, so the caller must keep its bytes alive as long as the reader.
RecordReader::RecordReader(std::span<const std::uint8_t> body, InflateLimits limits)
    : stream_(new Stream), body_(body), limits_(limits) {
  if (inflateInit2(&stream_->z, -15) != Z_OK) {
    delete stream_;
    throw AppError::io("cannot start the decompressor");
  }
  stream_->z.next_in = const_cast<Bytef*>(body_.data());
  // zlib counts input in a uInt, so a larger body is given in slices; fill supplies the next one
  // when this runs out.
  stream_->z.avail_in = static_cast<uInt>(std::min<std::size_t>(body_.size(), std::numeric_limits<uInt>::max()));
  // A body without any bytes holds no records.
  if (body_.empty()) ended_ = true;
}

RecordReader::~RecordReader() {
  inflateEnd(&stream_->z);
  delete stream_;
}

// Returns false only once the stream has ended. True does not promise new text, so next_line calls
// it in a loop.
bool RecordReader::fill() {
  if (ended_) return false;
  z_stream& z = stream_->z;
  std::uint8_t chunk[kInflateChunk];
  z.next_out = chunk;
  z.avail_out = sizeof chunk;
  if (z.avail_in == 0) {
    // Feed the next slice of a body larger than zlib's counters.
    const std::size_t used = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(z.next_in) - body_.data());
    const std::size_t left = body_.size() - used;
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
  }
  const int rc = inflate(&z, Z_NO_FLUSH);
  const std::size_t produced = sizeof chunk - z.avail_out;
  if (rc == Z_STREAM_END) {
    // Bytes still waiting in avail_in after the end mark belong to no record and are refused.
    if (z.avail_in != 0) throw AppError::io("the change set has bytes after its compressed records");
    ended_ = true;
  } else if (rc == Z_BUF_ERROR && z.avail_in == 0 && produced == 0) {
    // The input was topped up above, so an empty avail_in here means the body is used up without
    // an end mark.
    throw AppError::io("the change set's compressed records end early");
  } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
    throw AppError::io("the change set's compressed records are damaged");
  }
  total_ += produced;
  // Checked before the piece is appended, so pending text never includes output past the limit.
  if (total_ > limits_.max_total) throw AppError::validation("the change set inflates beyond its limit");
  pending_.append(reinterpret_cast<const char*>(chunk), produced);
  return true;
}

std::optional<std::string> RecordReader::next_line() {
  while (true) {
    std::size_t nl = pending_.find('\n', pos_);
    while (nl == std::string::npos) {
      // Checks a line whose end has not been found yet, so that input without newlines cannot pile
      // up until the total limit.
      if (pending_.size() - pos_ > limits_.max_line) {
        throw AppError::validation("a change-set record is larger than its limit");
      }
      if (pos_ > 0) {
        pending_.erase(0, pos_);
        pos_ = 0;
      }
      // Everything before this point has been searched already, so the next search starts at the
      // newly added bytes. It is measured after the erase, which shifts positions.
      const std::size_t searched = pending_.size();
      if (!fill()) break;
      nl = pending_.find('\n', searched);
    }
    std::string line;
    // The stream has ended: leftover text is returned as a last line without its newline, and the
    // call after that finds nothing and answers nullopt.
    if (nl == std::string::npos) {
      if (pos_ >= pending_.size()) return std::nullopt;
      line = pending_.substr(pos_);
      pos_ = pending_.size();
    } else {
      line = pending_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
    }
    // Needed besides the check above, because a line whose newline is found at once never went
    // through it.
    if (line.size() > limits_.max_line) throw AppError::validation("a change-set record is larger than its limit");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!util::is_valid_utf8(line)) throw AppError::io("a change-set line is not UTF-8");
    const bool blank = std::all_of(line.begin(), line.end(), [](char c) {
      return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    });
    // Blank lines are skipped by going round again, so a caller never receives one.
    if (!blank) return line;
  }
}

}  // namespace pendrel::sync
