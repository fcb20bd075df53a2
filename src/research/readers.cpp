/*
 * Validates ids, paths and addresses before use, and reads the service's answers leniently. The
 * check functions throw a validation error, whereas the readers report a missing or unusable value
 * as none or 0, so one odd member does not fail a whole answer. The date, path and display readers
 * start from json_str_field and add their own cut, check or cleaning; error_detail chains
 * parse_service_json, json_str_field and first_chars. The only state kept is two sanitizer
 * profiles, each built on first use.
 */
#include "research/readers.h"

#include <charconv>
#include <limits>

#include "core/research/link_rules.h"
#include "lib/sanitizer/html_sanitizer.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/white_space.h"

namespace pendrel::research {

namespace {

std::string trim_ascii(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(begin, end - begin + 1));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues after the inserted text, so a replacement is not scanned again in the same pass.
    pos += to.size();
  }
}

const sanitizer::Profile& display_profile() {
  static const sanitizer::Profile profile = [] {
    sanitizer::Profile p = sanitizer::standard_profile();
    // The search marks its matches; a display text keeps their words, not the marks.
    p.tags.erase("mark");
    return p;
  }();
  return profile;
}

const sanitizer::Profile& snippet_profile() {
  static const sanitizer::Profile profile = [] {
    sanitizer::Profile p = sanitizer::standard_profile();
    p.tags = sanitizer::one_name_set("mark");
    p.tag_attributes.clear();
    return p;
  }();
  return profile;
}

}  // namespace

bool is_service_id(std::string_view id) {
  if (id.empty() || id.size() > 12) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void check_service_id(std::string_view id) {
  if (!is_service_id(id)) throw AppError::validation("invalid id");
}

void check_storage_pdf_path(std::string_view path) {
  if (!is_valid_storage_path(path)) throw AppError::validation("invalid file path");
}

std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  if (it->is_string()) {
    std::string text = trim_ascii(it->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
  }
  // An id sent as the number 123 reads the same as the text "123".
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

std::int64_t json_int_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return 0;
  auto it = value.find(key);
  if (it == value.end()) return 0;
  // Must come before the is_number_integer test, which is true for unsigned values as well. A
  // value above the int64 maximum gives 0 instead of wrapping to a negative one.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    std::string_view text = it->get_ref<const std::string&>();
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    // Only digits may follow the one sign removed above, so "+-5" and "1.5" give 0. A plus sign is
    // not put back, because from_chars does not accept one.
    for (char c : text) {
      if (c < '0' || c > '9') return 0;
    }
    // Parse with the sign so that the smallest value fits.
    std::string signed_text = (negative ? "-" : "") + std::string(text);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return 0;
    return v;
  }
  return 0;
}

std::optional<std::string> json_date_field(const nlohmann::json& value, std::string_view key) {
  auto text = json_str_field(value, key);
  if (!text) return std::nullopt;
  // Keeps the day of a timestamp: "2024-03-05T10:00:00Z" gives "2024-03-05". Whether the text is a
  // date at all is not checked.
  return first_chars(*text, 10);
}

std::optional<std::string> json_site_path_field(const nlohmann::json& value, std::string_view key) {
  auto text = json_str_field(value, key);
  if (!text || !is_valid_site_path(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> json_storage_path(const nlohmann::json& value, std::string_view key) {
  auto text = json_str_field(value, key);
  if (!text || !is_valid_storage_path(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> json_display_text(const nlohmann::json& value, std::string_view key) {
  auto text = json_str_field(value, key);
  if (!text) return std::nullopt;
  std::string clean = clean_display_text(*text);
  if (clean.empty()) return std::nullopt;
  return clean;
}

std::string clean_display_text(std::string_view text) {
  // Markup is removed before the references are decoded; the other way round, the text "&lt;b&gt;"
  // would become a tag and be lost. The result is plain text, so it needs escaping before it goes
  // into HTML.
  std::string html = sanitizer::sanitize_html(text, display_profile());
  replace_all(html, "&lt;", "<");
  replace_all(html, "&gt;", ">");
  replace_all(html, "&quot;", "\"");
  replace_all(html, "&#39;", "'");
  replace_all(html, "&nbsp;", " ");
  // Comes last so that "&amp;lt;" ends as the text "&lt;"; decoded first, it would go on to become
  // "<".
  replace_all(html, "&amp;", "&");
  return collapse_spaces(html);
}

std::string clean_snippet(std::string_view html) { return sanitizer::sanitize_html(html, snippet_profile()); }

std::string collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = util::next_utf8_char(text, i);
    if (util::is_white_space(c)) {
      // While nothing is written yet, white space is dropped; at the end it stays pending and is
      // not written. So " a \n b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // Each call moves i past one whole character, so the cut does not split a multi-byte sequence; a
  // shorter text is returned complete.
  for (std::size_t n = 0; n < count && i < text.size(); ++n) util::next_utf8_char(text, i);
  return std::string(text.substr(0, i));
}

std::optional<nlohmann::json> parse_service_json(std::string_view text) {
  struct TooDeep {};
  try {
    nlohmann::json value = nlohmann::json::parse(
        text.begin(), text.end(),
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
          // The parser passes the number of enclosing containers, 0 for the outermost, so 128
          // levels pass and the 129th stops. Throwing ends the parse at once, where returning
          // false would only discard that value and read on.
          if ((event == nlohmann::json::parse_event_t::object_start ||
               event == nlohmann::json::parse_event_t::array_start) &&
              static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
            throw TooDeep{};
          }
          return true;
        });
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string research_api_url(std::string_view site, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(site);
  url += "/api/rest/v4/";
  url += path;
  return url;
}

void check_research_url(std::string_view site, std::string_view url) {
  // The slash after the site belongs to the prefix, so a longer host name that merely begins with
  // the site does not match.
  std::string prefix = std::string(site) + "/api/rest/v4/";
  bool ok = url.size() <= 7999 && url.starts_with(prefix);
  for (std::size_t i = 0; ok && i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '\\') ok = false;
  }
  if (ok) {
    // Only the part before the query or fragment is searched: "opinions/?q=a..b" passes,
    // "opinions/../x" does not.
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    if (path.find("..") != std::string_view::npos) ok = false;
  }
  if (!ok) throw AppError::validation("unexpected URL");
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  // Runs before the trimming, which would otherwise strip a line break and accept "60\r\n".
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  }
  std::string text = trim_ascii(value);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The end check refuses leftovers as in "1.5" or "60 s"; a number beyond 64 bits fails through
  // ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<std::string> error_detail(std::string_view body) {
  // A JSON body cut in the middle no longer parses, so a longer error answer usually gives no
  // detail, not a partial one.
  auto parsed = parse_service_json(body.substr(0, 8192));
  if (!parsed) return std::nullopt;
  auto detail = json_str_field(*parsed, "detail");
  if (!detail) return std::nullopt;
  return first_chars(*detail, 300);
}

}  // namespace pendrel::research
