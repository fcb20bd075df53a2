// A ZIP writer for stored (uncompressed) entries, written one after another into a file the
// writer owns, then the central directory. Every entry gets the same fixed settings: method 0,
// no encryption, the date 1980-01-01 00:00:00, Unix mode 0100644, no alignment, and a ZIP64
// extended-information field with the sizes in its local header, so single entries of 4 GiB and
// more are fine. The local header's CRC-32 and sizes are written back once the entry's data is
// complete (the file is seekable), so the archive needs no data descriptors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/util/files.h"
#include "core/vault/file_io.h"

namespace pendrel::backup {

class StoredZipWriter {
 public:
  // Creates (truncating) `path` with mode 0600. Throws AppError io.
  explicit StoredZipWriter(const std::filesystem::path& path);
  // Writes the archive through a util::ReplacementFile that finish() puts in place over
  // `destination`: until then nothing of it is seen there, and a writer dropped unfinished (or
  // a killed process) leaves nothing behind. Throws AppError io.
  struct Replacing {
    std::filesystem::path destination;
    // The destination's folder, opened and checked by the caller, to make and place the archive
    // through whatever is at its path meanwhile (-1: the folder is opened by its path).
    int folder_fd = -1;
  };
  explicit StoredZipWriter(Replacing target);
  StoredZipWriter(const StoredZipWriter&) = delete;
  StoredZipWriter& operator=(const StoredZipWriter&) = delete;

  // Starts an entry; the previous one, if any, is finished first.
  void start_entry(const std::string& name);
  // Appends bytes to the current entry.
  void write(std::span<const std::uint8_t> bytes);
  // Finishes the last entry, writes the central directory, flushes, forces the file to the
  // device and closes it (for Replacing: puts it in place). Throws AppError io.
  void finish();

 private:
  struct Record {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };
  void finish_entry();
  void put(std::span<const std::uint8_t> bytes);

  std::filesystem::path path_;
  vault::detail::UniqueFd owned_fd_;                  // a file at `path_`, or
  std::unique_ptr<util::ReplacementFile> replacement_;  // the file that replaces it
  int fd_;
  vault::detail::BufferedWriter out_;
  std::uint64_t position_ = 0;
  std::vector<Record> records_;
  bool open_entry_ = false;
};

}  // namespace pendrel::backup
