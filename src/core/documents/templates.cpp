/*
 * Reads template input from JSON, then stores, lists and soft-deletes templates and tells the
 * language of a template reference. read_template_input settles shape and types; save_template
 * checks the content before it opens the database, then inserts or updates. Saving and deleting
 * each write their event in the same transaction as the row change, so neither is committed
 * without the other. Deleted rows stay in the table: listing, updating and deleting pass over
 * them, while template_locale still finds them.
 */
#include "core/documents/templates.h"

#include "core/cases/json_fields.h"
#include "core/db/read_back.h"
#include "core/documents/block_model.h"
#include "core/documents/documents.h"
#include "core/eventlog/event_log.h"
#include "core/util/text.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/json_null.h"

namespace pendrel::documents {

namespace {

// The order is a contract with map_template_row, which reads by position: column 0 is id and
// column 7 is updated_at. Change both together.
constexpr std::string_view kTemplateColumns = "id, category, locale, name, description, body_json, based_on, updated_at";

// Read as the screen shows them: a value of another type (a damaged row) is shown as damaged.
Template map_template_row(const db::Stmt& row) {
  return Template{row.shown_text(0),     row.shown_text(1), row.shown_text(2),     row.shown_text(3),
                  row.shown_opt_text(4), row.shown_text(5), row.shown_opt_text(6), row.shown_text(7)};
}

// The index of a name here is its position in the array form, its case in read_field and its slot
// in `seen`; required() also relies on it. Reordering or inserting a name means changing all of
// them.
constexpr const char* kFieldNames[] = {"id", "category", "locale", "name", "description", "body_json", "based_on"};

void read_field(TemplateInput& input, std::size_t index, const nlohmann::json& value) {
  using cases::json_fields::read_opt_text;
  using cases::json_fields::read_text;
  const char* name = kFieldNames[index];
  switch (index) {
    case 0: input.id = read_opt_text(value, name); break;
    case 1: input.category = read_text(value, name); break;
    case 2: input.locale = read_text(value, name); break;
    case 3: input.name = read_text(value, name); break;
    case 4: input.description = read_opt_text(value, name); break;
    case 5: input.body_json = read_text(value, name); break;
    // Index 6, based_on, lands here; both callers keep the index below 7.
    default: input.based_on = read_opt_text(value, name); break;
  }
}

// The optional ones are id (0), description (4) and based_on (6).
bool required(std::size_t index) { return index != 0 && index != 4 && index != 6; }

}  // namespace

TemplateInput read_template_input(const nlohmann::json& value) {
  using cases::json_fields::refuse;
  TemplateInput input;
  if (value.is_array()) {
    if (value.size() > 7) refuse("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    // Only the last element, based_on, may be left off, so 6 or 7 elements pass. The optional id
    // and description still need their places, since position alone tells the fields apart.
    if (value.size() < 6) {
      refuse("invalid length " + std::to_string(value.size()) + ", expected struct TemplateInput with 7 elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) read_field(input, i, value[i]);
    return input;
  }
  if (!value.is_object()) {
    refuse("invalid type: " + cases::json_fields::json_kind(value) + ", expected struct TemplateInput");
  }
  bool seen[7] = {};
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < 7; ++i) {
      if (key == kFieldNames[i]) {
        read_field(input, i, member);
        seen[i] = true;
      }
    }
  }
  // Goes in kFieldNames order, so an empty object is refused for `category`, the first required
  // name.
  for (std::size_t i = 0; i < 7; ++i) {
    if (required(i) && !seen[i]) refuse(std::string("missing field `") + kFieldNames[i] + "`");
  }
  return input;
}

std::vector<Template> list_templates(db::Db& db) {
  std::vector<Template> out;
  db::Stmt rows = db.prepare("SELECT " + std::string(kTemplateColumns) +
                             " FROM template WHERE deleted_at IS NULL ORDER BY category, name");
  while (rows.step()) out.push_back(map_template_row(rows));
  return out;
}

Template save_template(const cases::Access& access, const TemplateInput& input) {
  std::string name = validate_title(input.name);
  std::string category(util::trim_white_space(input.category));
  if (category.empty() || category.size() > kCategoryByteLimit) throw AppError::validation("invalid category");
  // Compared exactly, without trimming or case folding: "ES" and "es " are both refused.
  if (input.locale != "es" && input.locale != "en") throw AppError::validation("locale must be es or en");
  validate_body_json(input.body_json);
  // A description of nothing but white space ends up the same as none given.
  std::optional<std::string> description;
  if (input.description) {
    std::string_view trimmed = util::trim_white_space(*input.description);
    if (!trimmed.empty()) description = std::string(trimmed);
  }
  std::string now = access.now();
  db::Db& db = access.open();

  // Holds the answer in case the read-back below fails. For a new template the id is filled in
  // once it is made; for an update based_on is replaced by the stored one.
  Template written{input.id.value_or(""), category, input.locale, name, description, input.body_json,
                   input.based_on, now};
  {
    db::Tx tx(db);
    if (!input.id) {
      written.id = util::new_id();
      db.prepare(
            "INSERT INTO template (id, category, locale, name, description, body_json, based_on, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)")
          .bind_all(written.id, category, input.locale, name, description, input.body_json, input.based_on, now)
          .run();
    } else {
      // based_on and created_at are left out of the SET list, so an update keeps their first
      // values and input.based_on has no effect. RETURNING hands back the stored based_on for
      // `written`.
      db::Stmt update = db.prepare(
          "UPDATE template SET category = ?2, locale = ?3, name = ?4, description = ?5, body_json = ?6, "
          "updated_at = ?7 WHERE id = ?1 AND deleted_at IS NULL RETURNING based_on");
      update.bind_all(*input.id, category, input.locale, name, description, input.body_json, now);
      // No returned row means the id is unknown or already deleted; nothing is logged in that
      // case.
      if (!update.step()) {
        tx.rollback();
        throw AppError::not_found("template");
      }
      // Read while the statement still stands on the returned row, before run() is called on it.
      written.based_on = update.opt_text(0);
      update.run();
    }
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::template_saved), .ref_id = written.id});
    tx.commit();
  }
  // The row is committed: should reading it back fail, answer what was written rather than an
  // error that would invite saving it again.
  return db::read_back_or(
      [&] {
        db::Stmt row = db.prepare("SELECT " + std::string(kTemplateColumns) + " FROM template WHERE id = ?1");
        row.bind(1, written.id);
        return row.step() ? map_template_row(row) : written;
      },
      [&] { return written; });
}

