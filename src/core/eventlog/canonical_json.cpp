#include "core/eventlog/canonical_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

#include "core/util/encoding.h"
#include "core/util/json_text.h"

namespace pendrel::eventlog {

namespace {

constexpr int kMaxDepth = 512;

template <class Int>
void append_integer(std::string& out, Int value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 characters hold every 64-bit integer
  out.append(buf, end);
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The library's own shortest round-trip form; a number holds no text, so this cannot throw.
  out += nlohmann::json(value).dump();
}

// A recursive-descent reader over the exact bytes of the stored text.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<nlohmann::json> document() {
    nlohmann::json value;
    skip_space();
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool read_value(nlohmann::json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return read_number(out);
    }
  }

  bool read_object(nlohmann::json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // {
    out = nlohmann::json::object();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!read_string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      nlohmann::json value;
      if (!read_value(value, depth)) return false;
      out[std::move(key)] = std::move(value);  // a repeated key: the last one holds
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool read_array(nlohmann::json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // [
    out = nlohmann::json::array();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      nlohmann::json value;
      if (!read_value(value, depth)) return false;
      out.push_back(std::move(value));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  bool read_hex4(std::uint32_t& unit) {
    if (end_ - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool read_string(std::string& out) {
    ++p_;  // opening quote
    for (;;) {
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ == end_) return false;
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!read_hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          util::append_utf8(out, static_cast<char32_t>(unit));
          break;
        }
        default: return false;
      }
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool read_number(nlohmann::json& out) {
    const char* start = p_;
    bool negative = false;
    if (p_ != end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    // Like the JSON library: non-negative integers unsigned, negative ones signed, and an
    // integer beyond 64 bits as a double.
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) return false;
    out = d;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

namespace {

// The escape a canonical string uses for `byte`, or nullptr when the byte stands as itself.
const char* short_escape(unsigned char byte) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return nullptr;
  }
}

}  // namespace

namespace {

// One pass over a text, accepting exactly what the canonical writer produces (see
// is_canonical_json for the forms left to the slow path).
class CanonicalCheck {
  // An open container: whether it is an object, and the last key seen in it.
  struct Frame {
    bool object;
    std::string_view last_key;
    bool has_key;
  };

  // The open containers, innermost last. The first few levels live in the checker itself, so
  // that a payload of ordinary depth is checked without allocating.
  class Containers {
   public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    Frame& back() { return size_ <= kInline ? inline_[size_ - 1] : deep_[size_ - 1 - kInline]; }
    void push(const Frame& frame) {
      if (size_ < kInline) {
        inline_[size_] = frame;
      } else {
        deep_.push_back(frame);
      }
      ++size_;
    }
    void pop() {
      if (size_ > kInline) deep_.pop_back();
      --size_;
    }

   private:
    static constexpr std::size_t kInline = 16;
    Frame inline_[kInline];
    std::vector<Frame> deep_;
    std::size_t size_ = 0;
  };

 public:
  explicit CanonicalCheck(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool run() {
    Containers open;
    for (;;) {
      // A value is expected here.
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (open.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
        ++p_;
        open.push(Frame{c == '{', {}, false});
        if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          open.pop();
        } else if (c == '{') {
          if (!member_key(open.back().last_key, open.back().has_key)) return false;
          continue;
        } else {
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        if (open.empty()) return p_ == end_;
        if (p_ == end_) return false;
        Frame& top = open.back();
        if (*p_ == ',') {
          ++p_;
          if (top.object && !member_key(top.last_key, top.has_key)) return false;
          break;
        }
        if (*p_ != (top.object ? '}' : ']')) return false;
        ++p_;
        open.pop();
      }
    }
  }

 private:
  // A key, strictly after the previous one in byte order, and its colon.
  bool member_key(std::string_view& last, bool& has_last) {
    std::string_view key;
    if (!string_body(key, true)) return false;
    if (has_last && !(last < key)) return false;  // out of order or repeated
    last = key;
    has_last = true;
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  bool scalar() {
    switch (*p_) {
      case '"': {
        std::string_view ignored;
        return string_body(ignored, false);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return integer();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // A string as the writer escapes it. A key must hold no escape at all, so that its raw bytes
  // are the bytes the writer ordered by.
  bool string_body(std::string_view& raw, bool key) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    for (;;) {
      if (p_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*p_);
      if (byte == '"') {
        raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte != '\\') {
        ++p_;
        continue;
      }
      if (key || end_ - p_ < 2) return false;
      const char e = p_[1];
      if (e == '"' || e == '\\' || e == 'b' || e == 't' || e == 'n' || e == 'f' || e == 'r') {
        p_ += 2;
        continue;
      }
      // \u00XX, lower-case, only for a control character without a short escape.
      if (e != 'u' || end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0') return false;
      const char hi = p_[4];
      const char lo = p_[5];
      const bool lo_ok = (lo >= '0' && lo <= '9') || (lo >= 'a' && lo <= 'f');
      if ((hi != '0' && hi != '1') || !lo_ok) return false;
      const unsigned value = static_cast<unsigned>((hi - '0') * 16 + (lo <= '9' ? lo - '0' : lo - 'a' + 10));
      if (short_escape(static_cast<unsigned char>(value)) != nullptr) return false;
      p_ += 6;
    }
  }

  // An integer in the writer's form: no sign but a minus, no leading zero, no "-0", and within
  // the 64-bit range the reader keeps as an integer.
  bool integer() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
      if (negative) return false;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(start, p_, v);
      return r.ec == std::errc() && r.ptr == p_;
    }
    std::uint64_t v = 0;
    auto r = std::from_chars(start, p_, v);
    return r.ec == std::errc() && r.ptr == p_;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool is_canonical_json(std::string_view text) { return CanonicalCheck(text).run(); }

void append_canonical_json(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      // The members of a plain json object are kept in a std::map<std::string>, whose order
      // is the byte order of the keys (char_traits<char> compares as unsigned char).
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        util::append_json_escaped(out, key);
        out += ':';
        append_canonical_json(out, member);
      }
      out += '}';
      break;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_canonical_json(out, element);
      }
      out += ']';
      break;
    }
    case Type::string:
      util::append_json_escaped(out, value.get_ref<const std::string&>());
      break;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Type::number_integer:
      append_integer(out, value.get<std::int64_t>());
      break;
    case Type::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      break;
    case Type::number_float:
      append_float(out, value.get<double>());
      break;
    case Type::null:
    case Type::binary:     // never built by a writer; no JSON form of its own
    case Type::discarded:
      out += "null";
      break;
  }
}

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  append_canonical_json(out, value);
  return out;
}

std::optional<nlohmann::json> parse_stored_json(std::string_view text) {
  return Reader(text).document();
}

}  // namespace pendrel::eventlog
