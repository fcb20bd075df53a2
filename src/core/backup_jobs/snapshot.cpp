/*
 * Builds a backup in two stages joined by a BackupSnapshot. create_backup_snapshot fills a fresh
 * staging folder with copies of the database and the key and config files, lists them as pairs of
 * entry name and path, adds the allowed vault files, which are read where they lie, and gathers
 * the manifest's facts. write_backup_archive streams each listed path into the zip while hashing
 * and counting it, and writes the manifest last because it carries those hashes and sizes. The
 * listed paths depend on the snapshot staying alive, as its destructor removes the staging folder.
 */
#include "core/backup_jobs/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/backup/db_copy.h"
#include "core/backup/zip_writer.h"
#include "core/db/keyed.h"
#include "core/device/device.h"
#include "core/keys/profile.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/util/files.h"
#include "core/util/time_text.h"
#include "core/vault/attachment_blob.h"
#include "core/vault/file_io.h"

namespace pendrel::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 262144;

// Copies a file byte for byte into `target` (mode 0600), flushed to the device.
void copy_file_private(const fs::path& source, const fs::path& target) {
  vault::detail::UniqueFd in = vault::detail::open_file(source, O_RDONLY);
  // O_EXCL makes the open fail when the target already exists, so no existing file is overwritten.
  vault::detail::UniqueFd out = vault::detail::open_file(target, O_WRONLY | O_CREAT | O_EXCL, 0600);
  std::vector<std::uint8_t> buffer(kChunk);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any byte arrived; nothing is lost by reading again.
      if (errno == EINTR) continue;
      vault::detail::throw_io("read", source, errno);
    }
    if (n == 0) break;
    vault::detail::write_all(out.get(), buffer.data(), static_cast<std::size_t>(n), target);
  }
  vault::detail::sync_file(out.get(), target);
  out.close(target);
}

// Looks at the name itself without following a symlink, so a link whose target is gone still
// counts as present.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A name that is not valid UTF-8 becomes empty, which leaves an empty part in the entry name built
// from it, as in "vault//x".
std::string lossy(const fs::path& name) {
  std::string text = name.string();
  return util::is_valid_utf8(text) ? text : std::string();  // an invalid name is never allowed
}

}  // namespace

fs::path create_unique_dir(const fs::path& parent, const std::string& base) {
  util::create_private_dir(parent);
  for (unsigned counter = 0;; ++counter) {
    // Tries "x", then "x-1", "x-2" and so on. mkdir itself is the existence test, so no other
    // process can take the name between a check and the creation.
    fs::path dir = parent / (counter == 0 ? base : base + "-" + std::to_string(counter));
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    // Saved at once, because building the message below may change errno.
    const int err = errno;
    if (err != EEXIST) throw AppError::io(system_error_text(err) + ": " + dir.string(), is_disk_full_errno(err));
  }
}

BackupSnapshot::BackupSnapshot(BackupSnapshot&& other) noexcept
    : manifest(std::move(other.manifest)),
      staging(std::move(other.staging)),
      sources(std::move(other.sources)),
      vault_hold(std::move(other.vault_hold)) {
  // A moved-from path has an unspecified value; cleared, it keeps the other object's destructor
  // from removing the folder this one now owns.
  other.staging.clear();
}

BackupSnapshot& BackupSnapshot::operator=(BackupSnapshot&& other) noexcept {
  // Without this test a self-move would delete the snapshot's own staging folder.
  if (this != &other) {
    // The folder owned so far has to go before its path is overwritten, or nothing would remember
    // to remove it.
    if (!staging.empty()) util::remove_all_quietly(staging);
    manifest = std::move(other.manifest);
    staging = std::move(other.staging);
    sources = std::move(other.sources);
    vault_hold = std::move(other.vault_hold);
    other.staging.clear();
  }
  return *this;
}

BackupSnapshot::~BackupSnapshot() {
  // An empty path means there is nothing to remove: the snapshot was default-constructed or moved
  // from.
  if (!staging.empty()) util::remove_all_quietly(staging);
}

