/*
 * Stores a found opinion or docket as one research_item row together with its log entry, and
 * supplies the text and session checks used on the way. save_research_item first settles the
 * archive, session, case, required texts and content size, then looks for a live item with the
 * same keys and answers that one if it exists. Otherwise it writes row and entry in one
 * transaction and reads the detail back after the commit. The two job functions only pass their
 * arguments on to it.
 */
#include "core/research/save.h"

#include "core/cases/archives.h"
#include "core/cases/cases.h"
#include "core/db/read_back.h"
#include "core/eventlog/event_log.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/work/session_guard.h"
#include "core/util/text.h"
#include "core/util/json_null.h"

namespace pendrel::research {

namespace {

// Parameters are bound by position, so bind_all must keep this order. The source is a literal and
// takes no number, and ?15 fills both created_at and updated_at, so a new item starts with equal
// times.
constexpr std::string_view kInsertSql =
    "INSERT INTO research_item (id, archive_id, case_id, session_id, kind, source, source_id, title, citation, "
    "court, court_id, date_filed, docket_number, url, content_json, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 'courtlistener', ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)";

}  // namespace

// Trimming comes before both checks, so outer white space neither satisfies "required" nor counts
// towards the limit: "  a  " passes a limit of 1 as "a". When not required, an empty text comes
// back as empty.
std::string check_research_text(std::string_view text, std::size_t limit, bool required) {
  std::string trimmed(util::trim_white_space(text));
  if (required && trimmed.empty()) throw AppError::validation("text is required");
  if (util::count_chars(trimmed) > limit) throw AppError::validation("text is too long");
  return trimmed;
}

std::optional<std::string> check_optional_research_text(const std::optional<std::string>& text,
                                                        std::size_t limit) {
  return util::check_optional_text(text, limit, "text is too long");
}

std::optional<std::string> current_session_on_archive(const cases::Access& access, std::string_view archive_id) {
  db::Db& db = access.open();
  // Called only for its errors, and outside the try so that a missing archive stops the caller
  // instead of turning into "no session".
  cases::read_archive_row(db, archive_id);
  try {
    return work::require_open_session_on_archive(db, access.session_id, archive_id);
  } catch (const AppError&) {
    return std::nullopt;
  } catch (const db::Error&) {
    // Even a database error while the session is being checked leads to none: the change then goes
    // ahead without a session.
    return std::nullopt;
  }
}

// The source id must be passed already trimmed, as it is compared with the stored text. "IS" is
// needed for the case because "=" is never true for NULL in SQL, so items without a case would
// never be found as duplicates.
std::optional<std::string> find_saved_duplicate(db::Db& db, std::string_view archive_id,
                                                const std::optional<std::string>& case_id,
                                                std::string_view kind, std::string_view source_id) {
  db::Stmt row = db.prepare(
      "SELECT id FROM research_item WHERE archive_id = ?1 AND case_id IS ?2 AND kind = ?3 AND source_id = ?4 "
      "AND deleted_at IS NULL LIMIT 1");
  row.bind_all(archive_id, case_id, kind, source_id);
  if (!row.step()) return std::nullopt;
  return row.column_text(0);
}

// dump() throws on text that is not valid UTF-8. The library's exception is turned into an
// AppError so that callers meet one error type.
std::string content_json_text(const nlohmann::json& content) {
  try {
    return content.dump();
  } catch (const nlohmann::json::exception& e) {
    throw AppError::serialization(e.what());
  }
}

ResearchItemDetail save_research_item(const cases::Access& access, std::string_view archive_id,
                                      const std::optional<std::string>& case_id, const NewResearchItem& item) {
  // Runs first, so an unknown archive is reported before any fault in the case or the texts.
  std::optional<std::string> session_id = current_session_on_archive(access, archive_id);
  cases::require_case_in_archive(access.open(), archive_id, case_id);
  std::string source_id = check_research_text(item.source_id, 40, true);
  std::string title = check_research_text(item.title, 1000, true);
  std::string content = content_json_text(item.content);
  // Counts bytes of the serialized text, not characters, and comes before the duplicate lookup, so
  // oversized content is refused even when the item is already saved.
  if (content.size() > kMaxContentBytes) throw AppError::validation("content is too large");
  const std::string kind(research_kind_text(item.kind));

  db::Db& db = access.open();
  // The optional texts have not been checked yet, so a hit saved before is answered even if, say,
  // its new citation is too long. Nothing of the new item is merged into the stored one.
  if (auto existing = find_saved_duplicate(db, archive_id, case_id, kind, source_id)) {
    return load_research_item_detail(&db, *existing);
  }

  const std::string id = util::new_id();
  const std::string now = access.now();
  ResearchItemDetail written;
  {
    db::Tx tx(db);
    // The checks of the optional texts run while this struct is built, before the INSERT, so a
    // text that is too long throws with nothing written.
    written.item = ResearchItem{
        .id = id,
        .archive_id = std::string(archive_id),
        .case_id = case_id,
        .kind = item.kind,
        .source = "courtlistener",
        .source_id = source_id,
        .title = title,
        .citation = check_optional_research_text(item.citation, 500),
        .court = check_optional_research_text(item.court, 300),
        .court_id = check_optional_research_text(item.court_id, 40),
        .date_filed = check_optional_research_text(item.date_filed, 40),
        .docket_number = check_optional_research_text(item.docket_number, 200),
        .url = check_optional_research_text(item.url, 500),
        .created_at = now,
        .quote_count = 0,
    };
    const ResearchItem& w = written.item;
    db.prepare(kInsertSql)
        .bind_all(id, archive_id, case_id, session_id, kind, source_id, title, w.citation, w.court, w.court_id,
                  w.date_filed, w.docket_number, w.url, content, now)
        .run();
    // The case_id key is always present and holds null for an item without a case. The title and
    // the snapshot are kept out of the log.
    nlohmann::json payload = {{"case_id", util::json_or_null<nlohmann::json>(case_id)},
                              {"kind", kind},
                              {"source", "courtlistener"},
                              {"source_id", source_id}};
    eventlog::log_event_now(&db, access.clock,
                            {.kind = std::string(eventlog::kinds::research_saved),
                             .archive_id = std::string(archive_id),
                             .session_id = session_id,
                             .ref_id = id,
                             .payload = std::move(payload)});
    tx.commit();
  }
  // The item is stored: a failing read-back answers what was written rather than an error
  // that would invite the caller to save it again.
  return db::read_back_or([&] { return load_research_item_detail(&db, id); },
                          [&] {
                            // Filled in only on this path, so content of up to 20 MB is not parsed
                            // here when the read-back succeeds. It is parsed from the stored text,
                            // not copied from the input.
                            written.content = parse_research_content(content);
                            return std::move(written);
                          });
}

ResearchItemDetail save_opinion_job(const cases::Access& access, std::string_view archive_id,
                                    const std::optional<std::string>& case_id, const NewResearchItem& item) {
  return save_research_item(access, archive_id, case_id, item);
}

// Does not set the kind: an item left at its default would be stored as an opinion, so the caller
// must have set Docket.
ResearchItemDetail save_docket_job(const cases::Access& access, std::string_view archive_id,
                                   const std::optional<std::string>& case_id, const NewResearchItem& item) {
  return save_research_item(access, archive_id, case_id, item);
}

}  // namespace pendrel::research
