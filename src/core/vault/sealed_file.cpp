/*
 * Turns plaintext into sealed files and back, and makes and unwraps the keys that seal them.
 * Sealing builds the header first, because each segment's nonce and associated data come from it,
 * then runs read, seal and write stages over the segments while hashing the plaintext. Opening
 * checks key size, header and file size before a SealedFile exists; the readers then fetch a
 * segment by position and authenticate it before its bytes are used. Whole-file decryption
 * reverses the pipeline and accepts the result only if the digest matches.
 */
#include "core/vault/sealed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "core/util/app_error.h"
#include "core/util/crypto.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/util/files.h"
#include "core/util/test_probe.h"
#include "core/vault/file_io.h"
#include "core/vault/segment_pipeline.h"

namespace pendrel::vault {

namespace fs = std::filesystem;
using detail::BufferedWriter;
using detail::UniqueFd;

namespace {

// Written at the start of a new header and compared byte for byte on opening, so a file of another
// version is refused like a damaged one.
constexpr std::array<std::uint8_t, 8> kMagicAndVersion = {'P', 'N', 'V', '1', 0, 1, 0, 0};

// Associated data of every wrapped file key. Fixed for all builds (and different from the
// database key's label): another value would make every stored file unreadable.
constexpr std::string_view kFileKeyLabel = "pendrel-file-key-v1";
static_assert(kFileKeyLabel.size() == 19);

// The wrapped key text is this nonce followed by the sealed key, so the sizes are pinned here: a
// changed constant would shift the bytes of stored keys and is stopped at compile time.
constexpr std::size_t kWrapNonceSize = util::kAeadNonceSize;
static_assert(kWrapNonceSize == 24);
static_assert(util::kAeadTagSize == kTagSize);
static_assert(util::kAeadKeySize == kFileKeySize);

// Larger plaintexts are refused so that sizes and offsets never overflow 64 bits.
constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 62;

// One text for three cases: the source failed, ended early, or still had bytes after the announced
// length.
const std::string kChangedWhileImporting = "file changed while importing";

// Sealed and decrypted files are written to the disk in steps of this size while they are
// produced, so that their closing fsync does not wait for the whole file at once.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// Writes exactly 8 bytes, lowest byte last: 300 is 0x012C, so out[6] becomes 0x01, out[7] becomes
// 0x2C and the rest 0.
void put_be64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
}

// The inverse of put_be64; `in` must have 8 readable bytes.
std::uint64_t get_be64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

using Nonce = std::array<std::uint8_t, 24>;
using SegmentAd = std::array<std::uint8_t, kHeaderSize + 1>;

// Header bytes 8 to 23 fill the first 16 nonce bytes and the index the last 8. Within one file no
// two segments share a nonce, and a segment moved to another position is opened with the wrong one
// and fails.
Nonce segment_nonce(const SealedFileHeader& header, std::uint64_t index) {
  Nonce nonce{};
  std::memcpy(nonce.data(), header.data() + 8, kNoncePrefixSize);
  put_be64(nonce.data() + kNoncePrefixSize, index);
  return nonce;
}

// The header's 40 bytes, then the flag at position 40. In a file of three segments, 0 and 1 carry
// flag 0 and segment 2 carries 1, so sealing and opening must agree on which one is last.
SegmentAd segment_associated_data(const SealedFileHeader& header, bool last) {
  SegmentAd ad{};
  std::memcpy(ad.data(), header.data(), kHeaderSize);
  ad[kHeaderSize] = last ? 1 : 0;
  return ad;
}

// Fills `buffer` completely from the source; false when the source ended first.
bool read_exactly(ByteSource& source, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // A source may give fewer bytes than asked before its end, as a read from a descriptor can, so
    // the loop goes on with the part still unfilled.
    std::size_t n = source.read(buffer.subspan(done));
    if (n == 0) return false;
    done += n;
  }
  return true;
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Subtracting before dividing gives 1 for 65536 and 2 for 65537, and cannot overflow for large
// lengths as adding 65535 first could. Zero needs its own case, because 0 - 1 would wrap.
std::uint64_t segment_count(std::uint64_t length) {
  return length == 0 ? 1 : (length - 1) / kSegmentSize + 1;
}

// For example 300 bytes give 40 + 300 + 16 = 356, and 65537 bytes need two tags: 40 + 65537 + 32 =
// 65609. The sum is unchecked, so a caller bounds the length first.
std::uint64_t sealed_size(std::uint64_t length) {
  return kHeaderSize + length + kTagSize * segment_count(length);
}

std::size_t FdSource::read(std::span<std::uint8_t> buffer) {
  while (true) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal that interrupts the call before it read anything is not a failure, so the read is
    // tried again; other errors are thrown.
    if (errno != EINTR) detail::throw_io("cannot read", "source file", errno);
  }
}

