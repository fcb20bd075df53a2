// Test helper (header only, used by the vault's and the media server's tests): a data folder
// with a real encrypted database at the latest schema, files stored with vault_put_file and
// their attachment rows inserted the way the importing code records them.
#pragma once

#include <sodium.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "core/db/db.h"
#include "core/db/keyed.h"
#include "core/db/schema.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/vault/attachment_blob.h"
#include "core/vault/put_file.h"
#include "core/vault/scheme.h"
#include "core/vault/sealed_file.h"
#include "testing/temp_dir.h"

namespace pendrel::vault::testing {

class TestStore {
 public:
  TestStore() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    randombytes_buf(key_.data(), key_.size());
    db_ = db::open_with_raw_key(dir_.path() / "pendrel.db", key_);
    db_.exec("PRAGMA foreign_keys = OFF");  // rows of archive and session are not the point here
    db_.exec("PRAGMA synchronous = OFF");
    db::Tx tx(db_);
    for (const db::Migration& m : db::migrations()) db_.exec(m.sql);
    tx.commit();
  }

  const std::filesystem::path& data_dir() const { return dir_.path(); }
  std::filesystem::path vault_dir() const { return dir_.path() / std::string(kVaultFolderName); }
  std::span<const std::uint8_t, 32> key() const { return key_; }
  db::Db& db() { return db_; }

  // Writes `bytes` to a file named `name` outside the vault and stores it; answers the new
  // attachment id.
  std::string add(const std::string& name, const std::string& bytes) {
    const auto source_dir = dir_.path() / "sources";
    std::filesystem::create_directories(source_dir);
    const auto source = source_dir / name;
    pendrel::testing::write_file(source, bytes);
    return add_file(source);
  }

  std::string add_file(const std::filesystem::path& source) {
    StoredFile stored = vault_put_file(vault_dir(), source);
    const std::string id = util::new_id();
    insert_row(id, stored.name, stored.mime, static_cast<std::int64_t>(stored.size), stored.blake3, stored.blob,
               new_wrapped_file_key(std::span<const std::uint8_t, 32>(stored.key.data(), 32), key_),
               std::string(attachment_kind_text(stored.kind)));
    return id;
  }

  void insert_row(const std::string& id, const std::string& filename, const std::string& mime, std::int64_t size,
                  const std::string& blake3, const std::string& blob, const std::string& wrapped_key,
                  const std::string& kind = "other") {
    db_.prepare(
           "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, blake3, "
           "blob, wrapped_key, created_at, updated_at, deleted_at) "
           "VALUES (?1, 'archive-1', NULL, 'session-1', ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
           "'2026-01-05T10:00:00Z', '2026-01-05T10:00:00Z', NULL)")
        .bind_all(id, kind, filename, mime, size, blake3, blob, wrapped_key)
        .run();
  }

  std::string column(const std::string& id, const std::string& name) {
    db::Stmt stmt = db_.prepare("SELECT " + name + " FROM attachment WHERE id = ?1");  // test-owned names
    stmt.bind(1, id);
    stmt.step();
    return stmt.column_text(0);
  }

  std::filesystem::path blob_path(const std::string& id) { return vault_blob_path(vault_dir(), column(id, "blob")); }

  // The lookup a transport is given: the state lock around the query only, locked -> error.
  BlobLookup lookup() {
    return [this](std::string_view id) {
      std::lock_guard<std::mutex> guard(mutex_);
      if (locked_) throw AppError::locked();
      return lookup_attachment_blob(db_, key_, vault_dir(), id);
    };
  }
  void set_locked(bool locked) {
    std::lock_guard<std::mutex> guard(mutex_);
    locked_ = locked;
  }

 private:
  pendrel::testing::TempDir dir_;
  std::array<std::uint8_t, 32> key_{};
  db::Db db_;
  std::mutex mutex_;
  bool locked_ = false;
};

// Damages segment `segment` of the sealed file at `blob`: one byte inside it is inverted, so that
// the stored bytes always change (setting a fixed value would leave 1 file in 256 as it was).
inline void damage_segment(const std::filesystem::path& blob, std::uint64_t segment) {
  std::fstream f(blob, std::ios::in | std::ios::out | std::ios::binary);
  const auto at = static_cast<std::streamoff>(kHeaderSize + segment * kSealedSegmentSize + 10);
  f.seekg(at);
  const char was = static_cast<char>(f.get());
  f.seekp(at);
  f.put(static_cast<char>(~was));
}

}  // namespace pendrel::vault::testing
