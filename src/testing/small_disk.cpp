/*
 * Mounts a tmpfs of a fixed size and controls its free space through one filler file. The
 * constructor records whether the mount succeeded, and the destructor unmounts only then. Filling
 * appends to the filler until ENOSPC; freeing deletes it, so the two can alternate.
 */
#include "testing/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace pendrel::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFiller = ".filler";

}  // namespace

SmallDisk::SmallDisk(const fs::path& at, std::size_t bytes) : at_(at) {
  std::error_code ec;
  fs::create_directories(at, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  mounted_ = ::mount("pendrel-small-disk", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!mounted_) why_not_ = std::string("no tmpfs mounts here: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // Detaches the folder even while files on it are open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill(std::size_t leave_free) {
  const fs::path filler = at_ / kFiller;
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ENOSPC;
  const std::vector<char> block(64 * 1024, 'f');
  bool full = false;
  // Whole blocks first, then single bytes, so that not even a byte is left.
  for (std::size_t size : {block.size(), std::size_t{1}}) {
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), size);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      // A short write goes round again; a pass that ends on anything but ENOSPC counts as not
      // full.
      full = n < 0 && errno == ENOSPC;
      break;
    }
  }
  if (full && leave_free > 0) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // With 1000000 bytes written and 4096 to leave, 995904 are kept; asking for the whole size or
    // more empties the filler.
    const off_t kept = size > static_cast<off_t>(leave_free) ? size - static_cast<off_t>(leave_free) : 0;
    full = ::ftruncate(fd, kept) == 0;
  }
  ::close(fd);
  return full;
}

void SmallDisk::free_up() {
  std::error_code ignored;
  fs::remove(at_ / kFiller, ignored);
}

}  // namespace pendrel::testing