std::size_t MemorySource::read(std::span<std::uint8_t> buffer) {
  std::size_t n = std::min(buffer.size(), bytes_.size() - done_);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(buffer.data(), bytes_.data() + done_, n);
  done_ += n;
  return n;
}

std::string seal_stream(ByteSource& source, std::uint64_t length,
                        std::span<const std::uint8_t, kFileKeySize> file_key,
                        const fs::path& destination) {
  // Checked before the destination is opened, because O_TRUNC would already have emptied an
  // existing file.
  if (length > kMaxLength) throw AppError::validation("file too large");
  UniqueFd fd = detail::open_file(destination, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::fchmod(fd.get(), 0600);  // a leftover file keeps its old mode when truncated
  std::string digest = seal_stream_unflushed(source, length, file_key, fd.get(), destination);
  // The unflushed variant leaves its bytes in the kernel's cache, so the sync has to come after it
  // and before the close for the file to be durable on return.
  detail::sync_file(fd.get(), destination);
  fd.close(destination);
  return digest;
}

std::string seal_stream_unflushed(ByteSource& source, std::uint64_t length,
                                  std::span<const std::uint8_t, kFileKeySize> file_key, int fd,
                                  const fs::path& destination) {
  // Repeated here because callers may come in directly; the bound keeps the offsets computed from
  // `length` within 64 bits.
  if (length > kMaxLength) throw AppError::validation("file too large");

  // The header must be complete before the pipeline starts: the sealing stage reads it from
  // another thread, and its bytes are authenticated with each segment.
  SealedFileHeader header{};
  std::memcpy(header.data(), kMagicAndVersion.data(), kMagicAndVersion.size());
  util::random_fill(std::span<std::uint8_t>(header.data() + 8, kNoncePrefixSize));
  put_be64(header.data() + 24, length);
  // bytes 32..39 stay zero (reserved)

  BufferedWriter out(fd, destination);
  out.start_writeback_every(kWritebackStep);
  out.write(header);

  // Reading and hashing, sealing, and writing run on three threads (see segment_pipeline.h).
  util::Blake3 hash;
  const std::uint64_t segments = segment_count(length);
  SegmentStages stages;
  stages.read = [&](std::uint64_t i, std::span<std::uint8_t> buffer) {
    // The last piece is what remains: 65537 bytes give pieces of 65536 and 1. Length 0 gives one
    // empty piece, which is still sealed, so that an empty file has a tag to check.
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - i * kSegmentSize, kSegmentSize));
    std::span<std::uint8_t> chunk = buffer.first(piece);
    bool complete;
    // A read failure here is reported as a changed source. The probe for an extra byte after the
    // pipeline is outside this block and keeps its own error.
    try {
      complete = read_exactly(source, chunk);
    } catch (const AppError&) {
      throw AppError::validation(kChangedWhileImporting);
    }
    if (!complete) throw AppError::validation(kChangedWhileImporting);
    // The digest covers plaintext in index order. Only this stage touches the hash while the
    // pipeline runs; finalize() follows once it has returned.
    hash.update(chunk);
    return piece;
  };
  stages.transform = [&](std::uint64_t i, std::span<const std::uint8_t> chunk, std::span<std::uint8_t> sealed) {
    const bool last = i + 1 == segments;
    const Nonce nonce = segment_nonce(header, i);
    const SegmentAd ad = segment_associated_data(header, last);
    return util::aead_seal_into(file_key, nonce, chunk, ad, sealed);
  };
  // The index is ignored because the bytes are simply appended: the file is right only if segments
  // arrive here in order, as reading computes each segment's place from its index.
  stages.write = [&](std::uint64_t, std::span<const std::uint8_t> sealed) { out.write(sealed); };
  run_segment_pipeline(segments, kSegmentSize, kSealedSegmentSize, stages);

  // The source must end exactly here: a file that grew while it was read is refused.
  std::uint8_t extra = 0;
  if (source.read({&extra, 1}) != 0) throw AppError::validation(kChangedWhileImporting);

  // The buffered tail has to reach the descriptor first, or the writeback started next would not
  // include it.
  out.flush();
  out.start_writeback_of_rest();
  return util::to_hex(hash.finalize());
}

