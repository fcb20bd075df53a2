/*
 * Holds a folder open by descriptor and reaches it through the /proc path of that descriptor, so
 * the check in the constructor and later uses concern the same folder even if its name changes
 * hands.
 */
#include "core/util/chosen_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/util/app_error.h"
#include "core/util/data_folder_target.h"
#include "core/util/files.h"
#include "core/util/scope_exit.h"

namespace pendrel::util {

namespace fs = std::filesystem;

ChosenFolder::ChosenFolder(const fs::path& path, const Check& check) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw_io("cannot open folder", path, errno);
  // A constructor that throws never gets its destructor run, so the descriptor needs this guard
  // while check() or fs::absolute can still fail.
  OnFailure close_folder([this] { ::close(fd_); });
  // What was opened is checked.
  check(reached());
  opened_ = fs::absolute(path);
}

ChosenFolder::~ChosenFolder() { ::close(fd_); }

fs::path ChosenFolder::path() const {
  // What the system calls the folder, wherever it was moved since.
  std::error_code ec;
  fs::path now = fs::read_symlink(reached(), ec);
  return !ec && now.is_absolute() ? now : opened_;
}

fs::path ChosenFolder::reached() const { return proc_path_of(fd_); }

namespace {

// A bare name such as "a.pdf" has an empty parent, which open() would reject.
fs::path folder_of_chosen_file(const fs::path& target) {
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

}  // namespace

// The base is built before name_, so the lambda takes the name from `target`.
ChosenFileFolder::ChosenFileFolder(const fs::path& target, const fs::path& data_dir)
    : ChosenFolder(folder_of_chosen_file(target),
                   [&](const fs::path& opened) { refuse_data_folder_target(opened / target.filename(), data_dir); }),
      name_(target.filename()) {}

}  // namespace pendrel::util
