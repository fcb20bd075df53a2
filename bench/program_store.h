// A keyed store opened the way the program opens its database after unlocking: SQLCipher with
// a raw key and the program's connection settings, migrated, with the change-tracking triggers
// and this computer's own indexes. Benchmarks measure what the program would pay.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db/db.h"
#include "core/db/keyed.h"
#include "core/db/local_indexes.h"
#include "core/db/migrations.h"
#include "core/sync/triggers.h"

namespace pendrel::bench {

inline db::Db open_program_store(const std::filesystem::path& path) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  db::Db db = db::open_with_raw_key(path, key);
  db::run_migrations(db, path.parent_path() / "backups", "bench",
                     [](db::Db&, const std::string&) -> std::string { std::abort(); });
  sync::install_sync_triggers(db);
  db::install_local_indexes(db);
  return db;
}

}  // namespace pendrel::bench