// The source gives up its descriptor, so that its destructor does not close the one now held here.
SealedFile::SealedFile(SealedFile&& other) noexcept
    : key_(std::move(other.key_)), header_(other.header_), fd_(other.fd_), length_(other.length_) {
  other.fd_ = -1;
}

SealedFile& SealedFile::operator=(SealedFile&& other) noexcept {
  // Without this test, assigning a value to itself would close the descriptor it goes on using.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    key_ = std::move(other.key_);
    header_ = other.header_;
    fd_ = other.fd_;
    length_ = other.length_;
    other.fd_ = -1;
  }
  return *this;
}

SealedFile::~SealedFile() {
  if (fd_ >= 0) ::close(fd_);
}

SealedFile open_sealed_file(const fs::path& path, util::SecretBytes file_key) {
  // The key is later handed to the cipher as a pointer with a fixed size of 32, so a shorter key
  // must be stopped here.
  if (file_key.size() != kFileKeySize) throw AppError::crypto();
  // Only a regular file: a pipe in a blob's place would hold the reader forever.
  UniqueFd fd(util::open_regular_file(path));
  SealedFileHeader header{};
  if (!detail::pread_exact(fd.get(), header.data(), header.size(), 0, path)) throw AppError::crypto();
  if (std::memcmp(header.data(), kMagicAndVersion.data(), kMagicAndVersion.size()) != 0) {
    throw AppError::crypto();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) detail::throw_io("cannot measure", path, errno);
  const std::uint64_t length = get_be64(header.data() + 24);
  // The bound is tested first so that sealed_size() cannot overflow on a length taken from the
  // file. The size must match exactly: a header that says 300 needs a file of 356 bytes, so a
  // missing or an added tail is refused before any decryption.
  if (length > kMaxLength || static_cast<std::uint64_t>(st.st_size) != sealed_size(length)) {
    throw AppError::crypto();
  }
  SealedFile file;
  file.key_ = std::move(file_key);
  file.header_ = header;
  file.length_ = length;
  // Ownership of the descriptor passes from the guard to `file`, whose destructor closes it from
  // here on.
  file.fd_ = fd.release();
  return file;
}

// Fetches sealed bytes without checking them; they mean nothing until open_sealed_segment has
// authenticated them.
std::size_t read_sealed_segment(SealedFile& file, std::uint64_t index,
                                std::span<std::uint8_t, kSealedSegmentSize> sealed) {
  const std::uint64_t segments = file.segments();
  if (index >= segments) throw AppError::validation("segment out of range");
  const bool last = index + 1 == segments;
  // Earlier segments all have the full sealed size, so a segment's offset is a plain multiple.
  // With L = 197608, segment 3 starts at 40 + 3 * 65552 = 196696 and is 197608 - 196608 + 16 =
  // 1016 bytes long.
  const std::size_t sealed_len =
      last ? static_cast<std::size_t>(file.length_ - index * kSegmentSize) + kTagSize : kSealedSegmentSize;
  if (!detail::pread_exact(file.fd_, sealed.data(), sealed_len, kHeaderSize + index * kSealedSegmentSize,
                           "sealed file")) {
    // The size was right when the file was opened, so a short read means it has shrunk since: an
    // io error rather than a crypto one.
    throw AppError::io("sealed file ends early");
  }
  return sealed_len;
}

