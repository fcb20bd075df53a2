// How the switch survives a crash.
//
// A data folder opens when its keys.json unwraps the key of the pendrel.db beside it. Those are
// two files, and no sequence of renames replaces two files at one instant: whatever the order,
// some moment holds a new database beside an old key file, or one of them missing, and a
// folder without keys.json beside its database even looks as if it had never been set up. So
// the switch is written down before it starts, and finished by whoever finds it unfinished:
//
//   1. Everything that can fail for a reason of the backup is done first, in the staging
//      folder: extraction with its digests, the key file opened with the password, quick_check,
//      the schema version, device.json's new content. Each staged file is flushed to disk.
//   2. The application is locked (the live connection closed), the "previous-…" folder is
//      created, and the journal "restore-journal.json" is written through a flushed temporary
//      file: it names the staging and previous folders and the identity (device and inode) of
//      every staged item. From this moment the restore is decided.
//   3. Item by item, in the fixed order (the old database's rollback journal, pendrel.db,
//      keys.json, config.json, vault), the staged item is exchanged atomically with the
//      current one (renameat2 RENAME_EXCHANGE; where the file system cannot exchange, the
//      current item is moved aside first), then the old one, now in the staging folder, is
//      moved into the previous folder. An item the backup lacks is only moved aside.
//   4. The prepared device.json replaces the current one (one rename).
//   5. The journal is removed; the staging folder is removed.
//
// Every step of 3 and 4 is decided from what lies on disk and the recorded identities, so
// running the switch again from any point finishes it (finish_interrupted_restore, at every
// start). A crash before the journal exists leaves the old data untouched; a crash after it
// leaves a switch that the next start completes before anything opens the folder. A failure
// that the process survives undoes the switch in reverse order with the same rules, and only
// then answers the error.
#include "core/backup_jobs/restore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/backup/archive_format.h"
#include "core/backup/db_copy.h"
#include "core/backup/reader.h"
#include "core/backup_jobs/snapshot.h"
#include "core/db/keyed.h"
#include "core/db/schema.h"
#include "core/device/device.h"
#include "core/keys/key_file.h"
#include "core/keys/status.h"
#include "core/util/app_error.h"
#include "core/util/data_folder_target.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/scope_exit.h"
#include "core/util/hash.h"
#include "core/util/test_probe.h"
#include "core/vault/file_io.h"
#include "core/util/json_null.h"

namespace pendrel::backup {

namespace fs = std::filesystem;

namespace {

util::TestProbe probe;

// The data items in the order of the switch. The rollback journal of the old database travels
// with it: beside a new database it would be played back into it.
constexpr std::string_view kItems[] = {"pendrel.db-journal", "pendrel.db", "keys.json", "config.json", "vault"};
constexpr std::string_view kDeviceFile = "device.json";

bool known_item(std::string_view name) {
  for (std::string_view item : kItems) {
    if (item == name) return true;
  }
  return false;
}

using Identity = util::FileIdentity;

// The items themselves, never what a link among them points to.
std::optional<Identity> identity_of(const fs::path& path) { return util::identity_of(path, util::LastLink::Taken); }

bool present(const fs::path& path) { return identity_of(path).has_value(); }

[[noreturn]] void fail_io(const std::string& what, const fs::path& path, int err) {
  throw AppError::io_errno(what + " " + path.string(), err);
}

// Moves `from` to `to`, never replacing anything at `to`.
void move_no_replace(const fs::path& from, const fs::path& to) {
  // Never under two names: each step is decided by what lies under each name.
  if (util::rename_without_replacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), false) == 0) return;
  fail_io("rename", errno == EEXIST ? to : from, errno);
}

// Swaps two entries at one instant; false when the file system cannot.
bool exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return false;
  fail_io("exchange", a, errno);
}

struct Journal {
  std::string staging;                   // folder names inside the data folder
  std::optional<std::string> previous;
  std::vector<std::pair<std::string, Identity>> incoming;  // staged items and their identities
  bool device = false;                   // a prepared device.json waits in the staging folder

  std::optional<Identity> incoming_identity(std::string_view name) const {
    for (const auto& [item, id] : incoming) {
      if (item == name) return id;
    }
    return std::nullopt;
  }
};

std::string journal_text(const Journal& journal) {
  nlohmann::ordered_json out;
  out["staging"] = journal.staging;
  out["previous"] = util::json_or_null(journal.previous);
  out["incoming"] = nlohmann::ordered_json::array();
  for (const auto& [name, id] : journal.incoming) {
    out["incoming"].push_back({{"name", name}, {"dev", id.dev}, {"ino", id.ino}});
  }
  out["device"] = journal.device;
  return out.dump(2);
}

