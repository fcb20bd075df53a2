/*
 * Decides which attachment files are still to be fetched and moves a fetched one into the vault.
 * Both work from the names in sync_blob_wanted, and each path is built only from a name that
 * passed is_blob_name. A name leaves the table when its file is in place or when it could never
 * name one.
 */
#include "core/sync/blobs.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/vault/sealed_file.h"

namespace pendrel::sync {

namespace fs = std::filesystem;

namespace {

// The list of names still to fetch, ascending.
constexpr const char* kWantedSql = "SELECT blob FROM sync_blob_wanted ORDER BY blob";
// ?1 the blob name.
constexpr const char* kForgetSql = "DELETE FROM sync_blob_wanted WHERE blob = ?1";
// ?1 the blob name. Any row naming the file carries a key that opens it.
constexpr const char* kWrappedKeySql = "SELECT wrapped_key FROM attachment WHERE blob = ?1 LIMIT 1";

void forget(db::Db& db, std::string_view name) { db.prepare(kForgetSql).bind(1, name).step(); }

}  // namespace

bool is_blob_name(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) { return util::hex_value(c) >= 0; });
}

fs::path checked_vault_blob_path(const fs::path& data_dir, std::string_view name) {
  if (!is_blob_name(name)) throw AppError::validation("invalid file name");
  return vault::vault_blob_path(data_dir / "vault", name);
}

std::vector<std::string> missing_wanted_blobs(db::Db& db, const fs::path& data_dir) {
  std::vector<std::string> wanted;
  {
    // The names are collected and the statement ended before the loop below deletes from the same
    // table.
    auto stmt = db.prepare(kWantedSql);
    while (stmt.step()) wanted.push_back(stmt.column_text(0));
  }
  std::vector<std::string> missing;
  for (auto& name : wanted) {
    std::error_code ec;
    // The form is tested first because the path function throws on a bad name. If the lookup
    // itself fails, exists answers false and the name stays wanted.
    if (is_blob_name(name) && !fs::exists(checked_vault_blob_path(data_dir, name), ec)) {
      missing.push_back(std::move(name));
    } else {
      forget(db, name);
    }
  }
  return missing;
}

void admit_wanted_blob(db::Db& db, std::span<const std::uint8_t, 32> database_key, const fs::path& data_dir,
                       std::string_view name, const fs::path& downloaded) {
  const fs::path vault_path = checked_vault_blob_path(data_dir, name);
  std::optional<std::string> wrapped;
  {
    auto stmt = db.prepare(kWrappedKeySql);
    stmt.bind(1, name);
    if (stmt.step()) wrapped = stmt.column_text(0);
  }
  if (!wrapped) throw AppError::not_found("attachment");
  {
    // The block ends the file object before the move, as some platforms refuse to rename an open
    // file.
    auto file = vault::open_sealed_file(downloaded, vault::unwrap_file_key(*wrapped, database_key));
    vault::authenticate_sealed_file(file);
  }
  std::error_code ec;
  fs::create_directories(vault_path.parent_path(), ec);
  if (ec) throw AppError::io("cannot create the vault folder: " + ec.message(), is_disk_full_errno(ec.value()));
  fs::rename(downloaded, vault_path, ec);
  if (ec) throw AppError::io("cannot move the file into the vault: " + ec.message(), is_disk_full_errno(ec.value()));
  // Comes last, so a failure in an earlier step leaves the name wanted.
  forget(db, name);
}

}  // namespace pendrel::sync
