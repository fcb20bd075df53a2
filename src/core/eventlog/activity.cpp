/*
 * Reads one archive's log rows into EventEntry values and turns those into ordered JSON. The two
 * steps are separate: list_archive_activity works on the database, event_entries_json only on the
 * values it returned. name_attachment_entries comes last, because it reads and extends the JSON
 * objects the second step built. Nothing is kept between calls.
 */
#include "core/eventlog/activity.h"

#include "core/eventlog/canonical_json.h"
#include "core/util/app_error.h"
#include "core/util/valid_utf8.h"

namespace pendrel::eventlog {

namespace {

// Both branches name the JSON type because the conditional needs one common type. An absent text
// becomes null; a present but empty one is still a text.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(util::valid_utf8_text(*text)) : nlohmann::ordered_json(nullptr);
}

// The payload member keeps its keys in the canonical (sorted) order.
nlohmann::ordered_json to_ordered(const nlohmann::json& value) {
  // Rebuilt value by value because keys and strings need cleaning at every depth. For payloads
  // from parse_stored_json the recursion is bounded, as its reader refuses nesting beyond 512.
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      // The source object iterates in byte order of its keys and ordered_json keeps insertion
      // order, so the sorted order carries over. Keys that become equal once cleaned share one
      // member, and the later value holds.
      for (const auto& [key, member] : value.items()) out[util::valid_utf8_text(key)] = to_ordered(member);
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& element : value) out.push_back(to_ordered(element));
      return out;
    }
    case nlohmann::json::value_t::string: return util::valid_utf8_text(value.get<std::string>());
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    // Read apart from signed integers so that a value above the signed 64-bit maximum keeps its
    // digits.
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

}  // namespace

std::vector<EventEntry> list_archive_activity(db::Db& db, std::string_view archive_id) {
  db::Stmt rows = db.prepare(
      "SELECT seq, at, kind, archive_id, session_id, ref_id, payload FROM event_log "
      "WHERE archive_id = ?1 ORDER BY at DESC, seq DESC LIMIT ?2");
  rows.bind_all(archive_id, kArchiveActivityLimit);
  std::vector<EventEntry> entries;
  // Read as shown: an entry merged before values were checked may hold another type in a column
  // (it then also fails the chain's check, which says so); the list still shows the others.
  while (rows.step()) {
    EventEntry entry;
    entry.seq = rows.column_int64(0);
    entry.at = rows.shown_text(1);
    entry.kind = rows.shown_text(2);
    entry.archive_id = rows.shown_opt_text(3);
    entry.session_id = rows.shown_opt_text(4);
    entry.ref_id = rows.shown_opt_text(5);
    entry.payload = parse_stored_json(rows.shown_text(6)).value_or(nullptr);
    entries.push_back(std::move(entry));
  }
  return entries;
}

nlohmann::ordered_json event_entry_json(const EventEntry& entry) {
  nlohmann::ordered_json out;
  out["seq"] = entry.seq;
  out["at"] = util::valid_utf8_text(entry.at);
  out["kind"] = util::valid_utf8_text(entry.kind);
  out["archive_id"] = optional_text(entry.archive_id);
  out["session_id"] = optional_text(entry.session_id);
  out["ref_id"] = optional_text(entry.ref_id);
  out["payload"] = to_ordered(entry.payload);
  return out;
}

nlohmann::ordered_json event_entries_json(const std::vector<EventEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const EventEntry& entry : entries) out.push_back(event_entry_json(entry));
  return out;
}

void name_attachment_entries(db::Db& db, nlohmann::ordered_json& entries) {
  db::Stmt name = db.prepare("SELECT filename FROM attachment WHERE id = ?1");
  for (auto& entry : entries) {
    // Set before the skips below, so every entry gets the member. It must also precede the finds:
    // ordered_json stores members in a vector, and inserting one could invalidate their iterators.
    entry["ref_name"] = nullptr;
    const auto kind = entry.find("kind");
    const auto ref = entry.find("ref_id");
    if (kind == entry.end() || !kind->is_string() || ref == entry.end() || !ref->is_string()) continue;
    if (!kind->get_ref<const std::string&>().starts_with("attachment_")) continue;
    // One statement serves all entries, and SQLite refuses new bindings on a stepped statement
    // until it is reset.
    name.reset();
    name.bind_all(ref->get_ref<const std::string&>());
    if (name.step()) entry["ref_name"] = optional_text(name.shown_opt_text(0));
  }
}

}  // namespace pendrel::eventlog
