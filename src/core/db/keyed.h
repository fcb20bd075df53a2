// Opening SQLCipher databases with the raw 32-byte database key, and the small checks that
// every opener shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/util/secret.h"

namespace pendrel::db {

// "x'" + 64 lower-case hexadecimal digits + "'": SQLCipher's raw-key form (no key derivation
// inside SQLCipher). The buffer wipes itself when released.
util::SecretBytes raw_key_literal(std::span<const std::uint8_t, 32> key);

// Opens (creating when missing, with mode 0600) and keys the database at `path`, proves the key
// and turns foreign keys on; busy timeout 5000 ms. Throws AppError invalid_password when the
// key does not open the file, AppError database for everything else.
Db open_with_raw_key(const std::filesystem::path& path, std::span<const std::uint8_t, 32> key);

inline constexpr std::string_view kMissingText = "the database file is missing or empty";

// Opens the existing database at `path` the same way, for a key already proved elsewhere (the
// key file's authenticated encryption): never creates or fills a file. A missing, empty or
// not regular file throws AppError database kMissingText, a first page the key does not open
// AppError database kDamagedText (damage, or a file of other data), never invalid_password.
Db open_existing_with_raw_key(const std::filesystem::path& path, std::span<const std::uint8_t, 32> key);

// "PRAGMA quick_check": the first column of the first row ("ok" for a healthy database).
// Throws AppError database when the check cannot run or gives no row.
std::string quick_check(Db& db);

// The database's user_version (the schema version). Throws AppError database.
std::uint32_t read_schema_version(Db& db);

}  // namespace pendrel::db
