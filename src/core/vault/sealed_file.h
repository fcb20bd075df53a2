// Sealed files: the encrypted form in which the vault keeps every attached file, and the body of
// every sealed part.
//
// Layout: a 40-byte header ("PNV1", version 00 01 00 00, a 16-byte nonce prefix, the plaintext
// length L as 64-bit big-endian, eight reserved zero bytes) followed by the plaintext cut into
// 64 KiB segments, each sealed on its own with XChaCha20-Poly1305 under the file's own key:
//   nonce = prefix || segment index (64-bit big-endian)
//   associated data = the 40 header bytes as stored || 1 for the last segment, 0 otherwise
// so a changed header byte, reordered segments or a cut-off tail all fail authentication.
// An empty plaintext still has one (empty) segment; the file is 40 + L + 16 * N bytes.
//
// Errors are AppError: io (the OS error), crypto (every header, size, length, base64 and
// authentication failure alike: a damaged file and a wrong key look the same), validation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret.h"

namespace pendrel::util {
class ReplacementFile;
}

namespace pendrel::vault {

inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kSegmentSize = 65536;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealedSegmentSize = kSegmentSize + kTagSize;
inline constexpr std::size_t kFileKeySize = 32;
inline constexpr std::size_t kNoncePrefixSize = 16;

// The 40 header bytes exactly as stored.
using SealedFileHeader = std::array<std::uint8_t, kHeaderSize>;

// N = max(1, ceil(L / 65536)).
std::uint64_t segment_count(std::uint64_t length);
// 40 + L + 16 * N; nullopt-free: lengths so large that this overflows are refused by the
// callers (no real file comes near 2^64 bytes).
std::uint64_t sealed_size(std::uint64_t length);

// Where seal_stream reads the plaintext from. read() fills up to `buffer.size()` bytes and
// answers how many it gave, 0 only at the end; it throws AppError io when the source fails.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
};

// Reads an open file descriptor from its current position. Does not own the descriptor.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::size_t read(std::span<std::uint8_t> buffer) override;

 private:
  int fd_;
};

// Reads bytes held in memory; they must outlive the source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t read(std::span<std::uint8_t> buffer) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t done_ = 0;
};

// Creates `destination` (mode 0600, truncating) and writes the complete sealed file of exactly
// `length` bytes read from `source`, sealed under `file_key` with a fresh random nonce prefix;
// the file ends flushed to stable storage and closed. Answers the BLAKE3 digest of the
// plaintext as 64 lower-case hex characters. A source that fails or ends early, or that still
// has bytes after `length`, is validation "file changed while importing" (a failure to read
// that one extra byte is io). Memory stays at two segment buffers whatever the length. A
// half-written destination is the caller's to remove.
std::string seal_stream(ByteSource& source, std::uint64_t length,
                        std::span<const std::uint8_t, kFileKeySize> file_key,
                        const std::filesystem::path& destination);

// seal_stream for a caller that flushes several files together: writes the same sealed file
// into `fd` (open for writing, empty, mode already set; `destination` only names it in errors),
// asks the kernel to start writing all of it to the disk without waiting, and leaves `fd` open
// and unflushed. The bytes are durable only once the caller has flushed `fd`.
std::string seal_stream_unflushed(ByteSource& source, std::uint64_t length,
                                  std::span<const std::uint8_t, kFileKeySize> file_key, int fd,
                                  const std::filesystem::path& destination);

// An opened, checked sealed file: its key, header and length, and the open handle. Reads use
// positioned I/O, but one SealedFile still serves one thread at a time; concurrent readers each
// open their own. The key is wiped and the handle closed when the value is dropped.
class SealedFile {
 public:
  SealedFile(SealedFile&& other) noexcept;
  SealedFile& operator=(SealedFile&& other) noexcept;
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;
  ~SealedFile();

  std::uint64_t length() const { return length_; }
  std::uint64_t segments() const { return segment_count(length_); }
  const SealedFileHeader& header() const { return header_; }

 private:
  friend SealedFile open_sealed_file(const std::filesystem::path& path, util::SecretBytes file_key);
  friend std::size_t read_sealed_segment(SealedFile& file, std::uint64_t index,
                                         std::span<std::uint8_t, kSealedSegmentSize> sealed);
  friend std::size_t open_sealed_segment(const SealedFile& file, std::uint64_t index,
                                         std::span<const std::uint8_t> sealed, std::uint8_t* out);
  SealedFile() = default;

  util::SecretBytes key_;
  SealedFileHeader header_{};
  int fd_ = -1;
  std::uint64_t length_ = 0;
};

// Opens and checks a sealed file: magic and version, and a file size of exactly
// 40 + L + 16 * N. Takes the key over (it is wiped on failure too). Throws io when the file
// cannot be opened or measured, crypto for everything else.
SealedFile open_sealed_file(const std::filesystem::path& path, util::SecretBytes file_key);

// The plaintext of segment `index` (0-based). Throws io for a short read, crypto when the
// segment does not authenticate, validation for an index beyond the last segment.
std::vector<std::uint8_t> open_segment(SealedFile& file, std::uint64_t index);

// Opens every segment once, in order, and keeps nothing: a file that passes holds exactly what
// was sealed under its key. Throws as open_segment, at the first segment that fails.
void authenticate_sealed_file(SealedFile& file);

