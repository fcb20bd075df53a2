/*
 * Creates, reads and changes archives and converts them to and from JSON. Shared fields live in
 * the archive row, and its kind picks one of two details tables. The SQL for those tables is built
 * from the header's column lists, so position i in a list ties together column, parameter and slot
 * in the fields array. Input from read_archive_input is cleaned, written with its event in one
 * transaction, and then read back through read_archive for the answer.
 */
#include "core/cases/archives.h"

#include <span>
#include <stdexcept>
#include <vector>

#include "core/cases/json_fields.h"
#include "core/util/text.h"
#include "core/db/read_row.h"
#include "core/eventlog/event_log.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/json_null.h"

namespace pendrel::cases {

namespace {

using namespace json_fields;
using Fields = std::span<const std::string_view>;

// The prefix goes before each name: columns a and b with prefix "d." give "d.a, d.b".
std::string join_columns(Fields columns, std::string_view prefix = {}) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += prefix;
    out += columns[i];
  }
  return out;
}

// Table and column names cannot be bound as parameters, so they are joined into the text. Callers
// here pass only literals and the header's lists; keep input text out of these arguments and bind
// it instead.
std::string select_details_sql(std::string_view table, Fields columns) {
  return "SELECT " + join_columns(columns) + " FROM " + std::string(table) + " WHERE archive_id = ?1";
}

// INSERT ... ON CONFLICT DO UPDATE, composed from the table's own column list.
std::string upsert_details_sql(std::string_view table, Fields columns) {
  std::string placeholders;
  std::string updates;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      placeholders += ", ";
      updates += ", ";
    }
    // ?1 is the archive id, so column i takes ?(i + 2): the nine person columns use ?2 to ?10.
    // upsert_details binds with the same offset.
    placeholders += "?" + std::to_string(i + 2);
    // "excluded" is the row the INSERT tried to add, so an existing row has each listed column
    // overwritten, with NULL too.
    updates += std::string(columns[i]) + " = excluded." + std::string(columns[i]);
  }
  return "INSERT INTO " + std::string(table) + " (archive_id, " + join_columns(columns) + ") VALUES (?1, " +
         placeholders + ") ON CONFLICT (archive_id) DO UPDATE SET " + updates;
}

// Result column i fills fields[i] because the SELECT uses the same list. No row gives nullopt,
// which differs from a row whose columns are all NULL.
template <class Details>
std::optional<Details> read_details(db::Db& db, std::string_view table, Fields columns, std::string_view id) {
  db::Stmt stmt = db.prepare(select_details_sql(table, columns));
  stmt.bind(1, id);
  if (!stmt.step()) return std::nullopt;
  Details details;
  for (std::size_t i = 0; i < columns.size(); ++i) details.fields[i] = stmt.shown_opt_text(static_cast<int>(i));
  return details;
}

// Absent details become a value with every field empty. An update that leaves out the member of
// the archive's kind therefore clears the stored details instead of keeping them.
template <class Details>
Details clean(const std::optional<Details>& given) {
  Details out;
  if (!given) return out;
  for (std::size_t i = 0; i < out.fields.size(); ++i) out.fields[i] = util::trim_to_option(given->fields[i]);
  return out;
}

template <class Details>
void upsert_details(db::Db& db, std::string_view table, Fields columns, std::string_view id, const Details& details) {
  db::Stmt stmt = db.prepare(upsert_details_sql(table, columns));
  stmt.bind(1, id);
  for (std::size_t i = 0; i < columns.size(); ++i) stmt.bind(static_cast<int>(i + 2), details.fields[i]);
  stmt.run();
}

// Writes the details row of `kind` with the cleaned member of that kind; the other is ignored.
void insert_archive_details(db::Db& db, std::string_view id, ArchiveKind kind, const ArchiveInput& input) {
  if (kind == ArchiveKind::Person) {
    upsert_details(db, "person_details", kPersonFields, id, clean(input.person));
  } else {
    upsert_details(db, "entity_details", kEntityFields, id, clean(input.entity));
  }
}

