/*
 * Turns the service's answer for an opinion into one cleaned record and remembers recent records.
 * fetch_opinion_text asks OpinionCache first; on a miss it passes the fetched JSON to
 * opinion_text_from_answer and inserts the result, so the cache holds HTML that is already
 * sanitized or escaped. The mutex covers each lookup and each insertion separately, so two
 * simultaneous misses may both fetch the same opinion.
 */
#include "research/opinion.h"

#include <array>

#include "core/research/html_page.h"
#include "core/research/opinion_html.h"
#include "lib/sanitizer/html_sanitizer.h"
#include "research/readers.h"
#include "core/util/json_null.h"

namespace pendrel::research {

std::string canonical_opinion_kind(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kKinds{{
      {"combined-opinion", "010combined"},
      {"unanimous-opinion", "015unamimous"},
      {"lead-opinion", "020lead"},
      {"plurality-opinion", "025plurality"},
      {"concurrence-opinion", "030concurrence"},
      {"in-part-opinion", "035concurrenceinpart"},
      {"dissent", "040dissent"},
      {"addendum", "050addendum"},
      {"remittitur", "060remittitur"},
      {"rehearing", "070rehearing"},
      {"on-the-merits", "080onthemerits"},
      {"on-motion-to-strike", "090onmotiontostrike"},
      {"trial-court-document", "100trialcourt"},
  }};
  for (const auto& [search_form, code] : kKinds) {
    if (kind == search_form) return std::string(code);
  }
  // A kind already in the code form, such as "020lead", matches no row and leaves unchanged too.
  return std::string(kind);
}

std::string plain_text_block(std::string_view text) {
  std::string out = "<pre class=\"op-plain\">";
  out += escape_html(text);
  out += "</pre>";
  return out;
}

OpinionText opinion_text_from_answer(std::string id, const nlohmann::json& answer) {
  OpinionText text;
  text.id = std::move(id);
  static constexpr std::array<std::string_view, 6> kHtmlFields{
      "html_with_citations", "html_columbia", "html_lawbox", "xml_harvard", "html_anon_2020", "html"};
  bool chosen = false;
  for (auto field : kHtmlFields) {
    auto html = json_str_field(answer, field);
    // The size is taken after json_str_field has trimmed the text: 20 bytes fall through to the
    // next field, 21 are used.
    if (html && html->size() > 20) {
      text.html = sanitizer::sanitize_html(*html, opinion_profile());
      chosen = true;
      break;
    }
  }
  // Tests the flag and not text.html: when sanitizing a chosen field leaves nothing, the plain
  // text is still not used.
  if (!chosen) {
    if (auto plain = json_str_field(answer, "plain_text")) text.html = plain_text_block(*plain);
  }
  text.kind = canonical_opinion_kind(json_str_field(answer, "type").value_or(""));
  text.author = json_display_text(answer, "author_str");
  text.pdf_path = json_storage_path(answer, "local_path");
  return text;
}

nlohmann::ordered_json opinion_text_json(const OpinionText& text) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = text.id;
  out["kind"] = text.kind;
  out["author"] = util::json_or_null(text.author);
  out["html"] = text.html;
  out["pdf_path"] = util::json_or_null(text.pdf_path);
  return out;
}

std::optional<OpinionText> OpinionCache::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, text] : entries_) {
    // Returns a copy, since a later insert may evict the entry. A hit does not move it, so
    // eviction follows insertion order, not use.
    if (key == id) return text;
  }
  return std::nullopt;
}

void OpinionCache::insert(const OpinionText& text) {
  std::lock_guard lock(mutex_);
  // Removing the old entry first keeps ids unique and moves a refetched opinion to the back, where
  // it is evicted last.
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == text.id; });
  entries_.emplace_back(text.id, text);
  while (entries_.size() > kCapacity) entries_.pop_front();
}

std::size_t OpinionCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace pendrel::research
