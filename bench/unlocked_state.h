// The record of an unlocked state whose new store, opened as the program opens it, holds one
// archive with a work session open on it: what an import or an export pays for in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "core/util/ids.h"
#include "core/util/secret.h"
#include "program_store.h"

namespace pendrel::bench {

inline app::StateRecord unlocked_with_one_archive(const std::filesystem::path& data_dir, const std::string& archive_id,
                                                  const std::string& display_name) {
  db::Db db = open_program_store(data_dir / "store.db");
  const std::string session_id = util::new_id();
  db.prepare("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, 'person', ?2, ?3, ?3)")
      .bind_all(archive_id, display_name, std::string("2026-01-01T00:00:00Z"))
      .run();
  db.prepare("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)")
      .bind_all(session_id, archive_id, std::string("2026-01-01T00:00:00Z"))
      .run();
  app::StateRecord record;
  record.data_dir = data_dir;
  record.clock = app::system_clock();
  record.open_session_id = session_id;
  util::SecretBytes key(32);
  for (std::size_t i = 0; i < 32; ++i) key.data()[i] = static_cast<std::uint8_t>(i);
  record.open_db = app::OpenDatabase{std::move(db), std::move(key)};
  return record;
}

}  // namespace pendrel::bench