bool plain_name_with_prefix(const std::string& name, std::string_view prefix) {
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.find('/') == std::string::npos && name != "." && name != "..";
}

// The journal as written, refused unless every name has its exact expected form: the file
// lies in the data folder and names paths.
Journal read_journal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const nlohmann::json value = nlohmann::json::parse(text);
  Journal journal;
  journal.staging = value.at("staging").get<std::string>();
  if (!plain_name_with_prefix(journal.staging, "restore-staging-")) throw std::runtime_error("bad staging name");
  if (!value.at("previous").is_null()) {
    journal.previous = value.at("previous").get<std::string>();
    if (!plain_name_with_prefix(*journal.previous, "previous-")) throw std::runtime_error("bad previous name");
  }
  for (const auto& item : value.at("incoming")) {
    const std::string name = item.at("name").get<std::string>();
    if (!known_item(name)) throw std::runtime_error("bad item name");
    journal.incoming.emplace_back(name, Identity{item.at("dev").get<std::uint64_t>(), item.at("ino").get<std::uint64_t>()});
  }
  journal.device = value.at("device").get<bool>();
  return journal;
}

// Brings one item to its switched state. Safe to run again from any point.
void switch_item(const fs::path& data_dir, const Journal& journal, std::string_view name) {
  const fs::path current = data_dir / name;
  const fs::path staged = data_dir / journal.staging / name;
  const std::optional<fs::path> aside =
      journal.previous ? std::optional<fs::path>(data_dir / *journal.previous / name) : std::nullopt;
  const std::optional<Identity> incoming = journal.incoming_identity(name);

  if (!incoming) {
    // The backup lacks it: the current one only moves aside.
    if (present(current)) {
      if (!aside) throw AppError::io("no folder for the previous data");
      move_no_replace(current, *aside);
      probe();
    }
    return;
  }
  if (identity_of(current) != incoming) {
    if (identity_of(staged) != incoming) throw AppError::io("staged item lost: " + std::string(name));
    if (present(current)) {
      if (!aside) throw AppError::io("no folder for the previous data");
      if (!exchange(current, staged)) {
        move_no_replace(current, *aside);
        probe();
        move_no_replace(staged, current);
      }
    } else {
      move_no_replace(staged, current);
    }
    probe();
  }
  // Now in place; what the staging folder still holds under the name is the old item.
  if (present(staged)) {
    if (!aside) throw AppError::io("no folder for the previous data");
    move_no_replace(staged, *aside);
    probe();
  }
}

// The inverse of switch_item.
void unswitch_item(const fs::path& data_dir, const Journal& journal, std::string_view name) {
  const fs::path current = data_dir / name;
  const fs::path staged = data_dir / journal.staging / name;
  const std::optional<fs::path> aside =
      journal.previous ? std::optional<fs::path>(data_dir / *journal.previous / name) : std::nullopt;
  const std::optional<Identity> incoming = journal.incoming_identity(name);

  if (incoming && identity_of(current) == incoming) {
    if (present(staged)) {
      // The old item waits in the staging folder: swap back.
      if (!exchange(current, staged)) {
        const fs::path hold = data_dir / journal.staging / (std::string(name) + ".old");
        move_no_replace(staged, hold);
        move_no_replace(current, staged);
        move_no_replace(hold, current);
      }
      return;
    }
    move_no_replace(current, staged);
  }
  if (aside && present(*aside) && !present(current)) move_no_replace(*aside, current);
}

void switch_all(const fs::path& data_dir, const Journal& journal) {
  for (std::string_view name : kItems) switch_item(data_dir, journal, name);
  vault::detail::sync_dir_best_effort(data_dir);
  if (journal.device) {
    const fs::path prepared = data_dir / journal.staging / kDeviceFile;
    if (present(prepared)) {
      probe();
      if (::rename(prepared.c_str(), (data_dir / kDeviceFile).c_str()) != 0) {
        // The data is in place and stays: a device file that cannot take its new sync position
        // is reset so that the next sync pulls everything again.
        try {
          device::update_device_after_restore(data_dir, std::nullopt);
        } catch (const AppError&) {
        }
      }
      vault::detail::sync_dir_best_effort(data_dir);
    }
  }
}

void unswitch_all(const fs::path& data_dir, const Journal& journal) {
  for (auto it = std::rbegin(kItems); it != std::rend(kItems); ++it) unswitch_item(data_dir, journal, *it);
  vault::detail::sync_dir_best_effort(data_dir);
}

