// A backup archive chosen for a restore: the ZIP directory (ZIP64 fields included), the
// manifest and the entries' sizes and digests, and when all of that holds, the staged restore
// into an empty data folder up to its own checks (key file, password, database).
#include <functional>

#include "core/backup/archive_format.h"
#include "core/backup/reader.h"
#include "core/backup_jobs/restore.h"
#include "core/db/db.h"
#include "core/keys/credential_store.h"
#include "core/keys/key_state.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto dir = fuzz::fresh_folder("backup_archive");
  const auto archive = dir / "fuzz.pendrel";
  fuzz::write_file(archive, fuzz::text(data, size));
  backup::Manifest manifest;
  try {
    manifest = backup::open_backup_archive(archive);
  } catch (const AppError&) {
    return 0;
  }
  FUZZ_CHECK(backup::manifest_from_json(backup::write_backup_manifest(manifest)) == manifest);

  const auto data_dir = dir / "data";
  std::filesystem::create_directories(data_dir);
  std::optional<keys::OpenDatabase> slot;
  std::optional<std::string> session;
  keys::MemoryCredentialStore::Backing backing;
  keys::MemoryCredentialStore credentials{backing, "fuzz"};
  keys::KdfParams kdf{8, 1, 1};
  std::function<util::TimePoint()> clock = [] { return std::chrono::system_clock::now(); };
  keys::KeyState state{data_dir, "1.1.1", slot, session, credentials, kdf, clock};
  try {
    (void)backup::restore_backup_job(state, archive, "fuzz password");
  } catch (const AppError&) {
  } catch (const db::Error&) {
  }
  return 0;
}
