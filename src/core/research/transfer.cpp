/*
 * Copies, moves and soft-deletes saved research items, writing each change and its event log entry
 * in one transaction. The three operations start alike: the item is loaded to learn its archive,
 * then the current session on that archive is looked up. Copy and move also check the target case
 * before they write. Both answer with a detail read after the commit, and keep one built from the
 * written values in case that read fails.
 */
#include "core/research/transfer.h"

#include <vector>

#include "core/db/read_back.h"
#include "core/cases/cases.h"
#include "core/eventlog/event_log.h"
#include "core/research/save.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/json_null.h"

namespace pendrel::research {

namespace {

// Copies the row inside the database, so the snapshot in content_json is carried over without
// being parsed. ?1 is the source and ?2 the new id; ?5 fills both created_at and updated_at, so a
// copy starts with equal times.
constexpr std::string_view kCopyItemSql =
    "INSERT INTO research_item (id, archive_id, case_id, session_id, kind, source, source_id, title, citation, "
    "court, court_id, date_filed, docket_number, url, content_json, created_at, updated_at) "
    "SELECT ?2, archive_id, ?3, ?4, kind, source, source_id, title, citation, court, court_id, date_filed, "
    "docket_number, url, content_json, ?5, ?5 FROM research_item WHERE id = ?1";

// The detail read back after a committed change, or, should that read fail, the one built from
// what was written: the change is stored, and an error would invite the caller to repeat it.
ResearchItemDetail read_back(db::Db* db, std::string_view id, ResearchItemDetail written) {
  return db::read_back_or([&] { return load_research_item_detail(db, id); }, [&] { return std::move(written); });
}

}  // namespace

ResearchItemDetail copy_research_item(const cases::Access& access, std::string_view id,
                                      const std::optional<std::string>& case_id) {
  ResearchItem source = load_research_item(access.db, id);
  std::optional<std::string> session_id = current_session_on_archive(access, source.archive_id);
  // Checked before the transaction opens, so a refused target leaves nothing behind.
  cases::require_case_in_archive(access.open(), source.archive_id, case_id);
  const std::string new_id = util::new_id();
  // One time for the item, its quotes and their first revisions.
  const std::string now = access.now();
  db::Db& db = access.open();
  ResearchItemDetail written;
  {
    db::Tx tx(db);
    db.prepare(kCopyItemSql).bind_all(id, new_id, case_id, session_id, now).run();
    struct SourceQuote {
      std::string id;
      std::optional<std::string> opinion_id;
      std::string quote;
      std::string note;
    };
    std::vector<SourceQuote> quotes;
    {
      // The rows are collected first and the statement ends with this block, so no read of
      // research_quote is open while the loop below inserts into it. The id decides between quotes
      // of the same created_at.
      db::Stmt rows = db.prepare(
          "SELECT id, opinion_id, quote, note FROM research_quote WHERE item_id = ?1 AND deleted_at IS NULL "
          "ORDER BY created_at, id");
      rows.bind(1, id);
      while (rows.step()) quotes.push_back({rows.column_text(0), rows.opt_text(1), rows.column_text(2), rows.column_text(3)});
    }
    // The copies share one created_at; ids taken one after another increase, so they keep the
    // source's order.
    for (const SourceQuote& quote : quotes) {
      const std::string quote_id = util::new_id();
      db.prepare(
            "INSERT INTO research_quote (id, item_id, opinion_id, quote, note, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)")
          .bind_all(quote_id, new_id, quote.opinion_id, quote.quote, quote.note, now)
          .run();
      db.prepare(
            "INSERT INTO research_quote_revision (id, quote_id, session_id, note, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5)")
          .bind_all(util::new_id(), quote_id, session_id, quote.note, now)
          .run();
      // The last value is the revision count: exactly one revision was inserted above.
      written.quotes.push_back({quote_id, new_id, quote.opinion_id, quote.quote, quote.note, now, now, 1});
    }
    // Logged before the commit, so the copy and its entry are stored together.
    eventlog::log_event_now(&db, access.clock,
                            {.kind = std::string(eventlog::kinds::research_copied),
                             .archive_id = source.archive_id,
                             .session_id = session_id,
                             .ref_id = new_id,
                             .payload = {{"source", id}, {"to", util::json_or_null<nlohmann::json>(case_id)}}});
    std::string content_text;
    {
      // The snapshot is fetched while still inside the transaction: the fallback answer must not
      // depend on a read after the commit.
      db::Stmt row = db.prepare("SELECT content_json FROM research_item WHERE id = ?1");
      row.bind(1, new_id);
      if (row.step()) content_text = row.column_text(0);
    }
    tx.commit();
    written.item = source;
    written.item.id = new_id;
    written.item.case_id = case_id;
    written.item.created_at = now;
    // Counts the copied quotes, not the source's rows: three live quotes and one deleted give 3.
    written.item.quote_count = static_cast<std::int64_t>(written.quotes.size());
    written.content = parse_research_content(content_text);
  }
  return read_back(access.db, new_id, std::move(written));
}

ResearchItemDetail move_research_item(const cases::Access& access, std::string_view id,
                                      const std::optional<std::string>& case_id) {
  ResearchItem item = load_research_item(access.db, id);
  std::optional<std::string> session_id = current_session_on_archive(access, item.archive_id);
  cases::require_case_in_archive(access.open(), item.archive_id, case_id);
  // Loaded before the update because it serves twice: as the answer to a move that changes
  // nothing, and as the base of the fallback.
  ResearchItemDetail detail = load_research_item_detail(access.db, id);
  // Two absent cases compare equal, so moving a general item to general also ends here, with no
  // new updated_at and no event.
  if (item.case_id == case_id) return detail;
  db::Db& db = access.open();
  {
    db::Tx tx(db);
    const std::string now = access.now();
    db.prepare("UPDATE research_item SET case_id = ?2, updated_at = ?3 WHERE id = ?1").bind_all(id, case_id, now).run();
    // `item` was loaded before the update and still holds the old case, which becomes "from"; an
    // absent case is logged as null.
    eventlog::log_event_now(&db, access.clock,
                            {.kind = std::string(eventlog::kinds::research_moved),
                             .archive_id = item.archive_id,
                             .session_id = session_id,
                             .ref_id = std::string(id),
                             .payload = {{"from", util::json_or_null<nlohmann::json>(item.case_id)}, {"to", util::json_or_null<nlohmann::json>(case_id)}}});
    tx.commit();
  }
  detail.item.case_id = case_id;
  return read_back(access.db, id, std::move(detail));
}

void delete_research_item(const cases::Access& access, std::string_view id) {
  // An item already deleted is not found here, so a second delete neither changes deleted_at nor
  // logs again.
  ResearchItem item = load_research_item(access.db, id);
  std::optional<std::string> session_id = current_session_on_archive(access, item.archive_id);
  db::Db& db = access.open();
  db::Tx tx(db);
  const std::string now = access.now();
  // Only the item's row is marked; its quotes keep their own deleted_at.
  db.prepare("UPDATE research_item SET deleted_at = ?2 WHERE id = ?1").bind_all(id, now).run();
  eventlog::log_event_now(&db, access.clock,
                          {.kind = std::string(eventlog::kinds::research_deleted),
                           .archive_id = item.archive_id,
                           .session_id = session_id,
                           .ref_id = std::string(id)});
  tx.commit();
}

}  // namespace pendrel::research