// Does not check the index, which read_sealed_segment has done in the shown callers. The index
// must be the one the bytes were read for, since it decides both nonce and last-segment flag.
std::size_t open_sealed_segment(const SealedFile& file, std::uint64_t index, std::span<const std::uint8_t> sealed,
                                std::uint8_t* out) {
  const bool last = index + 1 == file.segments();
  const Nonce nonce = segment_nonce(file.header_, index);
  const SegmentAd ad = segment_associated_data(file.header_, last);
  // `out` has room for a whole segment; a sealed text longer than one is refused unread.
  const std::optional<std::size_t> plain_len =
      util::aead_open_into(util::AeadKey(file.key_.data(), kFileKeySize), nonce, sealed, ad,
                           std::span<std::uint8_t>(out, kSegmentSize));
  if (!plain_len) throw AppError::crypto();
  return *plain_len;
}

std::size_t decrypt_segment(SealedFile& file, std::uint64_t index,
                            std::span<std::uint8_t, kSealedSegmentSize> scratch, std::uint8_t* out) {
  const std::size_t sealed_len = read_sealed_segment(file, index, scratch);
  return open_sealed_segment(file, index, std::span<const std::uint8_t>(scratch.data(), sealed_len), out);
}

void authenticate_sealed_file(SealedFile& file) {
  std::vector<std::uint8_t> scratch(kSealedSegmentSize);
  std::vector<std::uint8_t> plain(kSegmentSize);
  // A destructor does the wiping so that the plaintext is also cleared when a segment fails and
  // the loop is left by an exception.
  struct Wipe {
    std::vector<std::uint8_t>& bytes;
    ~Wipe() { util::wipe(bytes.data(), bytes.size()); }
  } wipe{plain};
  // There is at least one segment, so an empty file has its tag checked as well.
  for (std::uint64_t index = 0; index < file.segments(); ++index) {
    decrypt_segment(file, index, std::span<std::uint8_t, kSealedSegmentSize>(scratch), plain.data());
  }
}

std::vector<std::uint8_t> open_segment(SealedFile& file, std::uint64_t index) {
  std::vector<std::uint8_t> scratch(kSealedSegmentSize);
  std::vector<std::uint8_t> plain(kSegmentSize);
  // The buffer starts at full segment size and is cut to the real plaintext length, which is
  // shorter for a short last segment and 0 for an empty file.
  plain.resize(decrypt_segment(file, index, std::span<std::uint8_t, kSealedSegmentSize>(scratch), plain.data()));
  return plain;
}

std::vector<std::uint8_t> vault_read_range(SealedFile& file, std::uint64_t offset, std::uint64_t count) {
  const std::uint64_t length = file.length();
  // Saturates instead of wrapping: offset 10 with a count of 2^64 - 1 would otherwise wrap to an
  // end of 9 and look like an empty range.
  const std::uint64_t wanted_end =
      count > std::numeric_limits<std::uint64_t>::max() - offset ? std::numeric_limits<std::uint64_t>::max()
                                                                 : offset + count;
  const std::uint64_t end = std::min(length, wanted_end);
  // Also covers a count of 0, and it guarantees that end is at least 1 for the `end - 1` in the
  // loop below.
  if (offset >= end) return {};

  std::vector<std::uint8_t> result(static_cast<std::size_t>(end - offset));
  std::vector<std::uint8_t> scratch(kSealedSegmentSize);
  std::vector<std::uint8_t> plain;  // only for segments that are not wholly inside the range
  auto scratch_span = std::span<std::uint8_t, kSealedSegmentSize>(scratch);
  // For offset 65530 and count 16 the end is 65546, so segments 0 and 1 are visited. The first
  // gives 6 bytes and the second 10, placed at result offset 6.
  for (std::uint64_t i = offset / kSegmentSize; i <= (end - 1) / kSegmentSize; ++i) {
    const std::uint64_t seg_start = i * kSegmentSize;
    const std::uint64_t seg_end = std::min(length, seg_start + kSegmentSize);
    // A segment wholly inside the range is opened directly in its final place, which saves a copy;
    // a segment cut by either end goes through `plain`.
    if (seg_start >= offset && seg_end <= end) {
      decrypt_segment(file, i, scratch_span, result.data() + (seg_start - offset));
      continue;
    }
    if (plain.empty()) plain.resize(kSegmentSize);
    decrypt_segment(file, i, scratch_span, plain.data());
    const std::uint64_t from = std::max(offset, seg_start);
    const std::uint64_t to = std::min(end, seg_end);
    std::memcpy(result.data() + (from - offset), plain.data() + (from - seg_start),
                static_cast<std::size_t>(to - from));
  }
  return result;
}