// Absent details give null; present ones give an object with every name, where an empty field is
// written as null.
template <class Details>
nlohmann::ordered_json details_json(const std::optional<Details>& details, Fields names) {
  if (!details) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < names.size(); ++i) out[std::string(names[i])] = util::json_or_null(details->fields[i]);
  return out;
}

// JSON null counts as absent details. In an object, a missing name leaves its field empty and an
// unknown name is skipped, so {"phone": "1"} gives details with only the phone set; an update with
// them empties the other columns.
template <class Details>
std::optional<Details> read_details_json(const nlohmann::json& value, Fields names, std::string_view member) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) {
    refuse("invalid type: " + json_kind(value) + ", expected a map for `" + std::string(member) + "`");
  }
  Details details;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = value.find(std::string(names[i]));
    if (it != value.end()) details.fields[i] = read_opt_text(*it, names[i]);
  }
  return details;
}

}  // namespace

std::string_view archive_kind_text(ArchiveKind kind) { return kind == ArchiveKind::Entity ? "entity" : "person"; }

std::optional<ArchiveKind> parse_archive_kind(std::string_view text) {
  if (text == "person") return ArchiveKind::Person;
  if (text == "entity") return ArchiveKind::Entity;
  return std::nullopt;
}

ArchiveRow read_archive_row(db::Db& db, std::string_view id) {
  db::Stmt stmt = db.prepare(
      "SELECT id, kind, display_name, reference, status, created_at, updated_at "
      "FROM archive WHERE id = ?1 AND deleted_at IS NULL");
  stmt.bind(1, id);
  if (!stmt.step()) throw AppError::not_found("archive");
  ArchiveRow row;
  std::string kind;
  // A value of another type (a damaged row) is shown as damaged.
  db::read_shown_row(stmt, row.id, kind, row.display_name, row.reference, row.status, row.created_at, row.updated_at);
  // Any text other than "entity" reads as Person, so a damaged kind does not stop the read but
  // leads to the person table.
  row.kind = kind == "entity" ? ArchiveKind::Entity : ArchiveKind::Person;
  return row;
}

Archive read_archive(db::Db& db, std::string_view id) {
  // The row is read first: it throws for an unknown or deleted id, and its kind decides which
  // details table is queried.
  Archive archive{read_archive_row(db, id), std::nullopt, std::nullopt};
  if (archive.archive.kind == ArchiveKind::Person) {
    archive.person = read_details<PersonDetails>(db, "person_details", kPersonFields, id);
  } else {
    archive.entity = read_details<EntityDetails>(db, "entity_details", kEntityFields, id);
  }
  return archive;
}

Archive create_archive(const Access& access, const ArchiveInput& input) {
  std::string name = util::check_required_text("display_name", input.display_name, kDisplayNameLimit);
  std::optional<std::string> reference = util::trim_to_option(input.reference);
  std::string now = access.now();
  std::string id = util::new_id();
  db::Db& db = access.open();
  {
    db::Tx tx(db);
    // ?5 is used twice, so created_at and updated_at start equal. The status is not given here;
    // its first value comes from the table's definition.
    db.prepare(
          "INSERT INTO archive (id, kind, display_name, reference, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?5)")
        .bind_all(id, archive_kind_text(input.kind), name, reference, now)
        .run();
    insert_archive_details(db, id, input.kind, input);
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::archive_created),
                            .archive_id = id,
                            .payload = {{"kind", std::string(archive_kind_text(input.kind))}}});
    // Commit comes after the event is appended, so the archive, its details and the log entry are
    // kept together.
    tx.commit();
  }
  return read_archive(db, id);
}

