/*
 * Parses JSON text into a tree through parser callbacks, then reads typed members from that tree.
 * parse_json_strict hands the text to StrictSax, which keeps a stack of open containers and places
 * each value in the innermost one. A callback that returns false stops the parse, and the text
 * left in error_ becomes the JsonError. The require_ functions look members up in a finished
 * object and throw the same type.
 */
#include "core/util/strict_json.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace pendrel::util {

namespace {

using nlohmann::json;

std::string member_path(std::string_view where, std::string_view name) {
  std::string path(where);
  if (!path.empty()) path += '.';
  path += name;
  return path;
}

// Builds the value like the library's own DOM parser, refusing a key that the object being
// built already holds.
class StrictSax : public nlohmann::json_sax<json> {
 public:
  explicit StrictSax(json& root) : root_(root) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (!enter()) return false;
    json* slot = place(json::object());
    if (!slot) return false;
    stack_.push_back(Frame{slot, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& top = stack_.back();
    // A name enters the object only when its value is placed, which has happened by the time the
    // next key arrives, so a repeat is found here.
    if (top.value->contains(k)) {
      std::string path;
      for (const Frame& f : stack_) {
        // The top frame's key still names the previous member, so it is left out. For a second
        // t_cost inside kdf, the outer frame gives "kdf" and the message names "kdf.t_cost".
        if (&f == &top) break;
        if (!path.empty()) path += '.';
        path += f.key;
      }
      error_ = "duplicate member `" + member_path(path, k) + "`";
      return false;
    }
    top.key = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    json* slot = place(json::array());
    if (!slot) return false;
    stack_.push_back(Frame{slot, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    // Points into the tree under root_. It stays valid because only the innermost open container
    // gains elements, so a parent array cannot reallocate while a child is open.
    json* value;
    std::string key;  // the member being read, for objects
  };

  bool put(json&& v) { return place(std::move(v)) != nullptr; }

  bool enter() {
    // Checked before the push: with 31 containers open the 32nd is accepted, and with 32 open the
    // next is refused before its value is created.
    if (stack_.size() < kMaxStrictJsonDepth) return true;
    error_ = "nested too deeply";
    return false;
  }

  json* place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    json& slot = (*top.value)[top.key];
    slot = std::move(v);
    return &slot;
  }

  json& root_;
  std::vector<Frame> stack_;
  std::string error_;
};

// The result refers into `parent`, which must outlive it. A parent that is not an object finds
// nothing and is reported as a missing member.
const json& require_member(const json& parent, std::string_view name, std::string_view where) {
  auto it = parent.find(name);
  if (it == parent.end()) throw JsonError("missing member `" + member_path(where, name) + "`");
  return *it;
}

}  // namespace

json parse_json_strict(std::string_view text) {
  json root;
  StrictSax sax(root);
  bool ok = false;
  try {
    // The last argument makes the parser require the end of input after the value, so trailing
    // text fails.
    ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    throw JsonError(e.what());
  }
  if (!ok) throw JsonError(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return root;
}

const json& require_object(const json& parent, std::string_view name, std::string_view where) {
  const json& v = require_member(parent, name, where);
  if (!v.is_object()) {
    throw JsonError("member `" + member_path(where, name) + "` must be an object, not " +
                    v.type_name());
  }
  return v;
}

std::string require_string(const json& parent, std::string_view name, std::string_view where) {
  const json& v = require_member(parent, name, where);
  if (!v.is_string()) {
    throw JsonError("member `" + member_path(where, name) + "` must be a string, not " +
                    v.type_name());
  }
  return v.get<std::string>();
}

std::uint32_t require_u32(const json& parent, std::string_view name, std::string_view where) {
  const json& v = require_member(parent, name, where);
  // The parser stores integers without a minus sign as unsigned: 4294967295 is returned, while
  // 4294967296 falls through to the range error below. -1 is a signed integer, so it skips the
  // type error and ends there too.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= 0xffffffffULL) return static_cast<std::uint32_t>(n);
  } else if (!v.is_number_integer()) {
    // Fractions and exponents are not integers; an integer too large for 64 bits is read as a
    // float by the parser and is out of range as well.
    if (!v.is_number_float()) {
      throw JsonError("member `" + member_path(where, name) + "` must be an integer, not " +
                      v.type_name());
    }
  }
  throw JsonError("member `" + member_path(where, name) +
                  "` must be an integer from 0 to 4294967295");
}

}  // namespace pendrel::util