void remove_journal(const fs::path& data_dir) {
  const fs::path path = data_dir / kRestoreJournal;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_io("remove", path, errno);
  vault::detail::sync_dir_best_effort(data_dir);
}

// Written data is handed to the disk every this many bytes, so that writing overlaps reading
// and hashing instead of waiting for the final flush.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// Streams one listed entry into `target`, hashing it; stops as soon as the entry runs past its
// listed size. The file is closed but not yet flushed: flush_staged does that for all of them.
void extract_entry(ZipReader& zip, const Entry& entry, const fs::path& target) {
  std::optional<ZipReader::Stream> stream = zip.open_listed(entry.path);
  if (!stream) throw AppError::validation("backup is incomplete");
  vault::detail::UniqueFd out = vault::detail::open_file(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::uint8_t> buffer = stream->buffer();
  util::Blake3 hasher;
  std::uint64_t total = 0;
  std::uint64_t written_back = 0;
  for (;;) {
    const std::size_t n = stream->read(buffer);
    if (n == 0) break;
    total += n;
    if (total > entry.size) throw AppError::validation("backup is damaged");
    hasher.update(std::span<const std::uint8_t>(buffer.data(), n));
    vault::detail::write_all(out.get(), buffer.data(), n, target);
    if (total - written_back >= kWritebackStep) {
      ::sync_file_range(out.get(), static_cast<off_t>(written_back), static_cast<off_t>(total - written_back),
                        SYNC_FILE_RANGE_WRITE);
      written_back = total;
    }
  }
  out.close(target);
  if (total != entry.size || util::to_hex(hasher.finalize()) != entry.blake3) {
    throw AppError::validation("backup is damaged");
  }
}

// Flushes every extracted file to the disk, once all of them are written (their writeback
// started as they were written, so little is left to wait for).
void flush_staged(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    vault::detail::UniqueFd fd = vault::detail::open_file(file, O_RDONLY);
    vault::detail::sync_file(fd.get(), file);
    fd.close(file);
  }
}

}  // namespace

void set_restore_probe(std::function<void()> probe_fn) { probe.set(std::move(probe_fn)); }

void finish_interrupted_restore(const fs::path& data_dir) {
  const fs::path path = data_dir / kRestoreJournal;
  if (!present(path)) return;
  try {
    const Journal journal = read_journal(path);
    switch_all(data_dir, journal);
    remove_journal(data_dir);
    util::remove_all_quietly(data_dir / journal.staging);
  } catch (const std::exception& e) {
    std::cerr << "pendrel: an interrupted restore could not be finished: " << e.what() << "\n";
  }
}

void remove_stale_staging(const fs::path& data_dir) {
  std::error_code ec;
  if (!fs::is_directory(data_dir, ec)) return;
  // A journal that could not be followed still needs its staging folder.
  if (present(data_dir / kRestoreJournal)) return;
  // A journal that was being written when the process died: the restore never began.
  std::error_code ignored;
  fs::remove(util::tmp_sibling(data_dir / kRestoreJournal), ignored);
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("backup-staging-", 0) == 0 || name.rfind("restore-staging-", 0) == 0) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) util::remove_all_quietly(it->path());
    } else if (name.rfind("previous-", 0) == 0 && it->is_directory(ec) && !it->is_symlink(ec)) {
      // Made just before the journal, and empty when the journal never came to be (or the
      // switch was undone): removed only when empty.
      fs::remove(it->path(), ignored);
    }
  }
}

