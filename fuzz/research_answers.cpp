// Answers of the case-law research service, read as the research commands read them: a search
// page of opinions or of dockets, an opinion, a cluster and its docket, the usage answer and
// an error answer. Everything read must write to JSON text the page can receive.
#include "research/hits.h"
#include "research/opinion.h"
#include "research/readers.h"
#include "research/service_values.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;
using ojson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kSite = "https://www.courtlistener.com";

void send(const ojson& answer) { (void)answer.dump(); }  // throws on text that is not UTF-8

void search_page(const nlohmann::json& answer) {
  if (auto next = research::json_str_field(answer, "next")) {
    try {
      research::check_research_url(kSite, *next);
    } catch (const AppError&) {
    }
  }
  nlohmann::json rows = nlohmann::json::array();
  if (answer.is_object()) {
    if (auto it = answer.find("results"); it != answer.end() && it->is_array()) rows = *it;
  }
  for (const auto& hit : research::opinion_hits_from_rows(rows)) {
    auto json = research::opinion_hit_json(hit);
    send(json);
    // A hit comes back from the page when it is saved.
    FUZZ_CHECK(research::read_opinion_hit(nlohmann::json::parse(json.dump())) == hit);
  }
  for (const auto& hit : research::docket_hits_from_rows(rows)) {
    auto json = research::docket_hit_json(hit);
    send(json);
    FUZZ_CHECK(research::read_docket_hit(nlohmann::json::parse(json.dump())) == hit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text(data, size);
  (void)research::error_detail(text);
  (void)research::parse_retry_after(text);
  auto answer = research::parse_service_json(text);
  if (!answer) return 0;
  search_page(*answer);
  try {
    send(research::opinion_text_json(research::opinion_text_from_answer("1", *answer)));
  } catch (const AppError&) {
  }
  try {
    (void)research::cluster_docket_id(*answer);
    (void)research::docket_court_id(*answer);
    send(research::opinion_hit_json(research::cluster_hit("1", *answer, &*answer)));
    send(research::opinion_hit_json(research::cluster_hit("1", *answer, nullptr)));
  } catch (const AppError&) {
  }
  try {
    auto usage = research::read_usage(*answer);
    (void)research::per_minute_limit(usage.rows);
    send(research::usage_json(usage, 30));
  } catch (const AppError&) {
  }
  for (const auto& value : {*answer}) {
    try {
      (void)research::read_opinion_hit(value);
    } catch (const research::HitFormError&) {
    }
    try {
      (void)research::read_docket_hit(value);
    } catch (const research::HitFormError&) {
    }
  }
  return 0;
}
