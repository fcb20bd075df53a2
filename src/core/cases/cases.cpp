/*
 * Stores the numbered cases of an archive, guards changes to them and rebuilds their status
 * timeline from the event log. Creating and updating check the session on the archive, normalize
 * the input and then write the row and its log entry in one transaction; deleting checks that the
 * case is empty instead of normalizing. Reads of a case share one column list and pass over rows
 * marked deleted. Deleting just sets that mark, so the number stays taken and the timeline keeps
 * its entries. The JSON functions at the end write records out and turn a command's input into a
 * CaseInput that still has to be normalized.
 */
#include "core/cases/cases.h"

#include "core/cases/json_fields.h"
#include "core/db/read_row.h"
#include "core/eventlog/event_log.h"
#include "core/util/text.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/json_null.h"

namespace pendrel::cases {

namespace {

// The thirteen expressions of a case read, over legal_case aliased c.
constexpr std::string_view kCaseColumns =
    "SELECT c.id, c.archive_id, c.number, c.title, c.reference, c.description, c.status, "
    "c.opened_on, c.closed_on, c.created_at, c.updated_at, "
    "(SELECT count(*) FROM note WHERE case_id = c.id AND deleted_at IS NULL), "
    "(SELECT count(*) FROM document WHERE case_id = c.id AND deleted_at IS NULL) "
    "FROM legal_case c ";

// The statement has to stand on a row of a kCaseColumns query. The arguments below follow the
// order of its columns, so a column added or moved there needs the same change here; two swapped
// texts would still compile.
Case map_case_row(const db::Stmt& row) {
  Case c;
  std::string status;
  db::read_shown_row(row, c.id, c.archive_id, c.number, c.title, c.reference, c.description, status, c.opened_on,
               c.closed_on, c.created_at, c.updated_at, c.note_count, c.document_count);
  c.status = parse_case_status(status);
  return c;
}

// Items of other subsystems filed under the case that keep it from being deleted: a deleted
// case would hide them from every view but "all".
std::int64_t live_items_of_case(db::Db& db, std::string_view case_id) {
  // A SELECT without FROM gives one row even when nothing is filed, so the step needs no check and
  // the sum is then 0. Notes and documents are left out because a Case already carries their
  // counts.
  db::Stmt stmt = db.prepare(
      "SELECT (SELECT count(*) FROM attachment WHERE case_id = ?1 AND deleted_at IS NULL) + "
      "(SELECT count(*) FROM research_item WHERE case_id = ?1 AND deleted_at IS NULL)");
  stmt.bind(1, case_id);
  stmt.step();
  return stmt.column_int64(0);
}

}  // namespace

std::string_view case_status_text(CaseStatus status) {
  switch (status) {
    case CaseStatus::Pending: return "pending";
    case CaseStatus::OnHold: return "on_hold";
    case CaseStatus::Closed: return "closed";
    // Open shares the fallback below, so a value outside the enum still gives a text. With no
    // default label, a compiler can warn when a status is added and not handled here.
    case CaseStatus::Open: break;
  }
  return "open";
}

// For text that is already stored, in a row or a log payload: an unfamiliar status must not keep a
// case from being listed. Input goes through read_case_status instead, so that it can be refused.
CaseStatus parse_case_status(std::string_view text) {
  return read_case_status(text).value_or(CaseStatus::Open);
}

std::optional<CaseStatus> read_case_status(std::string_view text) {
  if (text == "open") return CaseStatus::Open;
  if (text == "pending") return CaseStatus::Pending;
  if (text == "on_hold") return CaseStatus::OnHold;
  if (text == "closed") return CaseStatus::Closed;
  return std::nullopt;
}

CaseInput normalize_case_input(const CaseInput& input) {
  std::string_view title = util::trim_white_space(input.title);
  if (title.empty()) throw AppError::validation("title is required");
  // Measured on the trimmed title, so outer spaces do not use up the limit.
  if (util::count_chars(title) > kCaseTitleLimit) throw AppError::validation("text is too long");
  // Measured before trimming, in contrast to the title: 5001 spaces are refused here, although
  // trimming would leave nothing of them.
  if (input.description && util::count_chars(*input.description) > kCaseDescriptionLimit) {
    throw AppError::validation("text is too long");
  }
  // Absent and blank text both give nullopt, so a blank reference or description is stored as null
  // and not as an empty text.
  auto trimmed = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string_view t = util::trim_white_space(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  return CaseInput{std::string(title), trimmed(input.reference), trimmed(input.description), input.status};
}

std::vector<Case> list_cases_of_archive(db::Db& db, std::string_view archive_id) {
  // SQLite sorts numbers before text and text before blobs, so a case with a text or a blob as its
  // number lists after the whole numbers.
  db::Stmt rows = db.prepare(std::string(kCaseColumns) +
                             "WHERE c.archive_id = ?1 AND c.deleted_at IS NULL ORDER BY c.number");
  rows.bind(1, archive_id);
  std::vector<Case> out;
  while (rows.step()) out.push_back(map_case_row(rows));
  return out;
}

// A deleted case fails in the same way as an unknown id, so update_case and delete_case, which
// start with this read, also refuse to touch a deleted case.
Case read_case(db::Db& db, std::string_view case_id) {
  db::Stmt row = db.prepare(std::string(kCaseColumns) + "WHERE c.id = ?1 AND c.deleted_at IS NULL");
  row.bind(1, case_id);
  if (!row.step()) throw AppError::not_found("case");
  return map_case_row(row);
}

void require_case_in_archive(db::Db& db, std::string_view archive_id, const std::optional<std::string>& case_id) {
  if (!case_id) return;
  // The lookup comes before the comparison, so a deleted case of another archive gives not_found
  // and not the validation error.
  Case c = read_case(db, *case_id);
  if (c.archive_id != archive_id) throw AppError::validation("case belongs to another archive");
}

Case create_case(const Access& access, std::string_view archive_id, const CaseInput& input) {
  // Comes before the title check and before open(), so its error wins when several things are
  // wrong.
  std::string session_id = access.require_session_on(archive_id);
  CaseInput clean = normalize_case_input(input);
  // Read once, so that the row, its dates and the log entry carry the same moment.
  std::string now = access.now();
  // The first ten characters of the UTC time are its date: 2026-03-10T03:30:00Z gives 2026-03-10.
  std::string today = now.substr(0, 10);
  std::string id = util::new_id();
  db::Db& db = access.open();
  {
    // The row and its log entry are committed together, so that the timeline has a creation for
    // the stored case. The block ends before the case is read back.
    db::Tx tx(db);
    // Only whole numbers count: a value of another type there (a damaged row) would make the
    // next number 1 again, which the archive's unique numbers refuse.
    db::Stmt next = db.prepare(
        "SELECT coalesce(max(number), 0) + 1 FROM legal_case WHERE archive_id = ?1 AND typeof(number) = 'integer'");
    next.bind(1, archive_id);
    next.step();
    // Deleted cases count as well, since the query does not filter on deleted_at: after 1, 2 and a
    // deleted 3 the result is 4. Without a case max gives null, and coalesce makes the first
    // number 1.
    const std::int64_t number = next.column_int64(0);
    const bool closed = clean.status == CaseStatus::Closed;
    // A case may start as closed, and closed_on then equals opened_on. Parameter ?10 fills both
    // created_at and updated_at.
    db.prepare(
          "INSERT INTO legal_case (id, archive_id, number, title, reference, description, status, "
          "opened_on, closed_on, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10)")
        .bind_all(id, archive_id, number, clean.title, clean.reference, clean.description,
                  case_status_text(clean.status), today,
                  closed ? std::optional<std::string>(today) : std::nullopt, now)
        .run();
    // case_status_history takes the first status from the `status` member of this payload, so the
    // name has to stay the same in both places.
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::case_created),
                            .archive_id = std::string(archive_id),
                            .session_id = session_id,
                            .ref_id = id,
                            .payload = {{"number", number}, {"status", std::string(case_status_text(clean.status))}}});
    tx.commit();
  }
  return read_case(db, id);
}

