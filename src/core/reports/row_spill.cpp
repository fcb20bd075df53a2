/*
 * Rows of a report are buffered in memory, sealed in chunks with an authenticated cipher and
 * written to a file that has no name on disk. The key is drawn at random for each spill and held
 * in the object, so the file can be read only through the object that holds it. Adding a row may
 * seal a chunk; finish() seals the remainder and must come before read(), which sees sealed chunks
 * only. Reading replays the rows in the order they were added, holding one decrypted chunk at a
 * time.
 */
#include "core/reports/row_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/crypto.h"
#include "core/util/files.h"

namespace pendrel::reports {

namespace {

[[noreturn]] void fail(const std::string& what, int err) {
  throw AppError::io_errno(what, err);
}

// Lowest byte first, whatever the machine's own order: 258 is stored as 02 01 00 00. get_u32
// reverses it.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Each chunk's nonce is its number: one key seals every chunk of one file, and none twice.
std::array<std::uint8_t, util::kAeadNonceSize> nonce_of(std::uint64_t chunk) {
  std::array<std::uint8_t, util::kAeadNonceSize> nonce{};
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>((chunk >> (8 * i)) & 0xff);
  return nonce;
}

util::AeadKey key_of(const util::SecretBytes& key) { return util::AeadKey(key.data(), util::kAeadKeySize); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Loops because pwrite may take only part of the data or be interrupted by a signal. The offset is
// explicit, so the descriptor's own position is never used.
void write_all(int fd, const unsigned char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot set the report's rows aside", n < 0 ? errno : EIO);
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
}

void read_all(int fd, unsigned char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file ends before the expected bytes; errno is not set then, so EIO
    // stands in.
    if (n <= 0) fail("cannot read the report's rows back", n < 0 ? errno : EIO);
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

RowSpill::RowSpill(const std::filesystem::path& dir) : key_(util::kAeadKeySize) {
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0 && util::refuses_unnamed_files(errno)) {
    // No unnamed files here: a named one, unlinked at once.
    std::string name = (dir / ".report-rows-XXXXXX").string();
    // mkostemp writes the chosen name back into the string, which is why unlink can use it
    // afterwards.
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) fail("cannot set the report's rows aside in " + dir.string(), errno);
  util::random_fill(key_.span());
}

RowSpill::RowSpill(RowSpill&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      key_(std::move(other.key_)),
      pending_(std::move(other.pending_)),
      pending_rows_(other.pending_rows_),
      count_(other.count_),
      chunks_(other.chunks_),
      size_(other.size_),
      peak_rows_held_(other.peak_rows_held_) {}

RowSpill& RowSpill::operator=(RowSpill&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    key_ = std::move(other.key_);
    pending_ = std::move(other.pending_);
    pending_rows_ = other.pending_rows_;
    count_ = other.count_;
    chunks_ = other.chunks_;
    size_ = other.size_;
    peak_rows_held_ = other.peak_rows_held_;
  }
  return *this;
}

RowSpill::~RowSpill() {
  util::wipe(pending_.data(), pending_.size());
  if (fd_ >= 0) ::close(fd_);
}

void RowSpill::note_held(std::int64_t rows) const { peak_rows_held_ = std::max(peak_rows_held_, rows); }

void RowSpill::add(std::string_view row) {
  // The length prefix has 32 bits, so a longer row could not be described by it.
  if (row.size() > 0xffffffffu) throw AppError::io("a row of the report is too long to set aside");
  // The row "abc" becomes 03 00 00 00 followed by its three bytes. An empty row is four zero bytes
  // and still counts as a row.
  put_u32(pending_, static_cast<std::uint32_t>(row.size()));
  pending_.append(row);
  ++count_;
  note_held(++pending_rows_);
  if (pending_rows_ >= kSpillRows) seal();
}

void RowSpill::finish() {
  if (pending_rows_ > 0) seal();
  // Swapping with an empty string releases the buffer's memory, which clear() in seal() would
  // keep.
  std::string().swap(pending_);
}

// A chunk on file: the length of its sealed text (4 bytes), then the sealed text.
void RowSpill::seal() {
  std::vector<std::uint8_t> out(4 + pending_.size() + util::kAeadTagSize);
  const std::size_t sealed =
      util::aead_seal_into(key_of(key_), nonce_of(chunks_), bytes_of(pending_), {}, std::span(out).subspan(4));
  std::string head;
  put_u32(head, static_cast<std::uint32_t>(sealed));
  std::memcpy(out.data(), head.data(), 4);
  write_all(fd_, out.data(), 4 + sealed, size_);
  // Size and chunk count advance only after the write succeeded, so read() never enters a partly
  // written chunk.
  size_ += 4 + sealed;
  ++chunks_;
  util::wipe(pending_.data(), pending_.size());
  pending_.clear();
  pending_rows_ = 0;
}

void RowSpill::read(const std::function<void(std::string_view row)>& each) const {
  std::vector<unsigned char> sealed;
  std::string open;
  std::uint64_t at = 0;
  for (std::uint64_t chunk = 0; chunk < chunks_; ++chunk) {
    unsigned char head[4];
    read_all(fd_, head, 4, at);
    const std::uint32_t length = get_u32(head);
    // Checked before the buffer is sized: a sealed text is never shorter than its tag, and must
    // end within the bytes written.
    if (length < util::kAeadTagSize || at + 4 + length > size_) {
      throw AppError::io("the report's rows set aside were changed");
    }
    sealed.resize(length);
    read_all(fd_, sealed.data(), length, at + 4);
    at += 4 + length;
    open.resize(length - util::kAeadTagSize);
    // The nonce comes from the chunk's position, so chunks that were swapped fail to open, as do
    // altered ones.
    const std::optional<std::size_t> plain =
        util::aead_open_into(key_of(key_), nonce_of(chunk), sealed, {},
                             std::span(reinterpret_cast<std::uint8_t*>(open.data()), open.size()));
    if (!plain) throw AppError::io("the report's rows set aside were changed");
    const std::size_t opened = *plain;
    std::int64_t rows = 0;
    // A first pass checks every length before any row of this chunk is handed out; rows of earlier
    // chunks have already gone to the callback. Rows of 3 and 5 bytes move pos from 0 to 7 to 16.
    for (std::size_t pos = 0; pos < opened;) {
      if (opened - pos < 4) throw AppError::io("the report's rows set aside were changed");
      const std::uint32_t n = get_u32(reinterpret_cast<const unsigned char*>(open.data()) + pos);
      if (opened - pos - 4 < n) throw AppError::io("the report's rows set aside were changed");
      pos += 4 + n;
      ++rows;
    }
    note_held(rows);
    for (std::size_t pos = 0; pos < opened;) {
      const std::uint32_t n = get_u32(reinterpret_cast<const unsigned char*>(open.data()) + pos);
      // The view points into a buffer that the next chunk overwrites, so the callback must copy
      // what it wants to keep.
      each(std::string_view(open.data() + pos + 4, n));
      pos += 4 + n;
    }
  }
  util::wipe(open.data(), open.size());
}

}  // namespace pendrel::reports
