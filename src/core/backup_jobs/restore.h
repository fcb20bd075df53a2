// Restoring a backup archive over the data folder. The archive is unpacked into a staging folder
// of its own, each entry checked against the manifest's size and digest as it is written (the
// archive is read once), and the backup's key file must open with the password and its
// database must pass its checks before anything of the current data is touched. Then the
// application is locked and the current database, key file, configuration and vault are moved
// into a "previous-…" folder (nothing is deleted) and the staged ones take their places.
//
// The switch is journalled so that no crash can leave a data folder that opens with neither
// the old nor the new password: see restore.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/backup/reader.h"
#include "core/keys/key_state.h"

namespace pendrel::backup {

inline constexpr std::string_view kRestoreJournal = "restore-journal.json";

// The restore job; the caller holds the application state's lock for the whole call. Answers
// the "previous-…" folder, or nullopt when the data folder held none of the data items.
// Refuses with session_already_open while a work session is open; passes on the reader's
// refusals; invalid_password (and the key file's errors) for a password that does not open
// the backup; validation "backup database is damaged" when its database fails quick_check;
// database_newer_than_app for a staged database of a newer schema; io for file failures. A
// failure before the application is locked leaves everything as it was; a failure while the
// items are being switched puts every item back before it answers, and the application stays
// locked. `cancelled` is asked while the archive is read and between the steps before the
// point of no return (AppError cancelled, everything as it was); once the application is
// locked for the switch it is no longer asked.
std::optional<std::filesystem::path> restore_backup_job(keys::KeyState& state,
                                                        const std::filesystem::path& archive,
                                                        std::string_view password, Cancelled cancelled = {});

// Completes a switch that the process did not live to finish (a journal is left in the data
// folder): every item ends up as the restore meant it. Run at start, before anything reads the
// data folder. Never throws: a journal it cannot read or follow stays where it is, and the
// failure is written to the standard error.
void finish_interrupted_restore(const std::filesystem::path& data_dir);

// Removes the staging folders ("backup-staging-…", "restore-staging-…") that a process which
// died mid-backup or mid-restore left in the data folder: they hold copies of the database and
// of keys.json. With them go a journal's temporary file that never became the journal and
// every empty "previous-…" folder. Run at start, after finish_interrupted_restore, while no
// job runs. Never throws.
void remove_stale_staging(const std::filesystem::path& data_dir);

// For tests of interrupted restores: called at each step of a restore with a running count.
void set_restore_probe(std::function<void()> probe);

}  // namespace pendrel::backup