// Marks the row instead of removing it. Deleting the same id twice gives not found the second
// time, because the WHERE clause skips rows already marked.
void delete_template(const cases::Access& access, std::string_view id) {
  std::string now = access.now();
  db::Db& db = access.open();
  db::Tx tx(db);
  db.prepare("UPDATE template SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL").bind_all(id, now).run();
  // Asked straight after the UPDATE, before writing the event can change the count.
  if (db.changes() == 0) {
    tx.rollback();
    throw AppError::not_found("template");
  }
  eventlog::append_event(db, now,
                         {.kind = std::string(eventlog::kinds::template_deleted), .ref_id = std::string(id)});
  tx.commit();
}

nlohmann::ordered_json template_to_json(const Template& t) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = t.id;
  out["category"] = t.category;
  out["locale"] = t.locale;
  out["name"] = t.name;
  out["description"] = util::json_or_null(t.description);
  // Goes out as a string holding JSON text, not as a nested object, the same form
  // read_template_input takes.
  out["body_json"] = t.body_json;
  out["based_on"] = util::json_or_null(t.based_on);
  out["updated_at"] = t.updated_at;
  return out;
}

std::optional<std::string> template_locale(db::Db& db, const std::optional<std::string>& template_ref) {
  if (!template_ref) return std::nullopt;
  const std::string_view ref = *template_ref;
  std::optional<std::string> locale;
  // Such references are settled by their ending alone, without a query: "builtin:x-es" gives es,
  // while "builtin:x" gives no locale.
  if (ref.starts_with("builtin:")) {
    if (ref.ends_with("-es")) locale = "es";
    else if (ref.ends_with("-en")) locale = "en";
    return locale;
  }
  // There is no deleted_at filter, so a reference to a deleted template still yields its locale.
  db::Stmt row = db.prepare("SELECT locale FROM template WHERE id = ?1");
  row.bind(1, ref);
  if (row.step() && !row.is_null(0)) locale = row.shown_text(0);
  // Also catches the case of no row or a NULL locale, since an empty optional differs from both
  // texts.
  if (locale != "es" && locale != "en") return std::nullopt;
  return locale;
}

}  // namespace pendrel::documents