std::optional<fs::path> restore_backup_job(keys::KeyState& state, const fs::path& archive,
                                           std::string_view password, Cancelled cancelled) {
  auto stop_if_cancelled = [&] {
    if (cancelled && cancelled()) throw AppError::cancelled();
  };
  const fs::path& data_dir = state.data_dir;
  if (state.open_session_id) throw AppError::session_already_open();
  finish_interrupted_restore(data_dir);

  // The archive is read once: its structure is checked here, and each entry's size and digest
  // while it is extracted into the staging folder, so that nothing reaches the data folder
  // before every byte matched the manifest. A file changed since it was chosen is caught all
  // the same.
  std::optional<ZipReader> zip(std::in_place, archive, cancelled);
  const Manifest manifest = read_backup_manifest(*zip);
  probe();

  util::create_private_dir(data_dir);
  // Created exclusively: two restores in one second never share a folder.
  const fs::path staging = create_unique_dir(data_dir, "restore-staging-" + timestamp_for_file_name());
  // The staging folder goes when the job ends, unless a journal still needs it.
  bool keep_staging = false;
  const util::ScopeExit remove_staging([&] {
    if (!keep_staging) util::remove_all_quietly(staging);
  });

  {
    std::vector<fs::path> extracted;
    for (const Entry& entry : manifest.files) {
      // The reader refused any other name; only names of the allowed forms become paths.
      if (!is_allowed_backup_entry(entry.path)) throw AppError::validation("backup contains unexpected files");
      const fs::path target = staging / fs::path(entry.path);
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) throw AppError::io(ec.message() + ": " + target.parent_path().string(), is_disk_full_errno(ec.value()));
      extract_entry(*zip, entry, target);
      extracted.push_back(target);
      probe();
    }
    zip.reset();
    stop_if_cancelled();
    flush_staged(extracted);
  }
  vault::detail::sync_dir_best_effort(staging);
  if (present(staging / "vault")) {
    for (const fs::directory_entry& folder : fs::directory_iterator(staging / "vault")) {
      vault::detail::sync_dir_best_effort(folder.path());
    }
    vault::detail::sync_dir_best_effort(staging / "vault");
  }

  stop_if_cancelled();
  {
    const keys::KeyFile key_file = keys::read_key_file(staging / "keys.json");
    util::SecretBytes key = keys::unwrap_key_with_password(key_file, password);
    if (key.size() != 32) throw AppError::key_file("bad key length");
    // The key file's authenticated encryption has proved the password: a staged database the
    // key does not open is damaged or of other data, never a wrong password, and a missing or
    // empty one is never created here.
    db::Db staged =
        db::open_existing_with_raw_key(staging / "pendrel.db", std::span<const std::uint8_t, 32>(key.data(), 32));
    if (db::quick_check(staged) != "ok") throw AppError::validation("backup database is damaged");
    const std::uint32_t version = db::read_schema_version(staged);
    if (version > db::kLatestSchemaVersion) {
      throw AppError::database_newer_than_app(version, db::kLatestSchemaVersion);
    }
    staged.close();
  }  // the key buffer wipes itself here
  probe();

  Journal journal;
  journal.staging = staging.filename().string();
  if (std::optional<device::Device> device = device::read_device_file(data_dir)) {
    device->cloud.sync_cursor = manifest.sync_cursor.value_or(0);
    device->cloud.sync_full_pushed = manifest.sync_cursor.has_value();
    util::replace_via_tmp(staging / kDeviceFile, device::render_device(*device));
    journal.device = true;
  }
  for (std::string_view name : kItems) {
    if (std::optional<Identity> id = identity_of(staging / name)) journal.incoming.emplace_back(name, *id);
  }
  probe();
  stop_if_cancelled();

  // The point of no return: from here the application stays locked.
  keys::lock_data(state);
  bool any_current = false;
  for (std::string_view name : kItems) any_current = any_current || present(data_dir / name);
  std::optional<fs::path> previous;
  if (any_current) {
    previous = create_unique_dir(data_dir, "previous-" + timestamp_for_file_name());
    journal.previous = previous->filename().string();
  }
  util::replace_via_tmp(data_dir / kRestoreJournal, journal_text(journal));
  keep_staging = true;

  try {
    probe();
    switch_all(data_dir, journal);
  } catch (...) {
    try {
      unswitch_all(data_dir, journal);
      remove_journal(data_dir);
      keep_staging = false;
      if (previous) {
        std::error_code ignored;
        fs::remove(*previous, ignored);  // only when empty again
      }
    } catch (const std::exception& e) {
      // The journal stays: the next start finishes the restore instead.
      std::cerr << "pendrel: a failed restore could not be undone: " << e.what() << "\n";
    }
    throw;
  }
  // Every item is in place: the restore has succeeded. A journal that cannot be removed is
  // harmless (the next start finds nothing left to switch and removes it).
  try {
    remove_journal(data_dir);
    keep_staging = false;
  } catch (const AppError& e) {
    std::cerr << "pendrel: " << e.what() << "\n";
  }

  // The vault came from the backup, without the data folder's mark.
  try {
    util::mark_data_folder(data_dir);
  } catch (const AppError& e) {
    std::cerr << "pendrel: " << e.what() << "\n";
  }

  // A backup fetched into the cloud work folder is not needed any more.
  if (util::lies_within(util::resolved_path(archive), util::resolved_path(data_dir / "cloud"))) util::remove_all_quietly(data_dir / "cloud");
  return previous;
}

}  // namespace pendrel::backup