SealedRangeReader::SealedRangeReader(SealedFile file, std::uint64_t offset, std::uint64_t count)
    : file_(std::move(file)) {
  const std::uint64_t length = file_.length();
  next_ = std::min(offset, length);
  // Comparing count with what is left avoids the overflow of offset + count: length 300, offset
  // 200 and count 500 compare 500 with 100 and end at 300.
  end_ = count > length - next_ ? length : next_ + count;
}

SealedRangeReader::~SealedRangeReader() {
  if (!plain_.empty()) util::wipe(plain_.data(), plain_.size());
}

// Needs next_ < end_, which fill() ensures. Replaces the held segment with the one containing
// next_; plain_start_ and plain_used_ change to the new segment only after it has authenticated.
void SealedRangeReader::decrypt_next() {
  if (failure_) std::rethrow_exception(failure_);
  try {
    if (plain_.empty()) {
      sealed_.resize(kSealedSegmentSize);
      plain_.resize(kSegmentSize);
    }
    const std::uint64_t index = next_ / kSegmentSize;
    plain_used_ = 0;  // nothing of a segment that fails is ever given out
    const std::size_t n =
        decrypt_segment(file_, index, std::span<std::uint8_t, kSealedSegmentSize>(sealed_), plain_.data());
    plain_start_ = index * kSegmentSize;
    plain_used_ = n;
  } catch (...) {
    // Kept so that fill() and read() throw the same error again instead of retrying or reporting a
    // normal end.
    failure_ = std::current_exception();
    util::wipe(plain_.data(), plain_.size());
    throw;
  }
}

void SealedRangeReader::fill() {
  if (failure_) std::rethrow_exception(failure_);
  if (next_ >= end_) return;
  // The held window is [plain_start_, plain_start_ + plain_used_). Small reads within it reuse the
  // plaintext, so a segment is decrypted once however many pieces it is given out in.
  if (plain_used_ == 0 || next_ < plain_start_ || next_ >= plain_start_ + plain_used_) decrypt_next();
}

std::size_t SealedRangeReader::read(std::span<std::uint8_t> buffer) {
  if (failure_) std::rethrow_exception(failure_);
  if (next_ >= end_ || buffer.empty()) return 0;
  fill();
  // Stops at the end of the held segment or of the range, whichever is first. A 16-byte range from
  // 65530 therefore takes two reads, 6 bytes and then 10, even with a large buffer.
  const std::uint64_t held_end = std::min(end_, plain_start_ + plain_used_);
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), held_end - next_));
  std::memcpy(buffer.data(), plain_.data() + (next_ - plain_start_), n);
  next_ += n;
  return n;
}

namespace {

// Shared by all decryptions in the process, so a test that sets a hook also affects others running
// at the time.
util::TestProbeOf<std::uint64_t> written_probe;

}  // namespace

void set_decrypt_write_probe_for_tests(std::function<void(std::uint64_t index)> hook) {
  written_probe.set(std::move(hook));
}

void decrypt_sealed_to_file(SealedFile& file, const fs::path& destination, std::string_view expected_blake3,
                            const std::stop_token& stop) {
  // The user's destination is never touched until the plaintext has been verified, any name
  // the user may choose fits, and a failure or a killed program leaves nothing beside it. The
  // copy is the user's own file: its mode follows the user's umask.
  util::ReplacementFile copy(destination, util::ReplacementFile::Temporary::UnnamedWhereSupported, 0666);
  // Throws on a stop, a bad segment or a wrong digest, and then commit() is not reached and the
  // destination keeps its old content.
  decrypt_sealed_into(file, copy, expected_blake3, stop);
  copy.commit();
}

