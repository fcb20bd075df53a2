/*
 * Reads a case filter from text and turns it into an SQL condition with the value to bind.
 */
#include "core/search/case_filter.h"

namespace pendrel::search {

CaseFilter parse_case_filter(std::string_view text) {
  if (text.empty() || text == "all") return CaseFilter::all();
  if (text == "general") return CaseFilter::general();
  return CaseFilter::of_case(std::string(text));
}

CaseFilterCondition case_filter_condition(const CaseFilter& filter, std::string_view alias) {
  switch (filter.kind) {
    case CaseFilter::Kind::General:
      return {std::string(alias) + ".case_id IS NULL", std::nullopt};
    case CaseFilter::Kind::Case:
      // The id travels as a bound value, so its characters cannot change the statement.
      return {std::string(alias) + ".case_id = ?2", filter.case_id};
    case CaseFilter::Kind::All:
      break;
  }
  // True for each row, so "AND 1" filters nothing.
  return {"1", std::nullopt};
}

}  // namespace pendrel::search
