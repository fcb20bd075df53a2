/*
 * Carries filled custom field values from a saved body into the archive's rows and reads them
 * back. remember_field_values filters what collect_filled_fields yields and upserts it on the
 * caller's connection, neither starting nor committing a transaction. field_memory reads and sorts
 * an archive's rows, and field_memory_to_json keeps that order.
 */
#include "core/documents/field_memory.h"

#include <algorithm>

#include "core/util/text.h"

namespace pendrel::documents {

namespace {

// ?1 archive, ?2 key, ?3 trimmed value, ?4 the save's time.
constexpr std::string_view kUpsertSql =
    "INSERT INTO archive_field_value (archive_id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(archive_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

// Accepts 7 to 100 bytes, so "custom." alone passes; the match is case-sensitive.
bool remembered_key(std::string_view key) {
  return key.size() >= kCustomFieldPrefix.size() && key.size() <= kFieldKeyByteLimit &&
         key.substr(0, kCustomFieldPrefix.size()) == kCustomFieldPrefix;
}

}  // namespace

void remember_field_values(db::Db& db, std::string_view archive_id, const Blocks& blocks, std::string_view now) {
  // Prepared at the first pair that passes both filters, so a body with none prepares no upsert.
  std::optional<db::Stmt> upsert;
  for (const auto& [key, value] : collect_filled_fields(blocks)) {
    if (!remembered_key(key)) continue;
    // Counted before trimming: 1999 letters and two trailing spaces make 2001, so the pair is
    // skipped.
    if (util::count_chars(value) > kFieldValueCharLimit) continue;
    if (!upsert) upsert.emplace(db.prepare(kUpsertSql));
    upsert->reset();
    upsert->bind_all(archive_id, key, util::trim_white_space(value), now);
    upsert->run();
  }
}

std::vector<std::pair<std::string, std::string>> field_memory(db::Db& db, std::string_view archive_id) {
  std::vector<std::pair<std::string, std::string>> out;
  {
    db::Stmt rows = db.prepare("SELECT key, value FROM archive_field_value WHERE archive_id = ?1");
    rows.bind(1, archive_id);
    while (rows.step()) out.emplace_back(rows.shown_text(0), rows.shown_text(1));
  }
  // std::string compares as unsigned bytes: UTF-8 byte order.
  std::sort(out.begin(), out.end());
  return out;
}

nlohmann::ordered_json field_memory_to_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : pairs) out[key] = value;
  return out;
}

}  // namespace pendrel::documents
