// Reading backup archives: nothing in one is trusted before every listed entry's size and
// BLAKE3 digest matched its manifest.
//
// An archive is read through one view only, this reader's own pass over its end record and
// central directory, and each entry's bytes are read where that pass places them. No ZIP
// library reads the file and nothing is inflated: backups hold stored entries only, so a
// second reading of the same file (one that takes another end record, or follows a ZIP64
// locator this pass does not need) could only disagree with this one, never add anything.
// The pass accepts exactly the shape this program's writer has always produced: the entries
// one after another from the start of the file, each local header followed by its bytes, then
// the central directory, then (only when a count, size or offset does not fit its 16- or
// 32-bit field) the ZIP64 end record and its locator, and last the end record with no
// comment. Every byte of the file belongs to one of those parts, so reading every entry reads
// the file at most once, whatever its directory claims.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/backup/archive_format.h"

namespace pendrel::backup {

inline constexpr std::size_t kStreamBuffer = 262144;
// The manifest's bound grows with the entries the directory holds: a manifest lists each
// vault file in about 190 bytes, so a fixed bound would refuse the program's own backups past
// some 57,000 files, while a manifest far larger than its entries need is refused unread.
inline constexpr std::size_t kManifestLimit = 10'000'000;
inline constexpr std::size_t kManifestBytesPerEntry = 256;
constexpr std::uint64_t manifest_limit(std::uint64_t entries) {
  return kManifestLimit + kManifestBytesPerEntry * entries;
}
// More entries than any readable manifest could list: refused before the directory is held.
inline constexpr std::uint64_t kEntryLimit = 1'000'000;

// Asked between chunks of every long read; answering true stops the read with AppError
// cancelled. Empty: never cancelled.
using Cancelled = std::function<bool()>;

// A backup archive opened for reading. Its layout is read and checked on first use (entries(),
// open()), which throws AppError io when the file cannot be read; validation "not a Pendrel
// backup" when its end record or central directory is not of the shape above (a second
// directory, bytes between the parts, a comment, a ZIP64 record where none is needed or none
// where one is, more than one disk, more than kEntryLimit entries); validation "backup is
// damaged" for an entry that is compressed, encrypted or flagged otherwise than stored, whose
// local header does not match its directory record, or that does not lie in bytes of its own
// right after the one before it.
class ZipReader {
 public:
  // Opens the file: AppError io when it cannot be opened or is not a regular file.
  explicit ZipReader(const std::filesystem::path& path, Cancelled cancelled = {});
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Where an entry lies, as the central directory gives it.
  struct Layout {
    std::string name;          // raw bytes
    std::uint64_t header = 0;  // its local header's offset
    std::uint64_t data = 0;    // its bytes' offset, after the local header's name and extra field
    std::uint64_t size = 0;    // stored, so both the bytes it takes and its size once read
    std::uint32_t crc = 0;
  };
  // In the central directory's order.
  const std::vector<Layout>& entries() const;
  // The first entry of exactly this name; nullptr when there is none.
  const Layout* find(std::string_view name) const;

  // One entry's bytes, streamed from the file. The reader must outlive it.
  class Stream {
   public:
    Stream(Stream&&) noexcept = default;
    Stream(const Stream&) = delete;
    // Reads up to buffer.size() bytes; 0 at the end. Throws AppError io when the file cannot
    // be read; validation "backup is damaged", at the entry's end, when its CRC-32 differs from
    // the directory's (a stream of open_listed skips that); cancelled when the reader's
    // Cancelled says so.
    std::size_t read(std::span<std::uint8_t> buffer);
    // A buffer for reading this entry: kStreamBuffer bytes, or the entry's size when smaller,
    // so that a backup of many small files does not clear a large buffer for each of them.
    std::vector<std::uint8_t> buffer() const;

   private:
    friend class ZipReader;
    Stream(const ZipReader& reader, const Layout& entry, bool check_crc);
    const ZipReader* reader_;
    std::uint64_t at_;
    std::uint64_t left_;
    std::uint32_t expected_crc_;
    std::uint32_t crc_;
    bool check_crc_;
  };
  // The entry of exactly this name; nullopt when there is none.
  std::optional<Stream> open(const std::string& name) const;
  // The same for an entry of the manifest, whose caller hashes its bytes against the manifest's
  // BLAKE3: the CRC-32 would only repeat that check (and cost a quarter of a restore's time).
  std::optional<Stream> open_listed(const std::string& name) const;

  // Every byte taken from the file so far: the end records, the directory, the local headers
  // and the entries' bytes.
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  void read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) const;
  std::vector<Layout> read_layout() const;
  void check_cancelled() const;

  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  Cancelled cancelled_;
  mutable std::optional<std::vector<Layout>> entries_;
  // Each name's first entry, into entries_: archives hold tens of thousands of vault files.
  mutable std::unordered_map<std::string_view, std::size_t> by_name_;
  mutable std::uint64_t bytes_read_ = 0;
};

// Size and digest of one entry, read to its end.
struct EntryCheck {
  std::uint64_t size = 0;
  std::string blake3;
};
EntryCheck check_backup_entry(ZipReader::Stream& stream);

// Opens the archive and verifies it whole, in this order: the file opens (io); its layout is
// the one above (ZipReader's refusals); it holds a readable "manifest.json" of valid UTF-8
// holding a manifest ("not a Pendrel backup"); format and version ("unsupported backup
// format"); the schema is not newer than this program's (database_newer_than_app);
// "pendrel.db" and "keys.json" are listed ("backup is incomplete"); no name listed twice and
// exactly the listed entries plus the manifest are in the archive, each of an allowed name
// ("backup contains unexpected files"); each listed entry's size is the one the manifest
// declares ("backup is damaged"), before any listed entry is read; each listed entry matches
// its digest ("backup is damaged"); a manifest whose CRC-32 fails is damaged too. A manifest
// entry larger than manifest_limit(entries) is "not a Pendrel backup", refused before it is read. `cancelled` is asked between chunks (AppError
// cancelled). Answers the manifest; writes nothing.
Manifest open_backup_archive(const std::filesystem::path& path, Cancelled cancelled = {});

// Everything open_backup_archive checks before it reads the listed entries, with the same
// errors in the same order, but without reading them. The caller reads each listed entry once
// and must check its size and digest against the manifest before it trusts any of it: the
// restore does so while it extracts.
Manifest read_backup_manifest(const ZipReader& archive);

}  // namespace pendrel::backup
