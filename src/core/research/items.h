// Saved research items as lists and the reading view see them: the item row, its live quotes,
// and its parsed snapshot. Items and quotes are soft-deleted; the reads here see live rows only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/search/case_filter.h"

namespace pendrel::research {

enum class ResearchKind { Opinion, Docket };

// "opinion" or "docket".
std::string_view research_kind_text(ResearchKind kind);
// "docket" gives Docket; every other stored text reads as Opinion.
ResearchKind parse_research_kind(std::string_view text);

struct ResearchItem {
  std::string id;
  std::string archive_id;
  std::optional<std::string> case_id;
  ResearchKind kind = ResearchKind::Opinion;
  std::string source;
  std::string source_id;
  std::string title;
  std::optional<std::string> citation;
  std::optional<std::string> court;
  std::optional<std::string> court_id;
  std::optional<std::string> date_filed;
  std::optional<std::string> docket_number;
  std::optional<std::string> url;
  std::string created_at;
  std::int64_t quote_count = 0;  // live quotes
};

struct ResearchQuote {
  std::string id;
  std::string item_id;
  std::optional<std::string> opinion_id;
  std::string quote;
  std::string note;
  std::string created_at;
  std::string updated_at;
  std::int64_t revision_count = 0;  // every revision row, none is ever removed
};

struct ResearchItemDetail {
  ResearchItem item;
  nlohmann::json content;  // the parsed snapshot; null when the stored text does not parse
  std::vector<ResearchQuote> quotes;
};

// The select lists of the two row mappers, for the aliases r and q.
extern const std::string_view kResearchItemColumns;
extern const std::string_view kResearchQuoteColumns;

// Rows of the lists above. A column of another storage class throws db::Error.
ResearchItem map_research_item_row(const db::Stmt& row);
ResearchQuote map_research_quote_row(const db::Stmt& row);

// The archive's live items within the filter, newest first (then the greater id). An unknown
// archive or case gives none. `db` is null while the data is locked: AppError locked.
std::vector<ResearchItem> query_research_items(db::Db* db, std::string_view archive_id,
                                               const search::CaseFilter& filter);
// The live item; AppError not_found "research item", locked, database.
ResearchItem load_research_item(db::Db* db, std::string_view id);
// The live item with its parsed snapshot and its live quotes (oldest first, then the smaller
// id). A snapshot that does not parse, or nests deeper than 128 levels, reads as null.
ResearchItemDetail load_research_item_detail(db::Db* db, std::string_view id);

// The snapshot text read as JSON; null when it is not one JSON value or nests too deeply.
nlohmann::json parse_research_content(std::string_view text);

nlohmann::ordered_json research_item_to_json(const ResearchItem& item);
nlohmann::ordered_json research_quote_to_json(const ResearchQuote& quote);
// The 15 item keys, then "content" and "quotes". The opinion texts in the content are cleaned
// again on the way out: a snapshot can arrive from another computer through sync or a restore.
nlohmann::ordered_json write_research_item_json(const ResearchItemDetail& detail);

}  // namespace pendrel::research
