/*
 * Builds the address of a search from the parameters the user set. Everything is checked on the
 * way, and the first bad value throws a validation error, so no partial address is returned. Names
 * and values go through form_encode as they are added, which means the checks and the joining of
 * terms work on plain text.
 */
#include "research/search_query.h"

#include "research/categories.h"
#include "core/util/app_error.h"
#include "core/util/text.h"

namespace pendrel::research {

namespace {

std::string_view order_by(SearchOrder order, SearchKind kind) {
  switch (order) {
    case SearchOrder::Relevance: return "score desc";
    case SearchOrder::Newest: return "dateFiled desc";
    case SearchOrder::Oldest: return "dateFiled asc";
    // Citation counts order opinions only; for the other kind both citation orders fall back to
    // relevance.
    case SearchOrder::MostCited: return kind == SearchKind::Opinions ? "citeCount desc" : "score desc";
    case SearchOrder::LeastCited: return kind == SearchKind::Opinions ? "citeCount asc" : "score desc";
  }
  return "score desc";
}

// Since a space cannot pass, the ids can later be joined with spaces and still be told apart.
bool valid_court(std::string_view id) {
  if (id.empty() || id.size() > 20) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the shift
    // below would index outside kHex. The byte 0xC3 gives "%C3".
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The limit counts characters, not bytes, and applies after trimming. Blank text is the same as no
// text.
std::optional<std::string> trim_search_text(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  std::string trimmed(util::trim_white_space(*text));
  if (trimmed.empty()) return std::nullopt;
  if (util::count_chars(trimmed) > limit) throw AppError::validation("search text is too long");
  return trimmed;
}

std::optional<std::string> check_search_date(const std::optional<std::string>& text) {
  auto trimmed = trim_search_text(text, 10);
  if (!trimmed) return std::nullopt;
  const std::string& t = *trimmed;
  std::size_t i = 0;
  // Reads up to max_digits digits from position i and moves i past them; it fails if there are
  // none. The digit limit also keeps the sum far from overflow.
  auto number = [&](std::size_t max_digits, int& out) {
    std::size_t start = i;
    out = 0;
    while (i < t.size() && i - start < max_digits && t[i] >= '0' && t[i] <= '9') out = out * 10 + (t[i++] - '0');
    return i > start;
  };
  int year = 0, month = 0, day = 0;
  // The order matters: each step starts where the previous one stopped, and the last test refuses
  // trailing text. Shorter forms such as "2020-1-5" pass and are returned as typed, not padded.
  bool ok = number(4, year) && i < t.size() && t[i++] == '-' && number(2, month) && i < t.size() && t[i++] == '-' &&
            number(2, day) && i == t.size();
  if (ok) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it is used as an index into kDays. 2020-02-29 passes because
    // 2020 is a leap year, while 1900-02-29 does not.
    ok = month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
  }
  if (!ok) throw AppError::validation("invalid date");
  return trimmed;
}

std::string build_search_query(std::string_view site, const SearchParams& params) {
  std::string base = std::string(site) + "/api/rest/v4/search/";
  auto scheme_end = base.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0 || base.size() <= scheme_end + 3 ||
      base[scheme_end + 3] == '/') {
    throw AppError::validation("bad base URL");
  }
  if (util::count_chars(params.q) > 1000 || params.courts.size() > 600 || params.categories.size() > 60) {
    throw AppError::validation("search is too long");
  }
  for (const auto& court : params.courts) {
    if (!valid_court(court)) throw AppError::validation("invalid court");
  }
  std::string query;
  auto add = [&](std::string_view key, std::string_view value) {
    if (!query.empty()) query += '&';
    query += form_encode(key);
    query += '=';
    query += form_encode(value);
  };
  add("type", params.kind == SearchKind::Opinions ? "o" : "r");

  std::string q(util::trim_white_space(params.q));
  std::vector<std::string_view> terms;
  // Terms follow the order in which the categories were chosen, and an unknown id is skipped
  // without an error.
  for (const auto& id : params.categories) {
    for (const auto& category : research_categories()) {
      if (category.id == id) {
        terms.insert(terms.end(), category.terms.begin(), category.terms.end());
        break;
      }
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) joined += " OR ";
    joined += terms[i];
  }
  if (!q.empty() && !terms.empty()) {
    add("q", "(" + q + ") AND (" + joined + ")");
  } else if (!q.empty()) {
    add("q", q);
  } else if (!terms.empty()) {
    add("q", "(" + joined + ")");
  }
  if (auto v = trim_search_text(params.case_name, 300)) add("case_name", *v);
  if (auto v = trim_search_text(params.docket_number, 100)) add("docket_number", *v);
  // Trimmed for both kinds, so an overlong citation is refused even in a search that does not send
  // it.
  auto citation = trim_search_text(params.citation, 100);
  if (citation && params.kind == SearchKind::Opinions) add("citation", *citation);
  if (!params.courts.empty()) {
    std::string courts;
    for (std::size_t i = 0; i < params.courts.size(); ++i) {
      if (i > 0) courts += ' ';
      courts += params.courts[i];
    }
    add("court", courts);
  }
  if (auto v = check_search_date(params.filed_after)) add("filed_after", *v);
  if (auto v = check_search_date(params.filed_before)) add("filed_before", *v);
  add("order_by", order_by(params.order, params.kind));
  add("highlight", "on");
  return base + "?" + query;
}

}  // namespace pendrel::research
