// Reading backup archives: nothing in one is trusted before every listed entry's size and
// BLAKE3 digest matched its manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/backup/archive_format.h"

struct zip;
struct zip_file;

namespace pendrel::backup {

inline constexpr std::size_t kStreamBuffer = 262144;
inline constexpr std::size_t kManifestLimit = 10'000'000;

// A ZIP archive opened for reading. Throws AppError io when the file cannot be opened and
// validation "not an Pendrel backup" when it is no readable ZIP archive.
class ZipReader {
 public:
  explicit ZipReader(const std::filesystem::path& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  std::uint64_t entry_count() const;
  // The raw name of entry `index`; nullopt when the archive cannot give it.
  std::optional<std::string> name_at(std::uint64_t index) const;

  // One entry opened by exact name for streaming; nullopt when it is missing or cannot be
  // opened.
  class Stream {
   public:
    ~Stream();
    Stream(Stream&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
    Stream(const Stream&) = delete;
    // Reads up to buffer.size() bytes; 0 at the end. Throws AppError io (a CRC mismatch at the
    // end of the entry included).
    std::size_t read(std::span<std::uint8_t> buffer);

   private:
    friend class ZipReader;
    explicit Stream(zip_file* file) : file_(file) {}
    zip_file* file_;
  };
  std::optional<Stream> open(const std::string& name) const;

  // Where an entry lies, as the central directory gives it: its local header's offset, its
  // data's offset (after the local header's name and extra field), the bytes it takes there,
  // its size once read, its method and flags. Read without libzip, which does not tell the
  // offsets. Throws validation "not an Pendrel backup" for a directory that cannot be read and
  // "backup is damaged" for an entry outside the bytes before the directory.
  struct Layout {
    std::string name;
    std::uint64_t header = 0;
    std::uint64_t data = 0;
    std::uint64_t stored_size = 0;
    std::uint64_t size = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
  };
  std::vector<Layout> layout() const;

 private:
  zip* archive_ = nullptr;
  int fd_ = -1;  // a second descriptor of the file, for layout()
};

// Size and digest of one entry, read to its end.
struct EntryCheck {
  std::uint64_t size = 0;
  std::string blake3;
};
EntryCheck check_backup_entry(ZipReader::Stream& stream);

// Opens the archive and verifies it whole, in this order: the file opens (io); it is a ZIP
// archive with a readable "manifest.json" of valid UTF-8 holding a manifest ("not an Pendrel
// backup"); format and version ("unsupported backup format"); the schema is not newer than this
// program's (database_newer_than_app); "pendrel.db" and "keys.json" are listed ("backup is
// incomplete"); no name listed twice and exactly the listed entries plus the manifest are in
// the archive, each of an allowed name ("backup contains unexpected files"); each listed entry
// opens ("backup is incomplete") and matches its size and digest ("backup is damaged"). Before
// anything is read, every entry must be stored uncompressed and unencrypted in bytes of its
// own (no two entries' ranges overlap), and before any listed entry is read its size must be
// the one the manifest declares ("backup is damaged"); a manifest entry larger than
// kManifestLimit is "not an Pendrel backup". Answers the manifest; writes nothing.
Manifest open_backup_archive(const std::filesystem::path& path);

// Everything open_backup_archive checks before it reads the listed entries, with the same
// errors in the same order (the directory, the manifest, the names, every entry stored in bytes
// of its own, each declared size the manifest's), but without reading them. The caller reads
// each listed entry once and must check its size and digest against the manifest before it
// trusts any of it: the restore does so while it extracts.
Manifest read_backup_manifest(const ZipReader& archive);

}  // namespace pendrel::backup