// The two halves of decrypt_segment, for readers that overlap them on two threads: the
// sealed bytes of segment `index` read into `sealed` (answers their length; io for a short
// read, validation beyond the last segment), and those bytes opened into `out` (answers the
// plaintext length; crypto when they do not authenticate). open_sealed_segment only reads
// the file's key and header, so it may run while another thread reads the next segment.
std::size_t read_sealed_segment(SealedFile& file, std::uint64_t index,
                                std::span<std::uint8_t, kSealedSegmentSize> sealed);
std::size_t open_sealed_segment(const SealedFile& file, std::uint64_t index, std::span<const std::uint8_t> sealed,
                                std::uint8_t* out);

// Decrypts segment `index` into `out` (room for kSegmentSize bytes) using `scratch` for the
// sealed bytes; answers the plaintext length. The building block of the readers below.
std::size_t decrypt_segment(SealedFile& file, std::uint64_t index,
                            std::span<std::uint8_t, kSealedSegmentSize> scratch, std::uint8_t* out);

// The plaintext bytes [offset, offset + count) clipped to L; empty when offset >= L. Decrypts
// only the segments that overlap and allocates the answer once. The first failing segment
// ends the read with its error.
std::vector<std::uint8_t> vault_read_range(SealedFile& file, std::uint64_t offset,
                                           std::uint64_t count);

// Reads the plaintext bytes [offset, offset + count), clipped to L, in order, decrypting one
// segment at a time as the bytes are asked for: memory stays at one sealed and one plaintext
// segment whatever the range. A segment's bytes are given out only once the whole segment
// authenticated. The first failure ends the reader: that call and every later one throw it
// (io or crypto). The file's handle and key live as long as the reader, and the plaintext it
// holds is wiped when it is dropped. One thread at a time.
class SealedRangeReader {
 public:
  SealedRangeReader(SealedFile file, std::uint64_t offset, std::uint64_t count);
  SealedRangeReader(const SealedRangeReader&) = delete;
  SealedRangeReader& operator=(const SealedRangeReader&) = delete;
  ~SealedRangeReader();

  // The bytes not yet given out.
  std::uint64_t remaining() const { return end_ - next_; }

  // Copies up to `buffer.size()` of the next bytes into `buffer` and answers how many; 0 only
  // once none remain (or for an empty buffer). Decrypts at most one segment per call.
  std::size_t read(std::span<std::uint8_t> buffer);

  // Decrypts the segment that holds the next byte now, if it is not held already, so that a
  // damaged start shows before anything is answered. Throws like read().
  void fill();

 private:
  void decrypt_next();

  SealedFile file_;
  std::uint64_t next_;  // the plaintext offset of the next byte to give out
  std::uint64_t end_;
  std::vector<std::uint8_t> sealed_;
  std::vector<std::uint8_t> plain_;
  std::uint64_t plain_start_ = 0;  // the plaintext offset of plain_[0]
  std::size_t plain_used_ = 0;     // bytes of plain_ that hold segment data (0: none held)
  std::exception_ptr failure_;
};

// Decrypts the whole file into `destination`. The bytes go through a util::ReplacementFile,
// which replaces the destination only after every segment authenticated and the
// plaintext's BLAKE3 equals `expected_blake3` (exact lower-case text): on any failure nothing
// is left at the destination's folder and an existing destination is untouched. `stop` is
// heeded between segments: a large file given up ends within a segment or two, not at its end.
// Throws io, crypto (a digest mismatch is crypto) or cancelled (`stop` requested).
void decrypt_sealed_to_file(SealedFile& file, const std::filesystem::path& destination,
                            std::string_view expected_blake3, const std::stop_token& stop = {});
// The same into `copy`, which is left complete and verified but not placed: the caller puts it
// at its target (with what must go with it). Throws io, crypto or cancelled; `copy` is then to
// be dropped.
void decrypt_sealed_into(SealedFile& file, util::ReplacementFile& copy, std::string_view expected_blake3,
                         const std::stop_token& stop = {});
// Called, where set, after each segment of a decryption is written, with its index: for tests
// that act while a file is half written.
void set_decrypt_write_probe_for_tests(std::function<void(std::uint64_t index)> hook);

// A new random file key.
util::SecretBytes new_file_key();

// The wrapped text form of a file key: base64 of a fresh 24-byte nonce followed by the key
// sealed under the database key with the file-key label (96 characters). Throws crypto.
std::string new_wrapped_file_key(std::span<const std::uint8_t, kFileKeySize> file_key,
                                 std::span<const std::uint8_t, 32> database_key);

// The inverse of new_wrapped_file_key. Throws crypto for bad base64 (strict, canonical
// padding), a text of 24 bytes or fewer, a tag that does not verify or a key of another length.
util::SecretBytes unwrap_file_key(std::string_view wrapped, std::span<const std::uint8_t, 32> database_key);

// A new blob name: 16 random bytes as 32 lower-case hex characters.
std::string new_blob_name();
// True for exactly the names new_blob_name makes. Names read from the database pass this test
// before they become a path (rows can come from another computer).
bool is_valid_blob_name(std::string_view name);
// <vault folder>/<first two characters of the name>/<name>.
std::filesystem::path vault_blob_path(const std::filesystem::path& vault_dir, std::string_view blob);

}  // namespace pendrel::vault
