/*
 * Adds, changes, deletes and reads quotes. Each change first loads the live row it concerns, which
 * also gives the archive for the session and the log entry, and then does its writes in one
 * transaction: the quote row, a revision when the note is new, and the log entry. This keeps the
 * quote, its note history and the log in step. Add and update answer with the row read again after
 * the commit.
 */
#include "core/research/quotes.h"

#include "core/db/read_back.h"
#include "core/eventlog/event_log.h"
#include "core/research/save.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/util/ids.h"

namespace pendrel::research {

namespace {

constexpr std::string_view kInsertRevisionSql =
    "INSERT INTO research_quote_revision (id, quote_id, session_id, note, created_at) VALUES (?1, ?2, ?3, ?4, ?5)";

// Turns a null database into the locked error before any statement is prepared.
db::Db& open_db(db::Db* db) {
  if (db == nullptr) throw AppError::locked();
  return *db;
}

// The quote read back after its change was committed; should that read fail, the values just
// written. The change is stored either way, and an error here would invite a second add.
ResearchQuote read_back(db::Db* db, std::string_view quote_id, ResearchQuote written) {
  return db::read_back_or([&] { return read_quote_with_item(db, quote_id).quote; }, [&] { return std::move(written); });
}

}  // namespace

QuoteWithItem read_quote_with_item(db::Db* db, std::string_view quote_id) {
  db::Db& conn = open_db(db);
  // The inner block ends the quote's statement before load_research_item runs its own query.
  QuoteWithItem out;
  {
    db::Stmt row = conn.prepare("SELECT " + std::string(kResearchQuoteColumns) +
                                " FROM research_quote q WHERE q.id = ?1 AND q.deleted_at IS NULL");
    row.bind(1, quote_id);
    if (!row.step()) throw AppError::not_found("quote");
    out.quote = map_research_quote_row(row);
  }
  // Fails when the item was soft-deleted, even though the quote's own deleted_at is still null.
  // Update and delete both start here, so quotes of a deleted item cannot be changed.
  out.item = load_research_item(db, out.quote.item_id);
  return out;
}

std::string hash_hex_string(std::string_view text) { return util::to_hex(util::blake3(text)); }

ResearchQuote add_research_quote(const cases::Access& access, std::string_view item_id,
                                 const std::optional<std::string>& opinion_id, std::string_view quote,
                                 std::string_view note) {
  // Loaded first so that an unknown or deleted item is refused before anything is written, and
  // because its archive_id is needed for the session and the log.
  ResearchItem item = load_research_item(access.db, item_id);
  std::optional<std::string> session_id = current_session_on_archive(access, item.archive_id);
  std::string quote_text = check_research_text(quote, kQuoteLimit, true);
  std::string note_text = check_research_text(note, kNoteLimit, false);
  std::optional<std::string> opinion = check_optional_research_text(opinion_id, kOpinionIdLimit);
  const std::string quote_id = util::new_id();
  // One time serves created_at, updated_at and the first revision, so a quote whose note was never
  // changed has equal times in all three.
  const std::string now = access.now();
  db::Db& db = access.open();
  {
    db::Tx tx(db);
    db.prepare(
          "INSERT INTO research_quote (id, item_id, opinion_id, quote, note, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)")
        .bind_all(quote_id, item_id, opinion, quote_text, note_text, now)
        .run();
    db.prepare(kInsertRevisionSql).bind_all(util::new_id(), quote_id, session_id, note_text, now).run();
    // The log entry is written inside the transaction, so it cannot exist without the quote. Its
    // payload identifies the passage by the hash of the checked text, as stored, and does not
    // contain the passage itself.
    eventlog::log_event_now(&db, access.clock,
                            {.kind = std::string(eventlog::kinds::research_quote_added),
                             .archive_id = item.archive_id,
                             .session_id = session_id,
                             .ref_id = quote_id,
                             .payload = {{"item_id", item_id}, {"quote_hash", hash_hex_string(quote_text)}}});
    tx.commit();
  }
  // The final 1 is the revision count, matching the single revision inserted above.
  return read_back(access.db, quote_id,
                   ResearchQuote{quote_id, std::string(item_id), opinion, quote_text, note_text, now, now, 1});
}

ResearchQuote update_research_quote(const cases::Access& access, std::string_view quote_id, std::string_view note) {
  QuoteWithItem stored = read_quote_with_item(access.db, quote_id);
  std::optional<std::string> session_id = current_session_on_archive(access, stored.item.archive_id);
  std::string note_text = check_research_text(note, kNoteLimit, false);
  // Returning before the transaction keeps a repeated save from adding a duplicate revision,
  // moving updated_at or filling the log.
  if (note_text == stored.quote.note) return stored.quote;
  const std::string now = access.now();
  db::Db& db = access.open();
  {
    db::Tx tx(db);
    db.prepare("UPDATE research_quote SET note = ?2, updated_at = ?3 WHERE id = ?1")
        .bind_all(quote_id, note_text, now)
        .run();
    // The revision holds the new note, not the one being replaced, which got its own row when it
    // was written. Adding "a" and then changing it to "b" leaves the revisions "a" and "b".
    db.prepare(kInsertRevisionSql).bind_all(util::new_id(), quote_id, session_id, note_text, now).run();
    eventlog::log_event_now(&db, access.clock,
                            {.kind = std::string(eventlog::kinds::research_quote_updated),
                             .archive_id = stored.item.archive_id,
                             .session_id = session_id,
                             .ref_id = std::string(quote_id),
                             .payload = {{"item_id", stored.quote.item_id}}});
    tx.commit();
  }
  // Repeats on the loaded copy what the transaction stored, for use if reading back fails; the
  // count goes from 1 to 2 on the first change.
  ResearchQuote written = stored.quote;
  written.note = note_text;
  written.updated_at = now;
  written.revision_count += 1;
  return read_back(access.db, quote_id, std::move(written));
}

void delete_research_quote(const cases::Access& access, std::string_view quote_id) {
  // Only a live quote is found here, so deleting the same quote twice gives not_found the second
  // time.
  QuoteWithItem stored = read_quote_with_item(access.db, quote_id);
  std::optional<std::string> session_id = current_session_on_archive(access, stored.item.archive_id);
  db::Db& db = access.open();
  db::Tx tx(db);
  const std::string now = access.now();
  // Sets deleted_at alone: the note and updated_at keep their last values, and the row remains for
  // its revisions to refer to.
  db.prepare("UPDATE research_quote SET deleted_at = ?2 WHERE id = ?1").bind_all(quote_id, now).run();
  eventlog::log_event_now(&db, access.clock,
                          {.kind = std::string(eventlog::kinds::research_quote_deleted),
                           .archive_id = stored.item.archive_id,
                           .session_id = session_id,
                           .ref_id = std::string(quote_id),
                           .payload = {{"item_id", stored.quote.item_id}}});
  tx.commit();
}

std::vector<ResearchQuoteRevision> research_quote_revisions(db::Db* db, std::string_view quote_id) {
  db::Db& conn = open_db(db);
  // Reads the revision table without looking at research_quote, which is why a deleted quote still
  // shows its history and an unknown id gives an empty list. The column order must match the
  // fields of ResearchQuoteRevision, which are filled by position.
  db::Stmt rows = conn.prepare(
      "SELECT id, note, created_at FROM research_quote_revision WHERE quote_id = ?1 "
      "ORDER BY created_at DESC, id DESC");
  rows.bind(1, quote_id);
  std::vector<ResearchQuoteRevision> out;
  while (rows.step()) out.push_back({rows.shown_text(0), rows.shown_text(1), rows.shown_text(2)});
  return out;
}

// ordered_json writes keys in the order they are set, so the id comes first; a plain json object
// would sort "created_at" to the front.
nlohmann::ordered_json research_quote_revision_to_json(const ResearchQuoteRevision& revision) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = revision.id;
  out["note"] = revision.note;
  out["created_at"] = revision.created_at;
  return out;
}

}  // namespace pendrel::research
