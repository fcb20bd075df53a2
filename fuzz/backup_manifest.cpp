// manifest.json of a backup archive: the reader refuses with std::invalid_argument only, and a
// manifest it reads is written and read back the same.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/backup/archive_format.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  backup::Manifest manifest;
  try {
    manifest = backup::manifest_from_json(fuzz::text(data, size));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  (void)backup::backup_summary_to_json(backup::backup_summary_from_manifest(manifest));
  std::string written;
  try {
    written = backup::write_backup_manifest(manifest);
  } catch (const AppError&) {
    return 0;  // a text that is not UTF-8
  }
  FUZZ_CHECK(backup::manifest_from_json(written) == manifest);
  return 0;
}
