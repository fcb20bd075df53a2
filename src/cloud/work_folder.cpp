/*
 * Makes a directory, parents included, through the error-code call, so that a failure leaves as an
 * AppError that marks a full disk.
 */
#include "cloud/work_folder.h"

#include <system_error>

#include "core/util/app_error.h"

namespace pendrel::cloud {

namespace fs = std::filesystem;

void create_work_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw AppError::io("cannot create the cloud work folder: " + ec.message(), is_disk_full_errno(ec.value()));
}

}  // namespace pendrel::cloud
