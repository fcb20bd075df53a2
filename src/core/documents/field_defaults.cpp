/*
 * Turns JSON into a field default, stores or deletes it by key, and lists the stored rows as JSON.
 * Input goes through read_field_default, which settles shape and types, then save_field_default,
 * which trims, checks limits and writes. The row change and its event log entry share one
 * transaction. The answer is read by list_field_defaults_query after the commit, so it includes
 * the save just made.
 */
#include "core/documents/field_defaults.h"

#include "core/cases/json_fields.h"
#include "core/eventlog/event_log.h"
#include "core/util/text.h"
#include "core/util/app_error.h"

namespace pendrel::documents {

namespace {

// The ranges are spelled out in ASCII, so the result does not depend on the C locale and the bytes
// of a multi-byte UTF-8 letter are refused: "año" fails at its second byte.
bool key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

}  // namespace

FieldDefault read_field_default(const nlohmann::json& value) {
  using cases::json_fields::read_text;
  using cases::json_fields::refuse;
  FieldDefault out;
  if (value.is_array()) {
    if (value.size() != 3) {
      refuse("invalid length " + std::to_string(value.size()) + ", expected struct FieldDefault with 3 elements");
    }
    out.key = read_text(value[0], "key");
    out.label = read_text(value[1], "label");
    out.value = read_text(value[2], "value");
    return out;
  }
  if (!value.is_object()) {
    refuse("invalid type: " + cases::json_fields::json_kind(value) + ", expected struct FieldDefault");
  }
  // Presence is tracked apart from the texts, because an empty string in `out` could not tell a
  // missing member from an empty one.
  bool key = false, label = false, text = false;
  for (const auto& [name, member] : value.items()) {
    if (name == "key") out.key = read_text(member, name), key = true;
    else if (name == "label") out.label = read_text(member, name), label = true;
    else if (name == "value") out.value = read_text(member, name), text = true;
  }
  if (!key) refuse("missing field `key`");
  if (!label) refuse("missing field `label`");
  if (!text) refuse("missing field `value`");
  return out;
}

std::vector<FieldDefault> list_field_defaults_query(db::Db* db) {
  if (db == nullptr) throw AppError::locked();
  std::vector<FieldDefault> out;
  db::Stmt rows = db->prepare("SELECT key, label, value FROM field_default ORDER BY label");
  while (rows.step()) out.push_back({rows.shown_text(0), rows.shown_text(1), rows.shown_text(2)});
  return out;
}

std::vector<FieldDefault> save_field_default(const cases::Access& access, const FieldDefault& input) {
  std::string key(util::trim_white_space(input.key));
  if (key.empty() || key.size() > kDefaultKeyByteLimit) throw AppError::validation("invalid field key");
  for (char c : key) {
    if (!key_char(c)) throw AppError::validation("invalid field key");
  }
  std::string label(util::trim_white_space(input.label));
  std::string value(util::trim_white_space(input.value));
  if (util::count_chars(label) > kDefaultLabelCharLimit || util::count_chars(value) > kDefaultValueCharLimit) {
    throw AppError::validation("value is too long");
  }
  // One time stamp serves both the row and the event, so the two agree.
  std::string now = access.now();
  db::Db& db = access.open();
  {
    db::Tx tx(db);
    if (!value.empty()) {
      // The label falls back to the key here: key "city" with a blank label and value "Madrid" is
      // stored with label "city".
      db.prepare(
            "INSERT INTO field_default (key, label, value, updated_at) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT(key) DO UPDATE SET label = excluded.label, value = excluded.value, "
            "updated_at = excluded.updated_at")
          .bind_all(key, label.empty() ? key : label, value, now)
          .run();
    } else {
      // A key with no row simply matches nothing; that is not an error, and the event below is
      // still logged.
      db.prepare("DELETE FROM field_default WHERE key = ?1").bind_all(key).run();
    }
    eventlog::append_event(db, now, {.kind = std::string(eventlog::kinds::field_default_saved), .ref_id = key});
    tx.commit();
  }
  return list_field_defaults_query(&db);
}

// Starts as an array so that an empty list gives [] rather than null.
nlohmann::ordered_json field_defaults_to_json(const std::vector<FieldDefault>& defaults) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const FieldDefault& d : defaults) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["key"] = d.key;
    item["label"] = d.label;
    item["value"] = d.value;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace pendrel::documents
