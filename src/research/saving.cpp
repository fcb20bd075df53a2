/*
 * Checks a hit that is about to be saved and turns it into the item to store. The check functions
 * throw on a bad id or too many parts; the builders repeat neither check, so a caller has to run
 * the matching check first. Fields used for listing are copied out of the hit, and the hit itself
 * goes into the item's content as JSON.
 */
#include "research/saving.h"

#include <optional>
#include <string>

#include "core/research/link_rules.h"
#include "core/util/app_error.h"
#include "research/readers.h"

namespace pendrel::research {

namespace {

// A bad path is dropped without an error, so the item is still saved, just without a link.
std::optional<std::string> checked_site_path(const std::optional<std::string>& url) {
  if (url && is_valid_site_path(*url)) return url;
  return std::nullopt;
}

// The stored content's keys are in ascending order: the hit's ordered form is converted, not
// kept in declared order.
nlohmann::json sorted(const nlohmann::ordered_json& value) { return nlohmann::json(value); }

}  // namespace

void check_opinion_to_save(const OpinionHit& hit) {
  check_service_id(hit.cluster_id);
  if (hit.opinions.size() > kMaxSavedOpinions) throw AppError::validation("too many opinions");
}

void check_docket_to_save(const DocketHit& hit) {
  check_service_id(hit.docket_id);
  if (hit.documents.size() > kMaxSavedDocuments) throw AppError::validation("too many documents");
}

NewResearchItem opinion_item(const OpinionHit& hit, const std::vector<OpinionText>& texts) {
  NewResearchItem item;
  item.kind = ResearchKind::Opinion;
  item.source_id = hit.cluster_id;
  item.title = hit.case_name;
  // With no citations the field is left untouched instead of being set to empty text.
  if (!hit.citations.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < hit.citations.size(); ++i) joined += (i > 0 ? "; " : "") + hit.citations[i];
    item.citation = joined;
  }
  item.court = hit.court;
  item.court_id = hit.court_id;
  item.date_filed = hit.date_filed;
  item.docket_number = hit.docket_number;
  item.url = checked_site_path(hit.url);

  // The hit is const, so a copy is changed. The snippet is emptied and not removed, because
  // read_opinion_hit refuses a record without that member.
  OpinionHit without_snippet = hit;
  without_snippet.snippet.clear();
  item.content = nlohmann::json::object();
  item.content["hit"] = sorted(opinion_hit_json(without_snippet));
  nlohmann::json opinions = nlohmann::json::array();
  for (const auto& text : texts) opinions.push_back(sorted(opinion_text_json(text)));
  item.content["opinions"] = std::move(opinions);
  return item;
}

NewResearchItem docket_item(const DocketHit& hit) {
  NewResearchItem item;
  item.kind = ResearchKind::Docket;
  item.source_id = hit.docket_id;
  item.title = hit.case_name;
  item.court = hit.court;
  item.court_id = hit.court_id;
  item.date_filed = hit.date_filed;
  item.docket_number = hit.docket_number;
  item.url = checked_site_path(hit.url);
  item.content = nlohmann::json::object();
  item.content["hit"] = sorted(docket_hit_json(hit));
  return item;
}

}  // namespace pendrel::research