Case update_case(const Access& access, std::string_view case_id, const CaseInput& input) {
  // Has to come first, because the case names the archive whose session is needed. An unknown id
  // therefore gives not_found even without a session.
  Case old = read_case(access.open(), case_id);
  std::string session_id = access.require_session_on(old.archive_id);
  CaseInput clean = normalize_case_input(input);
  std::string now = access.now();
  std::string today = now.substr(0, 10);

  // Entering closed sets today's date, staying closed keeps the earlier one, and the other
  // statuses clear it. A case closed on the 10th and renamed on the 12th still shows the 10th;
  // reopened and closed again on the 13th, it shows the 13th.
  std::optional<std::string> closed_on;
  if (clean.status == CaseStatus::Closed) {
    closed_on = old.status == CaseStatus::Closed ? old.closed_on : std::optional<std::string>(today);
  }
  db::Db& db = access.open();
  {
    db::Tx tx(db);
    // The new values are not compared with the old ones, so saving an unchanged case still moves
    // updated_at and logs an entry.
    db.prepare(
          "UPDATE legal_case SET title = ?2, reference = ?3, description = ?4, status = ?5, "
          "closed_on = ?6, updated_at = ?7 WHERE id = ?1")
        .bind_all(case_id, clean.title, clean.reference, clean.description, case_status_text(clean.status),
                  closed_on, now)
        .run();
    eventlog::NewEvent event{.kind = std::string(eventlog::kinds::case_updated),
                             .archive_id = old.archive_id, .session_id = session_id, .ref_id = std::string(case_id)};
    // A status change replaces the case_updated entry instead of adding a second one, even when
    // the title changed in the same call. The timeline reads `from` and `to` from this payload.
    if (clean.status != old.status) {
      event.kind = eventlog::kinds::case_status_changed;
      event.payload = {{"from", std::string(case_status_text(old.status))},
                       {"to", std::string(case_status_text(clean.status))}};
    }
    eventlog::append_event(db, now, event);
    tx.commit();
  }
  return read_case(db, case_id);
}

