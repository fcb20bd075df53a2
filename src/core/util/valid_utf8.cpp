/*
 * Repairs invalid UTF-8 in a single text or throughout a JSON value. A valid text is copied as it
 * is; otherwise one pass copies whole characters and puts U+FFFD for each broken start. The JSON
 * function walks arrays and objects recursively and applies the text repair to strings and member
 * names.
 */
#include "core/util/valid_utf8.h"

#include "core/util/encoding.h"

namespace pendrel::util {

std::string valid_utf8_text(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;  // no overlong form
      if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;  // no overlong form
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    // k ends as the number of bytes that fit. "\xE2\x82" "x" stops at k = 2 and gives one
    // replacement before the x; in "\xE0\x80\xAF" the 0x80 is below 0xA0, so k stays 1 and each
    // byte gets its own.
    while (k < length && i + k < text.size()) {
      const unsigned char c = at(i + k);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
      ++k;
    }
    if (k == length) {
      out.append(text.substr(i, length));
    } else {
      out.append(kReplacement);  // the start of a character cut short: one replacement
    }
    // The byte that broke the sequence is not skipped; it is read next as a possible lead.
    i += k;
  }
  return out;
}

nlohmann::ordered_json with_valid_utf8(nlohmann::ordered_json value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      if (!is_valid_utf8(text)) value = valid_utf8_text(text);
      return value;
    }
    case nlohmann::ordered_json::value_t::array:
      for (auto& element : value) element = with_valid_utf8(std::move(element));
      return value;
    case nlohmann::ordered_json::value_t::object: {
      bool keys_valid = true;
      for (const auto& [key, member] : value.items()) keys_valid = keys_valid && is_valid_utf8(key);
      if (keys_valid) {
        for (auto& [key, member] : value.items()) member = with_valid_utf8(std::move(member));
        return value;
      }
      // Names cannot be changed in place, so the members move to a new object in their order.
      // Names that become equal after repair share one member, which holds the later value.
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (auto& [key, member] : value.items()) {
        out[valid_utf8_text(key)] = with_valid_utf8(std::move(member));
      }
      return out;
    }
    default:
      return value;
  }
}

}  // namespace pendrel::util