Archive update_archive(const Access& access, std::string_view id, const ArchiveInput& input) {
  std::string session_id = access.require_session_on(id);
  db::Db& db = access.open();
  Archive stored = read_archive(db, id);
  std::string name = util::check_required_text("display_name", input.display_name, kDisplayNameLimit);
  std::optional<std::string> reference = util::trim_to_option(input.reference);

  // Names are added in a fixed order: display_name, reference, then the details in list order. A
  // new name and phone for a person give ["display_name", "phone"].
  nlohmann::json changed = nlohmann::json::array();
  if (name != stored.archive.display_name) changed.push_back("display_name");
  if (reference != stored.archive.reference) changed.push_back("reference");
  // The stored kind rules from here on and input.kind is not consulted, so an update cannot turn a
  // person into an entity.
  const ArchiveKind kind = stored.archive.kind;
  if (kind == ArchiveKind::Person) {
    PersonDetails fresh = clean(input.person);
    // A missing details row compares as all fields empty, so empty input against it counts as no
    // change.
    PersonDetails old = stored.person.value_or(PersonDetails{});
    for (std::size_t i = 0; i < kPersonFields.size(); ++i) {
      if (fresh.fields[i] != old.fields[i]) changed.push_back(kPersonFields[i]);
    }
  } else {
    EntityDetails fresh = clean(input.entity);
    EntityDetails old = stored.entity.value_or(EntityDetails{});
    for (std::size_t i = 0; i < kEntityFields.size(); ++i) {
      if (fresh.fields[i] != old.fields[i]) changed.push_back(kEntityFields[i]);
    }
  }
  // Returning before the clock is read and the transaction opened leaves updated_at and the event
  // log untouched.
  if (changed.empty()) return stored;

  std::string now = access.now();
  {
    db::Tx tx(db);
    // This statement has no deleted_at test of its own; it relies on read_archive above having
    // thrown for a deleted archive.
    db.prepare("UPDATE archive SET display_name = ?2, reference = ?3, updated_at = ?4 WHERE id = ?1")
        .bind_all(id, name, reference, now)
        .run();
    // Rewrites all columns of the details row, not just the changed ones, and adds the row if
    // there was none.
    insert_archive_details(db, id, kind, input);
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::archive_updated),
                            .archive_id = std::string(id),
                            .session_id = session_id,
                            .payload = {{"fields", changed}}});
    tx.commit();
  }
  // Read again because `stored` still holds the old values and the old updated_at.
  return read_archive(db, id);
}

// Uses ordered_json so that members come out in the order they are added here; plain
// nlohmann::json would sort them by name.
nlohmann::ordered_json archive_to_json(const Archive& archive) {
  const ArchiveRow& row = archive.archive;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["id"] = row.id;
  r["kind"] = archive_kind_text(row.kind);
  r["display_name"] = row.display_name;
  r["reference"] = util::json_or_null(row.reference);
  r["status"] = row.status;
  r["created_at"] = row.created_at;
  r["updated_at"] = row.updated_at;
  out["archive"] = std::move(r);
  out["person"] = details_json(archive.person, kPersonFields);
  out["entity"] = details_json(archive.entity, kEntityFields);
  return out;
}

ArchiveInput read_archive_input(const nlohmann::json& value) {
  if (!value.is_object()) refuse("invalid type: " + json_kind(value) + ", expected struct ArchiveInput");
  ArchiveInput input;
  // The input starts with kind Person and an empty display_name, so the values alone cannot show
  // that a member was missing; these flags can.
  bool has_kind = false;
  bool has_name = false;
  // nlohmann::json keeps object members sorted by name, so of several bad members the first by
  // name is reported, whatever their order in the text: display_name before kind.
  for (const auto& [key, member] : value.items()) {
    if (key == "kind") {
      if (!member.is_string()) refuse("invalid type: " + json_kind(member) + ", expected a string for `kind`");
      auto kind = parse_archive_kind(member.get<std::string>());
      if (!kind) refuse("unknown variant `" + member.get<std::string>() + "`, expected `person` or `entity`");
      input.kind = *kind;
      has_kind = true;
    } else if (key == "display_name") {
      input.display_name = read_text(member, key);
      has_name = true;
    } else if (key == "reference") {
      input.reference = read_opt_text(member, key);
    } else if (key == "person") {
      // Both details members are read whatever the kind, so a malformed one is refused even if it
      // would not be used.
      input.person = read_details_json<PersonDetails>(member, kPersonFields, key);
    } else if (key == "entity") {
      input.entity = read_details_json<EntityDetails>(member, kEntityFields, key);
    }
  }
  // Checked after the loop, kind first: an empty object reports `kind`, not `display_name`.
  if (!has_kind) refuse("missing field `kind`");
  if (!has_name) refuse("missing field `display_name`");
  return input;
}

}  // namespace pendrel::cases
