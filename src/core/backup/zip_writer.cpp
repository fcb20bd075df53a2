/*
 * Builds a ZIP archive front to back: headers and entry data pass through put, which appends to a
 * buffered writer and advances position_, the running file offset. start_entry lays down a local
 * header with placeholder CRC and sizes, write adds data and updates the newest record, and
 * finish_entry patches that header in place. records_ carries what finish needs to build the
 * central directory. The calls must run start_entry, then any number of writes, for one entry
 * after another, then finish once.
 */
#include "core/backup/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "core/util/app_error.h"

namespace pendrel::backup {

namespace {

constexpr std::uint16_t kVersionNeeded = 45;                 // ZIP64
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 45u;    // Unix
constexpr std::uint16_t kDosTime = 0x0000;                   // 00:00:00
constexpr std::uint16_t kDosDate = 0x0021;                   // 1980-01-01
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::size_t kLocalHeaderFixed = 30;

// Appends fields in little-endian order by shifting, so the host's byte order does not matter:
// 0x0021 becomes 21 00.
class Bytes {
 public:
  Bytes& u16(std::uint16_t v) {
    data_.push_back(static_cast<std::uint8_t>(v));
    data_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) data_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& text(const std::string& s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
  }
  std::span<const std::uint8_t> view() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

// The maximum itself marks a value held in a ZIP64 field, so it counts as not fitting: 4294967294
// is written as it is, 4294967295 becomes the marker.
std::uint32_t clamp32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

// pwrite leaves the descriptor's own offset alone, so patching an earlier header does not disturb
// where appended data goes. The loop covers short writes and interrupted calls.
void pwrite_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      vault::detail::throw_io("write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

StoredZipWriter::StoredZipWriter(const std::filesystem::path& path)
    : path_(path),
      owned_fd_(vault::detail::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0600)),
      fd_(owned_fd_.get()),
      out_(fd_, path_) {}

StoredZipWriter::StoredZipWriter(Replacing target)
    : path_(std::move(target.destination)),
      replacement_(target.folder_fd >= 0 ? std::make_unique<util::ReplacementFile>(target.folder_fd, path_)
                                         : std::make_unique<util::ReplacementFile>(path_)),
      fd_(replacement_->fd()),
      out_(fd_, path_) {}

void StoredZipWriter::put(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  out_.write(bytes);
  position_ += bytes.size();
}

void StoredZipWriter::start_entry(const std::string& name) {
  if (open_entry_) finish_entry();
  if (name.size() > kMax16) throw AppError::io("entry name too long: " + name);
  // The offset is taken before the header is put, so it points at the header itself.
  records_.push_back(Record{name, position_, 0, static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0))});
  Bytes header;
  header.u32(0x04034b50).u16(kVersionNeeded).u16(0).u16(0).u16(kDosTime).u16(kDosDate);
  header.u32(0).u32(kMax32).u32(kMax32);  // CRC and sizes: written back when the entry ends
  // The extra field takes 20 bytes: a 2-byte id, a 2-byte length and two 8-byte sizes.
  header.u16(static_cast<std::uint16_t>(name.size())).u16(20).text(name);
  header.u16(0x0001).u16(16).u64(0).u64(0);
  put(header.view());
  open_entry_ = true;
}

// Needs an earlier start_entry, since it works on the last record.
void StoredZipWriter::write(std::span<const std::uint8_t> bytes) {
  Record& record = records_.back();
  // zlib's crc32 takes at most 4 GiB per call.
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    record.crc = static_cast<std::uint32_t>(crc32(record.crc, bytes.data() + done, static_cast<uInt>(n)));
    done += n;
  }
  record.size += bytes.size();
  put(bytes);
}

void StoredZipWriter::finish_entry() {
  open_entry_ = false;
  const Record& record = records_.back();
  // The header may still sit in the buffer with its placeholders; flushed after the patch, it
  // would overwrite the real values.
  out_.flush();
  Bytes crc;
  crc.u32(record.crc);
  // The CRC follows 14 bytes of signature, version, flags, method, time and date.
  pwrite_all(fd_, crc.view(), record.offset + 14, path_);
  Bytes sizes;
  sizes.u64(record.size).u64(record.size);
  // Skips the extra field's id and length. For "keys.json" at offset 0 the sizes start at 30 + 9 +
  // 4 = 43.
  pwrite_all(fd_, sizes.view(), record.offset + kLocalHeaderFixed + record.name.size() + 4, path_);
}

void StoredZipWriter::finish() {
  if (open_entry_) finish_entry();
  const std::uint64_t directory_offset = position_;
  for (const Record& record : records_) {
    Bytes extra;
    // Only values that overflow are listed, sizes before offset. A 100-byte entry at 5 GiB gets 8
    // bytes here and, with the id and length, a 12-byte extra field.
    if (record.size >= kMax32) extra.u64(record.size).u64(record.size);
    if (record.offset >= kMax32) extra.u64(record.offset);
    Bytes zip64;
    if (!extra.view().empty()) {
      zip64.u16(0x0001).u16(static_cast<std::uint16_t>(extra.view().size()));
    }
    Bytes header;
    header.u32(0x02014b50).u16(kVersionMadeBy).u16(kVersionNeeded).u16(0).u16(0).u16(kDosTime).u16(kDosDate);
    header.u32(record.crc).u32(clamp32(record.size)).u32(clamp32(record.size));
    header.u16(static_cast<std::uint16_t>(record.name.size()));
    header.u16(static_cast<std::uint16_t>(zip64.view().size() + extra.view().size()));
    header.u16(0).u16(0).u16(0).u32(kExternalAttributes).u32(clamp32(record.offset));
    header.text(record.name);
    put(header.view());
    put(zip64.view());
    put(extra.view());
  }
  const std::uint64_t directory_size = position_ - directory_offset;
  const std::uint64_t count = records_.size();
  // Uses the same thresholds as the clamped fields below, so a marker there has its real value
  // here.
  if (count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32) {
    const std::uint64_t record_offset = position_;
    Bytes end64;
    // 44 counts the record's bytes after its signature and this length field.
    end64.u32(0x06064b50).u64(44).u16(kVersionMadeBy).u16(kVersionNeeded).u32(0).u32(0);
    end64.u64(count).u64(count).u64(directory_size).u64(directory_offset);
    end64.u32(0x07064b50).u32(0).u64(record_offset).u32(1);
    put(end64.view());
  }
  Bytes end;
  const std::uint16_t count16 = count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count);
  end.u32(0x06054b50).u16(0).u16(0).u16(count16).u16(count16);
  end.u32(clamp32(directory_size)).u32(clamp32(directory_offset)).u16(0);
  put(end.view());
  out_.flush();
  // owned_fd_ holds no file in this mode, so the sync and close below are skipped.
  if (replacement_) {
    replacement_->commit();
    return;
  }
  vault::detail::sync_file(fd_, path_);
  owned_fd_.close(path_);
}

}  // namespace pendrel::backup
