// The case scope of every listing inside one archive (notes, documents, attachments, saved
// research): the whole archive, its general part (items without a case) or one case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pendrel::search {

struct CaseFilter {
  enum class Kind { All, General, Case };
  Kind kind = Kind::All;
  std::string case_id;  // set for Kind::Case only

  static CaseFilter all() { return {}; }
  static CaseFilter general() { return {Kind::General, {}}; }
  static CaseFilter of_case(std::string id) { return {Kind::Case, std::move(id)}; }

  bool operator==(const CaseFilter&) const = default;
};

// "" and "all" give all, "general" gives general, any other text that case id, unchanged.
// Exact byte comparison, no trimming ("All" and " all" are case ids). Never fails, and the
// case id is not looked up.
CaseFilter parse_case_filter(std::string_view text);

// The SQL condition of a filter over the table aliased `alias` (a letter of the caller's own
// statement, never outside input), and the value to bind. The caller's statement binds the
// archive id as ?1 and appends "AND <sql>" to its WHERE clause; a case filter's id goes to ?2.
//   all      "1"                        no value
//   general  "<alias>.case_id IS NULL"  no value
//   case     "<alias>.case_id = ?2"     the case id
struct CaseFilterCondition {
  std::string sql;
  std::optional<std::string> value;
};
CaseFilterCondition case_filter_condition(const CaseFilter& filter, std::string_view alias);

}  // namespace pendrel::search
