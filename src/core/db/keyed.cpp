#include "core/db/keyed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string_view>

#include "core/util/app_error.h"
#include "core/util/encoding.h"

namespace pendrel::db {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX;

}  // namespace

util::SecretBytes raw_key_literal(std::span<const std::uint8_t, 32> key) {
  static const char kDigits[] = "0123456789abcdef";
  util::SecretBytes literal(67);
  std::uint8_t* out = literal.data();
  *out++ = 'x';
  *out++ = '\'';
  for (std::uint8_t b : key) {
    *out++ = static_cast<std::uint8_t>(kDigits[b >> 4]);
    *out++ = static_cast<std::uint8_t>(kDigits[b & 0x0f]);
  }
  *out = '\'';
  return literal;
}

namespace {

void check_path(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos || !util::is_valid_utf8(text)) {
    throw AppError::database("unable to open database file: invalid path");
  }
}

// Keys the connection, proves the key on the first page and turns foreign keys on. A first
// page the key does not open is `not_a_database`.
Db key_and_prove(const std::filesystem::path& path, int flags, std::span<const std::uint8_t, 32> key,
                 const std::function<AppError()>& not_a_database) {
  Db db;
  try {
    db = Db::open(path, flags);
    db.busy_timeout(std::chrono::milliseconds(5000));
  } catch (const Error& e) {
    throw AppError::database(e.what(), e.disk_full());
  }

  {
    // The C form of "PRAGMA key = \"x'...'\";": the literal goes to SQLCipher without passing
    // through the SQL parser's own copies of the statement text.
    util::SecretBytes literal = raw_key_literal(key);
    int rc = sqlite3_key_v2(db.handle(), "main", literal.data(), static_cast<int>(literal.size()));
    if (rc != SQLITE_OK) {
      std::string message = std::string("key: ") + sqlite3_errmsg(db.handle());
      db = Db();
      throw AppError::database(message);
    }
  }

  try {
    Stmt proof = db.prepare("SELECT count(*) FROM sqlite_master");
    proof.step();
  } catch (const Error& e) {
    if (e.code() == SQLITE_NOTADB) throw not_a_database();
    throw AppError::database(e.what(), e.disk_full());
  }
  try {
    // SQLCipher decrypts a page on every read that misses the page cache, and its default
    // cache (2 MB) is smaller than the pages one archive list touches: give the connection room
    // for the working set of a large practice. Pages are only taken as they are read.
    db.exec("PRAGMA foreign_keys = ON; PRAGMA cache_size = -32768;");
  } catch (const Error& e) {
    throw AppError::database(e.what(), e.disk_full());
  }
  return db;
}

}  // namespace

Db open_with_raw_key(const std::filesystem::path& path, std::span<const std::uint8_t, 32> key) {
  const std::string& text = path.native();
  check_path(text);
  // A new database file is made private before SQLite writes anything into it; SQLite gives its
  // journal files the same mode.
  int fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return key_and_prove(path, kOpenFlags, key, [] { return AppError::invalid_password(); });
}

Db open_existing_with_raw_key(const std::filesystem::path& path, std::span<const std::uint8_t, 32> key) {
  const std::string& text = path.native();
  check_path(text);
  // An empty file would be taken by SQLite as a new database and filled: only setup makes one.
  // Not a regular file (a FIFO, a device) counts as missing, and is never opened.
  struct stat info {};
  if (::stat(text.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    throw AppError::database(std::string(kMissingText));
  }
  return key_and_prove(path, kOpenFlags & ~SQLITE_OPEN_CREATE, key,
                       [] { return AppError::database(std::string(kDamagedText)); });
}

std::string quick_check(Db& db) {
  try {
    Stmt stmt = db.prepare("PRAGMA quick_check");
    if (!stmt.step()) throw AppError::database("quick_check gave no row");
    return stmt.column_text(0);
  } catch (const Error& e) {
    throw AppError::database(e.what(), e.disk_full());
  }
}

std::uint32_t read_schema_version(Db& db) {
  try {
    Stmt stmt = db.prepare("PRAGMA user_version");
    if (!stmt.step()) throw AppError::database("user_version gave no row");
    const std::int64_t v = stmt.column_int64(0);
    if (v < 0 || v > 0xffffffffLL) {
      throw AppError::database("user_version out of range: " + std::to_string(v));
    }
    return static_cast<std::uint32_t>(v);
  } catch (const Error& e) {
    throw AppError::database(e.what(), e.disk_full());
  }
}

}  // namespace pendrel::db
