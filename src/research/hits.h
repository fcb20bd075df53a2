// Search hits: the program's own flat picture of one result of the case-law service. Built
// leniently from the service's rows (a row without a usable id is left out, every other value
// falls back), written to the interface with every member present in declared order, and read
// back strictly when the interface sends a hit to be saved.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pendrel::research {

struct OpinionRef {
  std::string id;
  std::string kind;
  std::optional<std::string> pdf_path;
  bool operator==(const OpinionRef&) const = default;
};

struct OpinionHit {
  std::string cluster_id;
  std::string case_name;
  std::string court;
  std::string court_id;
  std::optional<std::string> court_citation;
  std::optional<std::string> date_filed;
  std::optional<std::string> docket_number;
  std::vector<std::string> citations;
  std::int64_t cite_count = 0;
  std::optional<std::string> status;
  std::optional<std::string> judge;
  std::optional<std::string> url;
  std::string snippet;
  std::vector<OpinionRef> opinions;
  bool operator==(const OpinionHit&) const = default;
};

struct RecapDoc {
  std::string id;
  std::optional<std::string> entry_number;
  std::optional<std::string> document_number;
  std::optional<std::string> attachment_number;
  std::string description;
  std::optional<std::string> entry_date;
  std::optional<std::int64_t> page_count;
  bool available = false;
  std::optional<std::string> pdf_path;
  std::optional<std::string> url;
  bool operator==(const RecapDoc&) const = default;
};

struct DocketHit {
  std::string docket_id;
  std::string case_name;
  std::string court;
  std::string court_id;
  std::optional<std::string> docket_number;
  std::optional<std::string> date_filed;
  std::optional<std::string> date_terminated;
  std::optional<std::string> nature_of_suit;
  std::optional<std::string> cause;
  std::optional<std::string> assigned_to;
  std::optional<std::string> url;
  std::vector<RecapDoc> documents;
  bool more_docs = false;
  bool operator==(const DocketHit&) const = default;
};

// "—", the case name of a hit whose service row names none.
inline constexpr const char* kNoCaseName = "\xE2\x80\x94";

std::optional<OpinionHit> opinion_hit_from_row(const nlohmann::json& row);
std::optional<OpinionRef> opinion_ref_from_entry(const nlohmann::json& entry);
std::optional<DocketHit> docket_hit_from_row(const nlohmann::json& row);
std::optional<RecapDoc> recap_doc_from_entry(const nlohmann::json& entry);
std::vector<OpinionHit> opinion_hits_from_rows(const nlohmann::json& rows);
std::vector<DocketHit> docket_hits_from_rows(const nlohmann::json& rows);

// The JSON form: every member, in declared order, absent values null.
nlohmann::ordered_json opinion_ref_json(const OpinionRef& ref);
nlohmann::ordered_json opinion_hit_json(const OpinionHit& hit);
nlohmann::ordered_json recap_doc_json(const RecapDoc& doc);
nlohmann::ordered_json docket_hit_json(const DocketHit& hit);

// A hit sent back by the interface that does not have the JSON form: the text names the
// member ("missing field `snippet`").
class HitFormError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
OpinionHit read_opinion_hit(const nlohmann::json& value);
DocketHit read_docket_hit(const nlohmann::json& value);

}  // namespace pendrel::research