void delete_case(const Access& access, std::string_view case_id) {
  db::Db& db = access.open();
  Case c = read_case(db, case_id);
  std::string session_id = access.require_session_on(c.archive_id);
  if (c.note_count + c.document_count + live_items_of_case(db, case_id) > 0) {
    throw AppError::validation("case is not empty");
  }
  std::string now = access.now();
  db::Tx tx(db);
  // updated_at keeps the time of the last edit, as the deletion has its own time.
  db.prepare("UPDATE legal_case SET deleted_at = ?2 WHERE id = ?1").bind_all(case_id, now).run();
  eventlog::append_event(db, now,
                         {.kind = std::string(eventlog::kinds::case_deleted),
                          .archive_id = c.archive_id,
                          .session_id = session_id,
                          .ref_id = std::string(case_id),
                          .payload = {{"number", c.number}}});
  tx.commit();
}

std::vector<CaseStatusChange> case_status_history(db::Db& db, std::string_view archive_id) {
  // The two kinds are spelled out here and have to agree with the constants used when logging.
  // Nothing is joined from legal_case, which is why deleted cases keep their entries, and seq
  // decides between entries of the same second.
  db::Stmt rows = db.prepare(
      "SELECT kind, at, ref_id, payload FROM event_log "
      "WHERE archive_id = ?1 AND kind IN ('case_created', 'case_status_changed') AND ref_id IS NOT NULL "
      "ORDER BY at DESC, seq DESC");
  rows.bind(1, archive_id);
  std::vector<CaseStatusChange> out;
  // Read as shown: an entry of another type in a column lists with it damaged, or not at all when
  // its payload cannot be read.
  while (rows.step()) {
    std::string kind = rows.shown_text(0);
    std::string at = rows.shown_text(1);
    std::string ref = rows.shown_text(2);
    // Broken text gives a discarded value here instead of an exception. That is not an object, so
    // the next line skips the entry and the rest still lists.
    nlohmann::json payload = nlohmann::json::parse(rows.shown_text(3), nullptr, /*allow_exceptions=*/false);
    if (!payload.is_object()) continue;
    // A creation states its status under `status`, a change states the new one under `to`.
    const char* to_key = kind == eventlog::kinds::case_created ? "status" : "to";
    auto to = payload.find(to_key);
    if (to == payload.end() || !to->is_string()) continue;
    // ref and at are moved from here and hold nothing usable afterwards.
    CaseStatusChange change{std::move(ref), std::move(at), std::nullopt, parse_case_status(to->get<std::string>())};
    if (kind != eventlog::kinds::case_created) {
      auto from = payload.find("from");
      // Without a readable `from` the entry still lists, with `from` absent, because the new
      // status is known.
      if (from != payload.end() && from->is_string()) change.from = parse_case_status(from->get<std::string>());
    }
    out.push_back(std::move(change));
  }
  return out;
}

