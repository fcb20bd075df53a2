#include "core/util/data_folder_target.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "core/util/app_error.h"

namespace pendrel::util {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

struct DataFolder {
  fs::path path;                    // resolved
  std::optional<Identity> identity; // none while it does not exist
};

// The path with its folder resolved and its last name as it stands: what a write that
// replaces the name (renames over it) reaches, a link there included.
fs::path named(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return resolved_path(path);
  return resolved_path(path.parent_path()) / name;
}

bool inside(const fs::path& path, const DataFolder& data) {
  const fs::path real = named(path);
  if (lies_within(real, data.path)) return true;
  if (!data.identity) return false;
  // The data folder under another name that no link explains (a bind mount): each existing
  // folder on the way up is compared with it by identity.
  for (fs::path at = real;; at = at.parent_path()) {
    if (identity_of(at) == data.identity) return true;
    if (at == at.parent_path()) return false;
  }
}

// Whether the existing file `target` is also one of the data folder's files under another
// name. Only a file with more than one name on the data folder's device can be, so the data
// folder is read only then.
bool is_hard_link_into(const fs::path& target, const DataFolder& data) {
  struct stat info {};
  if (!data.identity || ::stat(target.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) || info.st_nlink < 2 || info.st_dev != data.identity->dev) return false;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data.path, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_dev == info.st_dev &&
        entry.st_ino == info.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path real = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : real;
}

bool lies_within(const fs::path& path, const fs::path& folder) {
  auto at = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
    if (part->empty() && std::next(part) == folder.end()) break;  // a trailing separator
    if (at == path.end() || *at != *part) return false;
  }
  return true;
}

bool is_data_folder_target(const fs::path& target, const fs::path& data_dir) {
  DataFolder data{resolved_path(data_dir), identity_of(data_dir)};
  // The target as named, then each link it is, on the way to a name that is no link.
  std::error_code ec;
  fs::path at = fs::absolute(target, ec);
  if (ec) at = target;
  for (int links = 0; links <= kMaxLinks; ++links) {
    if (inside(at, data)) return true;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
    const fs::path link = fs::read_symlink(at, ec);
    if (ec) break;
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  return is_hard_link_into(target, data);
}

void refuse_data_folder_target(const fs::path& target, const fs::path& data_dir) {
  if (is_data_folder_target(target, data_dir)) throw AppError::validation("cannot save inside the data folder");
}

}  // namespace pendrel::util
