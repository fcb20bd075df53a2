/*
 * Reads the revision types from the database, creates or changes them, and turns them into JSON.
 * Every read selects the same column list and goes through one row mapper, which tolerates values
 * of the wrong type. A save checks its input first, then writes the row and its log entry in one
 * transaction, and finally reads the row back through that mapper, so the answer is what was
 * stored.
 */
#include "core/work/revision_types.h"

#include <fmt/format.h>

#include "core/billing/rules.h"
#include "core/db/read_row.h"
#include "core/eventlog/event_log.h"
#include "core/util/ids.h"
#include "core/work/session.h"
#include "core/util/text.h"

namespace pendrel::work {

namespace {

// map_revision_type_row takes these by position, so a column added or moved here must be added or
// moved there too.
constexpr std::string_view kTypeColumns = "id, name_es, name_en, pricing, rate_cents, sort_order, active";
constexpr std::size_t kNameLimit = 100;

// Read as shown: a row merged before values were checked may hold another type in any column.
// A damaged order reads 0 (the list still sorts by what is stored), a damaged flag reads as active
// (so that the type stays in sight to be mended).
RevisionType map_revision_type_row(const db::Stmt& row) {
  RevisionType t;
  std::string pricing;
  db::Figure rate;
  db::Figure sort_order;
  db::Figure active;
  db::read_shown_row(row, t.id, t.name_es, t.name_en, pricing, rate, sort_order, active);
  t.pricing = billing::stored_pricing(pricing);
  t.rate_cents = rate.number().value_or(0);
  // Keeps a damaged rate apart from a real rate of 0, since rate_cents is 0 in both cases. The
  // JSON form relies on this flag.
  t.rate_damaged = !rate.is_number();
  t.sort_order = sort_order.number().value_or(0);
  t.active = active.number().value_or(1) != 0;
  return t;
}

// Places a new type last. Inactive types count too and gaps are not filled: orders 1, 2 and 8 give
// 9, and an empty table gives 1.
std::int64_t next_revision_type_sort_order(db::Db& db) {
  db::Stmt stmt = db.prepare("SELECT coalesce(max(sort_order), 0) + 1 FROM revision_type");
  stmt.step();
  return stmt.column_int64(0);
}

}  // namespace

std::vector<RevisionType> query_revision_types(db::Db& db, bool include_inactive) {
  // With ?1 as 1 the condition holds for every row; with 0 the active column decides. Only the
  // constant column list is formatted into the text.
  db::Stmt stmt = db.prepare(fmt::format(
      "SELECT {} FROM revision_type WHERE (?1 OR active) ORDER BY sort_order, name_es", kTypeColumns));
  stmt.bind(1, include_inactive ? 1 : 0);
  std::vector<RevisionType> out;
  while (stmt.step()) out.push_back(map_revision_type_row(stmt));
  return out;
}

RevisionType read_revision_type(db::Db& db, std::string_view id) {
  db::Stmt stmt = db.prepare(fmt::format("SELECT {} FROM revision_type WHERE id = ?1", kTypeColumns));
  stmt.bind(1, id);
  if (!stmt.step()) throw AppError::not_found("revision_type");
  return map_revision_type_row(stmt);
}

RevisionType save_revision_type(const WorkState& state, const RevisionTypeInput& input) {
  // The returned texts are what gets stored, not the raw input.
  const std::string name_es = util::check_required_text("name_es", input.name_es, kNameLimit);
  const std::string name_en = util::check_required_text("name_en", input.name_en, kNameLimit);
  if (!billing::rate_in_range(input.rate_cents)) throw AppError::validation("rate out of range");
  // One reading of the clock serves the row and the log entry, so their times agree.
  const std::string now = state.now_text();
  db::Db& db = state.open_db();
  const std::string_view pricing = billing::pricing_text(input.pricing);
  std::string id;
  {
    // Anything thrown before the commit leaves neither the row nor its log entry.
    db::Tx tx(db);
    if (!input.id) {
      id = util::new_id();
      const std::int64_t sort_order = next_revision_type_sort_order(db);
      db::Stmt stmt = db.prepare(
          "INSERT INTO revision_type (id, name_es, name_en, pricing, rate_cents, sort_order, active, created_at, updated_at)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
      stmt.bind_all(id, name_es, name_en, pricing, input.rate_cents, sort_order,
                    input.active ? 1 : 0, now);
      stmt.run();
    } else {
      id = *input.id;
      // sort_order and created_at are left out, so a changed type keeps its place in the list and
      // its creation time.
      db::Stmt stmt = db.prepare(
          "UPDATE revision_type SET name_es = ?2, name_en = ?3, pricing = ?4, rate_cents = ?5, active = ?6,\n"
          "updated_at = ?7 WHERE id = ?1");
      stmt.bind_all(id, name_es, name_en, pricing, input.rate_cents, input.active ? 1 : 0, now);
      stmt.run();
      // An UPDATE that matches no row is no error in SQLite, so the count reveals an unknown id. A
      // matched row counts even when its values stay the same.
      if (db.changes() == 0) throw AppError::not_found("revision_type");
    }
    nlohmann::json payload = {{"active", input.active},
                              {"pricing", pricing},
                              {"rate_cents", input.rate_cents}};
    eventlog::append_event(db, now,
                           eventlog::NewEvent{.kind = std::string(eventlog::kinds::revision_type_saved),
                                              .ref_id = id,
                                              .payload = std::move(payload)});
    tx.commit();
  }
  return read_revision_type(db, id);
}

nlohmann::ordered_json revision_type_to_json(const RevisionType& type) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = type.id;
  out["name_es"] = type.name_es;
  out["name_en"] = type.name_en;
  out["pricing"] = billing::pricing_text(type.pricing);
  out["rate_cents"] = type.rate_damaged ? db::Figure::damaged() : db::Figure(type.rate_cents);
  out["sort_order"] = type.sort_order;
  out["active"] = type.active;
  return out;
}

}  // namespace pendrel::work
