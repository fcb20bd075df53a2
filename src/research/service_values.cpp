/*
 * Turns JSON answers of the case-law service into typed values, falling back to a second field, an
 * empty string or none where an answer leaves something out. cluster_hit is the meeting point for
 * opinions: it joins one cluster answer with an optional docket answer through the citation, court
 * and opinion id readers here. Usage is a separate path, in which read_usage makes the rows that
 * per_minute_limit and usage_json take. The functions share no state.
 */
#include "research/service_values.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "research/courts.h"
#include "research/readers.h"
#include "core/util/json_null.h"

namespace pendrel::research {

std::optional<std::string> url_id_after(std::string_view url, std::string_view segment) {
  // The slashes on both sides make the segment match whole: for "opinions", "/sub-opinions/7/"
  // gives none, while "/opinions/7/" gives "7".
  std::string marker = "/" + std::string(segment) + "/";
  auto pos = url.find(marker);
  if (pos == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(pos + marker.size());
  rest = rest.substr(0, rest.find('/'));
  // all_of is true for an empty range, so emptiness needs its own test. A query right after the
  // number refuses it too: "4512?full=1" is not all digits.
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::string(rest);
}

std::optional<std::string> citation_text(const nlohmann::json& entry) {
  auto volume = json_str_field(entry, "volume");
  auto reporter = json_str_field(entry, "reporter");
  auto page = json_str_field(entry, "page");
  if (!volume || !reporter || !page) return std::nullopt;
  return clean_display_text(*volume + " " + *reporter + " " + *page);
}

std::optional<std::string> sub_opinion_id(const nlohmann::json& entry) {
  // get_ref throws on a value that is not a string, so the type is tested first.
  if (!entry.is_string()) return std::nullopt;
  return url_id_after(entry.get_ref<const std::string&>(), "opinions");
}

std::optional<std::string> cluster_docket_id(const nlohmann::json& cluster) {
  auto id = json_str_field(cluster, "docket_id");
  // The URL is read just when "docket_id" gives nothing; a "docket_id" that fails the check below
  // is not replaced by the URL's id.
  if (!id) {
    if (auto url = json_str_field(cluster, "docket")) id = url_id_after(*url, "dockets");
  }
  if (!id || !is_service_id(*id)) return std::nullopt;
  return id;
}

std::string docket_court_id(const nlohmann::json& docket) {
  if (auto id = json_str_field(docket, "court_id")) return *id;
  auto url = json_str_field(docket, "court");
  if (!url) return {};
  constexpr std::string_view kMarker = "/courts/";
  auto pos = url->find(kMarker);
  if (pos == std::string::npos) return {};
  std::string rest = url->substr(pos + kMarker.size());
  // Cuts at a second marker, then drops the outer slashes: "/courts/ca9/" leaves "ca9/" and so
  // "ca9".
  rest = rest.substr(0, rest.find(kMarker));
  auto begin = rest.find_first_not_of('/');
  if (begin == std::string::npos) return {};
  auto end = rest.find_last_not_of('/');
  return rest.substr(begin, end - begin + 1);
}

OpinionHit cluster_hit(const std::string& cluster_id, const nlohmann::json& cluster, const nlohmann::json* docket) {
  OpinionHit hit;
  hit.cluster_id = cluster_id;
  hit.case_name = json_display_text(cluster, "case_name")
                      .value_or(json_display_text(cluster, "case_name_full").value_or(kNoCaseName));
  // Without a docket the court id stays empty, and the court name below is then left empty without
  // a lookup.
  if (docket != nullptr) {
    hit.court_id = docket_court_id(*docket);
    hit.docket_number = json_display_text(*docket, "docket_number");
  }
  hit.court = hit.court_id.empty() ? std::string() : court_name(hit.court_id);
  hit.date_filed = json_date_field(cluster, "date_filed");
  if (auto it = cluster.find("citations"); cluster.is_object() && it != cluster.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (auto text = citation_text(entry)) hit.citations.push_back(std::move(*text));
    }
  }
  hit.cite_count = json_int_field(cluster, "citation_count");
  hit.status = json_display_text(cluster, "precedential_status");
  hit.judge = json_display_text(cluster, "judges");
  hit.url = json_site_path_field(cluster, "absolute_url");
  if (auto it = cluster.find("sub_opinions"); cluster.is_object() && it != cluster.end() && it->is_array()) {
    for (const auto& entry : *it) {
      // Ids taken from the service's links pass the same check as every other id.
      auto id = sub_opinion_id(entry);
      if (id && is_service_id(*id)) hit.opinions.push_back(OpinionRef{*id, "", std::nullopt});
    }
  }
  return hit;
}

Usage read_usage(const nlohmann::json& answer) {
  Usage usage;
  if (!answer.is_object()) return usage;
  if (auto it = answer.find("current_usage"); it != answer.end() && it->is_array()) {
    for (const auto& entry : *it) {
      // A missing scope is an empty optional, which never equals "user", so such rows are skipped
      // too.
      if (json_str_field(entry, "scope") != "user") continue;
      UsageRow row;
      row.rate = json_str_field(entry, "rate").value_or("");
      row.used = json_int_field(entry, "used");
      row.limit = json_int_field(entry, "limit");
      row.remaining = json_int_field(entry, "remaining");
      row.window_seconds = json_int_field(entry, "window_seconds");
      row.reset_at = json_str_field(entry, "reset_at");
      usage.rows.push_back(std::move(row));
    }
  }
  if (auto it = answer.find("membership"); it != answer.end() && !it->is_null()) {
    usage.membership = json_str_field(*it, "level");
  }
  return usage;
}

std::optional<std::size_t> per_minute_limit(const std::vector<UsageRow>& rows) {
  std::optional<std::int64_t> smallest;
  for (const auto& row : rows) {
    // Limits 5 and 100 over 60 seconds and 50 over an hour give 5; a limit of 0, the UsageRow
    // default, is passed over.
    if (row.window_seconds == 60 && row.limit > 0 && (!smallest || row.limit < *smallest)) smallest = row.limit;
  }
  if (!smallest) return std::nullopt;
  // The result lies between 1 and 60, so the cast to unsigned loses nothing; a lone limit of 100
  // becomes 60.
  return static_cast<std::size_t>(std::min<std::int64_t>(*smallest, 60));
}

nlohmann::ordered_json usage_json(const Usage& usage, std::optional<std::uint64_t> paused_for) {
  using ojson = nlohmann::ordered_json;
  ojson rows = ojson::array();
  for (const auto& row : usage.rows) {
    ojson r = ojson::object();
    r["rate"] = row.rate;
    r["used"] = row.used;
    r["limit"] = row.limit;
    r["remaining"] = row.remaining;
    r["window_seconds"] = row.window_seconds;
    r["reset_at"] = util::json_or_null(row.reset_at);
    rows.push_back(std::move(r));
  }
  ojson out = ojson::object();
  out["rows"] = std::move(rows);
  out["membership"] = util::json_or_null(usage.membership);
  out["paused_for"] = util::json_or_null(paused_for);
  return out;
}

std::string pdf_file_name(std::string_view title) {
  // Step 1: every character that is not a letter or digit of any script, nor one of the
  // seven kept punctuation characters, becomes a space.
  std::string replaced;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(title.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(title.data());
  while (i < length) {
    std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past one character; malformed bytes give a negative c, which is not kept and so
    // becomes a space.
    U8_NEXT(bytes, i, length, c);
    bool keep = false;
    if (c >= 0) {
      auto type = u_charType(c);
      // The range test must come before the cast to char: U+2028 cut to its low byte 0x28 would
      // pass as "(".
      bool punctuation = c < 0x80 && std::string_view(" .,-_()").find(static_cast<char>(c)) != std::string_view::npos;
      keep = punctuation || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
             type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    }
    if (keep) {
      replaced.append(title.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      replaced.push_back(' ');
    }
  }
  // Step 2: single spaces between the pieces (U+0020 is the only space left).
  std::string joined;
  // Going byte by byte works in UTF-8, where 0x20 never occurs inside a longer character. "A/B: C"
  // becomes "A B C", and leading spaces vanish because joined is still empty.
  for (char c : replaced) {
    if (c == ' ') {
      if (!joined.empty() && joined.back() != ' ') joined.push_back(' ');
    } else {
      joined.push_back(c);
    }
  }
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  // Cutting after the collapse keeps dropped spaces out of the 90. Full stops go after the cut,
  // which can itself leave one last; "In re A." gives "In re A.pdf", without a double stop.
  std::string stem = first_chars(joined, 90);
  while (!stem.empty() && stem.back() == '.') stem.pop_back();
  // A title of only full stops gives the fallback name too: ".pdf" alone is a hidden file.
  if (stem.empty()) stem = "documento";
  return stem + ".pdf";
}

}  // namespace pendrel::research
