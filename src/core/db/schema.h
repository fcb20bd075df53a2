// The database schema as twelve forward-only migrations. The version reached is the
// database's user_version: 0 for a new database, kLatestSchemaVersion for this program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pendrel::db {

inline constexpr std::uint32_t kLatestSchemaVersion = 12;

struct Migration {
  std::uint32_t version;
  std::string_view sql;  // several statements, run as one batch
};

// The migrations in ascending order of version, 1 to kLatestSchemaVersion.
std::span<const Migration> migrations();

}  // namespace pendrel::db