void decrypt_sealed_into(SealedFile& file, util::ReplacementFile& copy, std::string_view expected_blake3,
                         const std::stop_token& stop) {
  const fs::path& destination = copy.target();
  BufferedWriter out(copy.fd(), destination);
  out.start_writeback_every(kWritebackStep);
  util::Blake3 hash;
  // Reading the sealed segments, opening them, and hashing and writing the plaintext run on
  // three threads (see segment_pipeline.h).
  const std::uint64_t segments = file.segments();
  SegmentStages stages;
  stages.read = [&](std::uint64_t i, std::span<std::uint8_t> sealed) {
    // The fixed-size span relies on the pipeline's input buffers holding kSealedSegmentSize bytes,
    // the second argument of the run below.
    return read_sealed_segment(file, i, std::span<std::uint8_t, kSealedSegmentSize>(sealed.data(), kSealedSegmentSize));
  };
  stages.transform = [&](std::uint64_t i, std::span<const std::uint8_t> sealed, std::span<std::uint8_t> plain) {
    return open_sealed_segment(file, i, sealed, plain.data());
  };
  stages.write = [&](std::uint64_t i, std::span<const std::uint8_t> plain) {
    // A stop ends every stage: the writer's exception is the pipeline's.
    if (stop.stop_requested()) throw AppError::cancelled();
    // Hashed here, on the writing side, because plaintext exists only after the opening stage;
    // sealing hashes on its reading side.
    hash.update(plain);
    out.write(plain);
    written_probe(i);
  };
  // The two sizes are swapped compared with sealing: sealed segments go in and plaintext segments
  // come out.
  run_segment_pipeline(segments, kSealedSegmentSize, kSegmentSize, stages);
  out.flush();
  std::string written = util::to_hex(hash.finalize());
  // The tags show that the segments belong to this key and header; the digest also ties the
  // plaintext to the content the caller expects. The comparison is exact, so an upper-case digest
  // would fail.
  if (written != expected_blake3) throw AppError::crypto();
  // The placing's record knows the copy by the bytes written, hashed as they went.
  copy.wrote_through_fd(std::move(written));
}

util::SecretBytes new_file_key() {
  util::SecretBytes key(kFileKeySize);
  util::random_fill(key.span());
  return key;
}

std::string new_wrapped_file_key(std::span<const std::uint8_t, kFileKeySize> file_key,
                                 std::span<const std::uint8_t, 32> database_key) {
  // 24 nonce bytes, 32 key bytes and a 16-byte tag make 72, which base64 turns into 96 characters
  // without padding.
  std::array<std::uint8_t, kWrapNonceSize + kFileKeySize + kTagSize> out{};
  // A view into `out`, so filling it puts the nonce straight in front of the sealed key, where
  // unwrap_file_key looks for it.
  const std::span<std::uint8_t, kWrapNonceSize> nonce(out.data(), kWrapNonceSize);
  util::random_fill(nonce);
  util::aead_seal_into(database_key, nonce, file_key, as_bytes(kFileKeyLabel),
                       std::span<std::uint8_t>(out).subspan(kWrapNonceSize));
  return util::to_base64(out);
}

util::SecretBytes unwrap_file_key(std::string_view wrapped, std::span<const std::uint8_t, 32> database_key) {
  std::optional<std::vector<std::uint8_t>> bytes = util::from_base64(wrapped);
  // At least 40 bytes are needed for nonce and tag, which makes the split at 24 below valid. The
  // key's own length is checked after opening.
  if (!bytes || bytes->size() < kWrapNonceSize + kTagSize) throw AppError::crypto();
  const std::span<const std::uint8_t> all(*bytes);
  std::optional<util::SecretBytes> key =
      util::aead_open(database_key, all.first<kWrapNonceSize>(), all.subspan(kWrapNonceSize), as_bytes(kFileKeyLabel));
  util::wipe(bytes->data(), bytes->size());
  if (!key || key->size() != kFileKeySize) throw AppError::crypto();
  return std::move(*key);
}

std::string new_blob_name() {
  std::array<std::uint8_t, 16> bytes{};
  util::random_fill(bytes);
  return util::to_hex(bytes);
}

// Accepts lower-case hex only, which keeps separators and dots out of a path and gives a blob a
// single spelling.
bool is_valid_blob_name(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A name starting "ab12" goes into the folder "ab" under its full name. Nothing is checked here,
// so the name must have passed is_valid_blob_name.
fs::path vault_blob_path(const fs::path& vault_dir, std::string_view blob) {
  return vault_dir / std::string(blob.substr(0, 2)) / std::string(blob);
}

}  // namespace pendrel::vault