BackupSnapshot create_backup_snapshot(const SnapshotSource& source) {
  BackupSnapshot snapshot;
  // Created exclusively: two snapshots in one second never share (or remove) one folder. Owned
  // by the snapshot from here on, so a failure below removes it.
  snapshot.staging = create_unique_dir(source.data_dir, "backup-staging-" + timestamp_for_file_name());

  const fs::path copy = backup_database_copy(source.db, source.key, snapshot.staging, "snapshot");
  snapshot.sources.emplace_back("pendrel.db", copy);

  // keys.json and config.json are copied while the lock is held together with the database
  // copy: a password change or a restore after the lock is released cannot pair this database
  // with another key file.
  const fs::path keys_copy = snapshot.staging / "keys.json";
  copy_file_private(source.data_dir / "keys.json", keys_copy);
  snapshot.sources.emplace_back("keys.json", keys_copy);
  // config.json is optional and simply left out when absent, while keys.json above is copied
  // unconditionally.
  if (present(source.data_dir / "config.json")) {
    const fs::path config_copy = snapshot.staging / "config.json";
    copy_file_private(source.data_dir / "config.json", config_copy);
    snapshot.sources.emplace_back("config.json", config_copy);
  }

  const fs::path vault_dir = source.data_dir / std::string(vault::kVaultFolderName);
  // Taken before the listing: an import that removes a listed file after it (its duplicate, or
  // all of a failed import's files) leaves the file in place until the archive has read it.
  snapshot.vault_hold = vault::RemovalHold(vault_dir);
  // Without a vault folder the archive just has no vault entries.
  if (present(vault_dir)) {
    try {
      for (const fs::directory_entry& folder : fs::directory_iterator(vault_dir)) {
        std::error_code ec;
        // Stray files directly in the vault folder, and entries whose type cannot be read, are
        // skipped.
        if (!folder.is_directory(ec) || ec) continue;
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
          const std::string name =
              "vault/" + lossy(folder.path().filename()) + "/" + lossy(file.path().filename());
          // Only the path is listed, not a copy, which is why vault_hold must live as long as the
          // list. A name that is not allowed is left out without an error.
          if (is_allowed_backup_entry(name)) snapshot.sources.emplace_back(name, file.path());
        }
      }
    } catch (const fs::filesystem_error& e) {
      // The directory iterators above throw the standard library's exception; callers are promised
      // AppError.
      throw AppError::io(e.what(), is_disk_full_errno(e.code().value()));
    }
  }

  {
    // Counts rows not marked deleted, not the files listed above, so the two numbers can differ.
    db::Stmt count = source.db.prepare("SELECT count(*) FROM attachment WHERE deleted_at IS NULL");
    if (!count.step()) throw AppError::database("no count");
    snapshot.manifest.attachments = count.column_int64(0);
  }
  snapshot.manifest.format = std::string(kBackupFormat);
  snapshot.manifest.version = kBackupFormatVersion;
  snapshot.manifest.app_version = std::string(source.app_version);
  snapshot.manifest.schema_version = db::read_schema_version(source.db);
  snapshot.manifest.created_at = util::now_rfc3339();
  snapshot.manifest.firm_name = keys::read_profile(source.db).firm_name;
  if (std::optional<device::Device> device = device::read_device_file(source.data_dir)) {
    // The cursor is recorded only when sync is on and a full push has completed; otherwise the
    // manifest keeps its default.
    if (device->cloud.sync && device->cloud.sync_full_pushed) {
      snapshot.manifest.sync_cursor = device->cloud.sync_cursor;
    }
  }
  return snapshot;
}

BackupSummary write_backup_archive(BackupSnapshot snapshot, const fs::path& destination, std::stop_token stop,
                                   int folder_fd) {
  const auto heed_stop = [&stop] {
    if (stop.stop_requested()) throw AppError::cancelled();
  };
  // A copy of its own, because the loop below appends a files entry for each source.
  Manifest manifest = snapshot.manifest;
  StoredZipWriter zip(StoredZipWriter::Replacing{destination, folder_fd});
  std::vector<std::uint8_t> buffer(kChunk);
  for (const auto& [name, path] : snapshot.sources) {
    zip.start_entry(name);
    vault::detail::UniqueFd in = vault::detail::open_file(path, O_RDONLY);
    util::Blake3 hasher;
    std::uint64_t size = 0;
    for (;;) {
      // Checked before each read, so even an empty file gives one chance to cancel.
      heed_stop();
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        vault::detail::throw_io("read", path, errno);
      }
      if (n == 0) break;
      const std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(n));
      // The hash, the archive and the size are fed from the same chunk, so the manifest describes
      // the bytes archived even if the file changes meanwhile.
      hasher.update(chunk);
      zip.write(chunk);
      size += chunk.size();
    }
    manifest.files.push_back(Entry{name, size, util::to_hex(hasher.finalize())});
  }
  zip.start_entry(std::string(kManifestEntry));
  // The text is made before its own bytes are written, so the manifest has no files entry for
  // itself.
  const std::string text = write_backup_manifest(manifest);
  zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  heed_stop();
  zip.finish();
  return backup_summary_from_manifest(manifest);
}

}  // namespace pendrel::backup