// ordered_json keeps the order of insertion, so these assignments fix the order of the members.
// Absent optional fields are written as null, which keeps their keys present.
nlohmann::ordered_json case_to_json(const Case& c) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = c.id;
  out["archive_id"] = c.archive_id;
  out["number"] = c.number;
  out["title"] = c.title;
  out["reference"] = util::json_or_null(c.reference);
  out["description"] = util::json_or_null(c.description);
  out["status"] = std::string(case_status_text(c.status));
  out["opened_on"] = c.opened_on;
  out["closed_on"] = util::json_or_null(c.closed_on);
  out["created_at"] = c.created_at;
  out["updated_at"] = c.updated_at;
  out["note_count"] = c.note_count;
  out["document_count"] = c.document_count;
  return out;
}

nlohmann::ordered_json case_status_change_to_json(const CaseStatusChange& change) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["case_id"] = change.case_id;
  out["at"] = change.at;
  // Null for a creation, and also for a change whose payload had no readable `from`.
  out["from"] = change.from ? nlohmann::ordered_json(std::string(case_status_text(*change.from))) : nullptr;
  out["to"] = std::string(case_status_text(change.to));
  return out;
}

CaseInput read_case_input(const nlohmann::json& value) {
  using namespace json_fields;
  if (!value.is_object()) refuse("invalid type: " + json_kind(value) + ", expected struct CaseInput");
  CaseInput input;
  // The flags are needed because a fresh CaseInput already has an empty title and the status Open,
  // which would hide that a member was not sent.
  bool has_title = false;
  bool has_status = false;
  // Unknown members are passed over. A bad member is refused inside the loop, before missing ones
  // are looked for: {"status": "Open"} reports the unknown variant and not the missing title.
  for (const auto& [key, member] : value.items()) {
    if (key == "title") {
      input.title = read_text(member, key);
      has_title = true;
    } else if (key == "reference") {
      input.reference = read_opt_text(member, key);
    } else if (key == "description") {
      input.description = read_opt_text(member, key);
    } else if (key == "status") {
      std::string text = read_text(member, key);
      auto status = read_case_status(text);
      if (!status) {
        refuse("unknown variant `" + text + "`, expected one of `open`, `pending`, `on_hold`, `closed`");
      }
      // refuse throws, so status holds a value here.
      input.status = *status;
      has_status = true;
    }
  }
  if (!has_title) refuse("missing field `title`");
  if (!has_status) refuse("missing field `status`");
  return input;
}

}  // namespace pendrel::cases
