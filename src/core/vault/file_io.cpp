/*
 * Wraps POSIX descriptor calls so that failures surface as exceptions carrying the path, except in
 * the folder sync and the writeback hints, which ignore them. BufferedWriter gathers small pieces
 * in memory, and its bytes reach the file through write_through(), which also advances the
 * counters that decide when writeback is requested. Nothing flushes the buffer implicitly here, so
 * a caller ends with flush() before syncing or closing the descriptor.
 */
#include "core/vault/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "core/util/app_error.h"
#include "core/util/files.h"

namespace pendrel::vault::detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

void UniqueFd::close(const std::filesystem::path& path) {
  // Ownership is given up before closing, so a throw below cannot lead the destructor to close the
  // same number again.
  int fd = release();
  // EINTR is not retried: Linux has already freed the descriptor by then, and its number may
  // belong to another open.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw_io("cannot close", path, errno);
}

void throw_io(const std::string& what, const std::filesystem::path& path, int err) {
  util::throw_io(what, path, err);
}

UniqueFd open_file(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_io((flags & (O_WRONLY | O_RDWR)) ? "cannot create" : "cannot open", path, errno);
  return UniqueFd(fd);
}

void write_all(int fd, const std::uint8_t* data, std::size_t size, const std::filesystem::path& path) {
  util::write_all(fd, std::string_view(reinterpret_cast<const char*>(data), size), path);
}

bool pread_exact(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset,
                 const std::filesystem::path& path) {
  while (size > 0) {
    ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_io("cannot read", path, errno);
    }
    // End of file before `size` bytes; the front of `data` may already have been overwritten.
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

void sync_file(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) throw_io("cannot flush", path, errno);
}

void sync_dir_best_effort(const std::filesystem::path& dir) {
  // An empty path, as parent_path() gives for a bare file name, means the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void BufferedWriter::write(std::span<const std::uint8_t> bytes) {
  // With 8000 bytes used, a piece of 192 still fits and stays buffered; one of 193 goes on to the
  // cases below.
  if (bytes.size() <= buffer_.size() - used_) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return;
  }
  if (bytes.size() >= buffer_.size()) {
    write_through(bytes.data(), bytes.size());
    return;
  }
  // The piece is smaller than the whole buffer, so it fits once the older bytes are out, and file
  // order is kept.
  flush();
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

void BufferedWriter::flush() {
  if (used_ == 0) return;
  write_through(nullptr, 0);
}

void BufferedWriter::start_writeback_of_rest() {
  if (written_ == writeback_started_) return;
  ::sync_file_range(fd_, static_cast<off_t>(writeback_started_), static_cast<off_t>(written_ - writeback_started_),
                    SYNC_FILE_RANGE_WRITE);
  writeback_started_ = written_;
}

void BufferedWriter::write_through(const std::uint8_t* data, std::size_t size) {
  // The buffered bytes and the piece in one call: a sealed file's header goes out with its
  // first segment.
  iovec parts[2] = {{buffer_.data(), used_}, {const_cast<std::uint8_t*>(data), size}};
  std::span<iovec> left(parts);
  if (used_ == 0) left = left.subspan(1);
  while (!left.empty()) {
    const ssize_t n = ::writev(fd_, left.data(), static_cast<int>(left.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_io("cannot write", path_, errno);
    }
    auto done = static_cast<std::size_t>(n);
    // A short write can end inside either part: with parts of 100 and 9000 bytes and 4100 written,
    // the first is dropped and the second resumes 4000 bytes in. An empty part is dropped here
    // too, which lets flush() pass none.
    while (!left.empty() && done >= left.front().iov_len) {
      done -= left.front().iov_len;
      left = left.subspan(1);
    }
    if (!left.empty()) {
      left.front().iov_base = static_cast<std::uint8_t*>(left.front().iov_base) + done;
      left.front().iov_len -= done;
    }
  }
  written_ += used_ + size;
  used_ = 0;
  // Checked only after a whole write, so one request may cover more than a step.
  if (writeback_step_ != 0 && written_ - writeback_started_ >= writeback_step_) {
    ::sync_file_range(fd_, static_cast<off_t>(writeback_started_), static_cast<off_t>(written_ - writeback_started_),
                      SYNC_FILE_RANGE_WRITE);
    writeback_started_ = written_;
  }
}

}  // namespace pendrel::vault::detail
