/*
 * Reads saved research items and their quotes from the database and turns them into JSON. Each
 * column list is paired with a map function that reads the columns by position, so the two change
 * together. The loaders take a pointer to the database, where null means that the store is locked,
 * and they leave out rows marked as deleted. The detail is put together from the item, its stored
 * content and its quotes. Content that cannot be parsed becomes null and does not fail the load,
 * and opinion HTML is cleaned as the answer is written.
 */
#include "core/research/items.h"

#include "core/db/read_row.h"
#include "core/research/opinion_html.h"
#include "core/util/app_error.h"
#include "core/util/json_null.h"

namespace pendrel::research {

namespace {

// The outermost value has depth 0, so 128 nested objects or arrays are accepted and the 129th is
// refused.
constexpr int kMaxContentDepth = 128;

// Every read here passes through this, so a locked store gives one and the same error before any
// statement is prepared.
db::Db& open_db(db::Db* db) {
  if (db == nullptr) throw AppError::locked();
  return *db;
}

}  // namespace

// The order is that of the arguments in `map_research_item_row`, and a query must name the table
// `r`. The count at the end leaves out deleted quotes.
const std::string_view kResearchItemColumns =
    "r.id, r.archive_id, r.case_id, r.kind, r.source, r.source_id, r.title, "
    "r.citation, r.court, r.court_id, r.date_filed, r.docket_number, r.url, r.created_at, "
    "(SELECT count(*) FROM research_quote WHERE item_id = r.id AND deleted_at IS NULL)";

// Read by `map_research_quote_row` in this order, with the table named `q`.
const std::string_view kResearchQuoteColumns =
    "q.id, q.item_id, q.opinion_id, q.quote, q.note, q.created_at, q.updated_at, "
    "(SELECT count(*) FROM research_quote_revision WHERE quote_id = q.id)";

std::string_view research_kind_text(ResearchKind kind) {
  return kind == ResearchKind::Docket ? "docket" : "opinion";
}

// Any text but "docket" is read as an opinion, so an unknown kind does not fail the row.
ResearchKind parse_research_kind(std::string_view text) {
  return text == "docket" ? ResearchKind::Docket : ResearchKind::Opinion;
}

// Read as shown: a row merged before values were checked may hold another type in any column.
ResearchItem map_research_item_row(const db::Stmt& row) {
  ResearchItem item;
  std::string kind;
  db::read_shown_row(row, item.id, item.archive_id, item.case_id, kind, item.source, item.source_id, item.title,
               item.citation, item.court, item.court_id, item.date_filed, item.docket_number, item.url,
               item.created_at, item.quote_count);
  item.kind = parse_research_kind(kind);
  return item;
}

ResearchQuote map_research_quote_row(const db::Stmt& row) {
  ResearchQuote quote;
  db::read_shown_row(row, quote.id, quote.item_id, quote.opinion_id, quote.quote, quote.note, quote.created_at,
               quote.updated_at, quote.revision_count);
  return quote;
}

// The newest item comes first, and the id settles the order of items made at the same time, so the
// list does not change between calls.
std::vector<ResearchItem> query_research_items(db::Db* db, std::string_view archive_id,
                                               const search::CaseFilter& filter) {
  search::CaseFilterCondition condition = search::case_filter_condition(filter, "r");
  db::Db& conn = open_db(db);
  // The filter adds its condition as SQL text, but its value is bound and never written into the
  // statement.
  db::Stmt rows = conn.prepare("SELECT " + std::string(kResearchItemColumns) +
                               " FROM research_item r WHERE r.archive_id = ?1 AND r.deleted_at IS NULL AND " +
                               condition.sql + " ORDER BY r.created_at DESC, r.id DESC");
  rows.bind(1, archive_id);
  // Some filters need no value; ?2 is bound only when the condition brings one.
  if (condition.value) rows.bind(2, *condition.value);
  std::vector<ResearchItem> out;
  while (rows.step()) out.push_back(map_research_item_row(rows));
  return out;
}

ResearchItem load_research_item(db::Db* db, std::string_view id) {
  db::Db& conn = open_db(db);
  db::Stmt row = conn.prepare("SELECT " + std::string(kResearchItemColumns) +
                              " FROM research_item r WHERE r.id = ?1 AND r.deleted_at IS NULL");
  row.bind(1, id);
  // An unknown id and a deleted item give the same error.
  if (!row.step()) throw AppError::not_found("research item");
  return map_research_item_row(row);
}

// Returns null for malformed text and for text nested too deeply, so a damaged row can still be
// shown without its content.
nlohmann::json parse_research_content(std::string_view text) {
  // The callback sees the depth of every value; deeper than allowed ends the parse.
  struct TooDeep {};
  try {
    return nlohmann::json::parse(
        text.begin(), text.end(),
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
          // Only the start of an object or array can take the nesting deeper, so the other events
          // pass unchecked.
          if ((event == nlohmann::json::parse_event_t::object_start ||
               event == nlohmann::json::parse_event_t::array_start) &&
              depth >= kMaxContentDepth) {
            // Returning false would only discard this value and let the parser go on into it; the
            // exception stops it at once.
            throw TooDeep{};
          }
          return true;
        });
  } catch (const TooDeep&) {
    return nullptr;
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

ResearchItemDetail load_research_item_detail(db::Db* db, std::string_view id) {
  ResearchItemDetail detail;
  // Checks that the item exists and is not deleted, which is why the query for its content does
  // not ask again.
  detail.item = load_research_item(db, id);
  db::Db& conn = open_db(db);
  std::string content_text;
  {
    db::Stmt row = conn.prepare("SELECT content_json FROM research_item WHERE id = ?1");
    row.bind(1, id);
    if (!row.step()) throw AppError::not_found("research item");
    content_text = row.shown_text(0);
  }
  // Quotes come oldest first, the reverse of the item list; the id decides between equal times.
  db::Stmt rows = conn.prepare("SELECT " + std::string(kResearchQuoteColumns) +
                               " FROM research_quote q WHERE q.item_id = ?1 AND q.deleted_at IS NULL"
                               " ORDER BY q.created_at, q.id");
  rows.bind(1, id);
  while (rows.step()) detail.quotes.push_back(map_research_quote_row(rows));
  detail.content = parse_research_content(content_text);
  return detail;
}

// An ordered_json keeps its members in the order they are added, so the order of these lines is
// the order of the answer. An absent optional is written as null, and its key is still there.
nlohmann::ordered_json research_item_to_json(const ResearchItem& item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = item.id;
  out["archive_id"] = item.archive_id;
  out["case_id"] = util::json_or_null(item.case_id);
  out["kind"] = std::string(research_kind_text(item.kind));
  out["source"] = item.source;
  out["source_id"] = item.source_id;
  out["title"] = item.title;
  out["citation"] = util::json_or_null(item.citation);
  out["court"] = util::json_or_null(item.court);
  out["court_id"] = util::json_or_null(item.court_id);
  out["date_filed"] = util::json_or_null(item.date_filed);
  out["docket_number"] = util::json_or_null(item.docket_number);
  out["url"] = util::json_or_null(item.url);
  out["created_at"] = item.created_at;
  out["quote_count"] = item.quote_count;
  return out;
}

nlohmann::ordered_json research_quote_to_json(const ResearchQuote& quote) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = quote.id;
  out["item_id"] = quote.item_id;
  out["opinion_id"] = util::json_or_null(quote.opinion_id);
  out["quote"] = quote.quote;
  out["note"] = quote.note;
  out["created_at"] = quote.created_at;
  out["updated_at"] = quote.updated_at;
  out["revision_count"] = quote.revision_count;
  return out;
}

// Adds "content" and "quotes" after the members of the item itself.
nlohmann::ordered_json write_research_item_json(const ResearchItemDetail& detail) {
  nlohmann::ordered_json out = research_item_to_json(detail.item);
  // A plain json keeps its members in ascending key order; written into the ordered answer
  // as a whole it stays that way.
  nlohmann::json content = detail.content;
  // Works on the copy, so the caller's `detail` keeps the content as stored.
  clean_stored_opinions(content);
  // The `replace` handler puts a replacement character for bytes that are not valid UTF-8; the
  // default would throw, and one bad byte would cost the whole answer. Null content passes through
  // as null.
  out["content"] = nlohmann::ordered_json::parse(content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  nlohmann::ordered_json quotes = nlohmann::ordered_json::array();
  for (const ResearchQuote& quote : detail.quotes) quotes.push_back(research_quote_to_json(quote));
  out["quotes"] = std::move(quotes);
  return out;
}

}  // namespace pendrel::research
