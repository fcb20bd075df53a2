// Small POSIX file helpers shared by the vault's writers and readers (not part of the vault's
// interface). Every failure throws AppError io with the OS error text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace pendrel::vault::detail {

// Owns a file descriptor; closes it (ignoring errors) unless close() was called.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports a failure (a deferred write error shows here on some systems).
  void close(const std::filesystem::path& path);

 private:
  int fd_ = -1;
};

[[noreturn]] void throw_io(const std::string& what, const std::filesystem::path& path, int err);

// open(2) with O_CLOEXEC added; throws io naming `what`.
UniqueFd open_file(const std::filesystem::path& path, int flags, unsigned mode = 0);

void write_all(int fd, const std::uint8_t* data, std::size_t size, const std::filesystem::path& path);
// Reads exactly `size` bytes at `offset`; false when the file ends first.
bool pread_exact(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset,
                 const std::filesystem::path& path);
void sync_file(int fd, const std::filesystem::path& path);
// Syncs a folder so that a rename inside it is durable; failures are ignored (some file
// systems refuse fsync on folders).
void sync_dir_best_effort(const std::filesystem::path& dir);

// An 8 KiB write buffer over a descriptor. Pieces larger than the buffer go straight through,
// in one call with the buffered bytes before them, so memory stays at 8 KiB whatever is written.
class BufferedWriter {
 public:
  BufferedWriter(int fd, const std::filesystem::path& path) : fd_(fd), path_(path) {}
  void write(std::span<const std::uint8_t> bytes);
  void flush();

  // For a file written from its start that ends with an fsync: every `step` bytes written, asks
  // the kernel to start writing them to the disk (without waiting), so the disk works while the
  // file is still being produced and the closing fsync waits only for the last step. A hint:
  // failures are ignored (the fsync reports them).
  void start_writeback_every(std::uint64_t step) { writeback_step_ = step; }
  // Asks the kernel to start writing every byte handed to the file whose writeback was not
  // asked for yet (call after flush()). A hint as well.
  void start_writeback_of_rest();

 private:
  void write_through(const std::uint8_t* data, std::size_t size);

  int fd_;
  const std::filesystem::path& path_;
  std::array<std::uint8_t, 8192> buffer_{};
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;           // bytes handed to the file so far
  std::uint64_t writeback_started_ = 0;  // bytes whose writeback was asked for
  std::uint64_t writeback_step_ = 0;     // 0: never
};

}  // namespace pendrel::vault::detail
