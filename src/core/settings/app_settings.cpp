/*
 * Reads one app_setting row by its key and writes it with a single upsert, so a caller need not
 * ask first whether the key exists.
 */
#include "core/settings/app_settings.h"

namespace pendrel::settings {

std::optional<std::string> read_app_setting(db::Db& db, std::string_view key) {
  db::Stmt stmt = db.prepare("SELECT value FROM app_setting WHERE key = ?1");
  stmt.bind(1, key);
  // A missing row stays distinct from a stored empty text.
  if (!stmt.step()) return std::nullopt;
  return stmt.column_text(0);
}

void write_app_setting(db::Db& db, std::string_view key, std::string_view value,
                       std::string_view at) {
  db::Stmt stmt = db.prepare(
      "INSERT INTO app_setting (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
      "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
  stmt.bind_all(key, value, at);
  stmt.run();
}

}  // namespace pendrel::settings
