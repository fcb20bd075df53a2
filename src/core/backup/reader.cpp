#include "core/backup/reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "core/db/schema.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/hash.h"
#include "core/util/scope_exit.h"

namespace pendrel::backup {

namespace {

AppError not_a_backup() { return AppError::validation("not a Pendrel backup"); }
AppError damaged() { return AppError::validation("backup is damaged"); }

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;  // with no extensible data, as the writer leaves it
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kDirectoryFixed = 46;
constexpr std::size_t kLocalFixed = 30;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
// The only general-purpose flag a stored, unencrypted entry without a data descriptor may
// carry: names in UTF-8.
constexpr std::uint16_t kUtf8Flag = 0x0800;

std::uint64_t le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A central directory record as read, before its entry is checked.
struct Record {
  ZipReader::Layout layout;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint64_t compressed = 0;
};

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path, Cancelled cancelled) : cancelled_(std::move(cancelled)) {
  // Opened without waiting and only as a regular file: a FIFO or a device named like a
  // backup is refused at once instead of blocking the job for good.
  fd_ = util::open_regular_file(path);
  util::OnFailure close_fd([this] { ::close(fd_); });
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw AppError::io_errno("cannot read the backup", errno);
  file_size_ = static_cast<std::uint64_t>(info.st_size);
}

ZipReader::~ZipReader() {
  if (fd_ >= 0) ::close(fd_);
}

void ZipReader::check_cancelled() const {
  if (cancelled_ && cancelled_()) throw AppError::cancelled();
}

void ZipReader::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw AppError::io_errno("cannot read the backup", errno);
    // Every offset was checked against the size the file had when it was opened.
    if (n == 0) throw AppError::io("cannot read the backup: the file became shorter while it was read");
    done += static_cast<std::size_t>(n);
    bytes_read_ += static_cast<std::uint64_t>(n);
  }
}

const std::vector<ZipReader::Layout>& ZipReader::entries() const {
  if (!entries_) {
    entries_ = read_layout();
    for (std::size_t i = 0; i < entries_->size(); ++i) by_name_.try_emplace((*entries_)[i].name, i);
  }
  return *entries_;
}

const ZipReader::Layout* ZipReader::find(std::string_view name) const {
  const std::vector<Layout>& all = entries();
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &all[it->second];
}

std::vector<ZipReader::Layout> ZipReader::read_layout() const {
  // The end record closes the file: no comment, so nothing after it and no second candidate
  // for another reader to prefer.
  if (file_size_ < kEndSize) throw not_a_backup();
  const std::uint64_t end_at = file_size_ - kEndSize;
  std::uint8_t end[kEndSize];
  read_at(end_at, end, sizeof end);
  if (le(end, 4) != kEndSignature || le(end + 20, 2) != 0) throw not_a_backup();
  if (le(end + 4, 2) != 0 || le(end + 6, 2) != 0 || le(end + 8, 2) != le(end + 10, 2)) throw not_a_backup();
  const std::uint64_t count16 = le(end + 10, 2);
  const std::uint64_t size32 = le(end + 12, 4);
  const std::uint64_t offset32 = le(end + 16, 4);
  std::uint64_t count = count16;
  std::uint64_t directory_size = size32;
  std::uint64_t directory_offset = offset32;
  // Where the directory must end: at the ZIP64 end record when there is one, else at the end
  // record. The writer adds the ZIP64 records exactly when a field is at its maximum, and
  // then each field below its maximum must agree with its 64-bit value.
  std::uint64_t directory_end = end_at;
  if (count16 == kMax16 || size32 == kMax32 || offset32 == kMax32) {
    if (end_at < kLocatorSize + kEnd64Size) throw not_a_backup();
    std::uint8_t locator[kLocatorSize];
    read_at(end_at - kLocatorSize, locator, sizeof locator);
    const std::uint64_t record_at = end_at - kLocatorSize - kEnd64Size;
    if (le(locator, 4) != kLocatorSignature || le(locator + 4, 4) != 0 || le(locator + 8, 8) != record_at ||
        le(locator + 16, 4) != 1) {
      throw not_a_backup();
    }
    std::uint8_t record[kEnd64Size];
    read_at(record_at, record, sizeof record);
    if (le(record, 4) != kEnd64Signature || le(record + 4, 8) != kEnd64Size - 12 || le(record + 16, 4) != 0 ||
        le(record + 20, 4) != 0 || le(record + 24, 8) != le(record + 32, 8)) {
      throw not_a_backup();
    }
    count = le(record + 32, 8);
    directory_size = le(record + 40, 8);
    directory_offset = le(record + 48, 8);
    if ((count16 != kMax16 && count16 != count) || (size32 != kMax32 && size32 != directory_size) ||
        (offset32 != kMax32 && offset32 != directory_offset)) {
      throw not_a_backup();
    }
    directory_end = record_at;
  }
  if (directory_offset > directory_end || directory_size != directory_end - directory_offset) throw not_a_backup();
  if (count > kEntryLimit || count > directory_size / kDirectoryFixed) throw not_a_backup();

  // The directory, record by record: it must hold exactly `count` records and nothing else.
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(count));
  std::uint64_t at = directory_offset;
  std::vector<std::uint8_t> variable;
  for (std::uint64_t i = 0; i < count; ++i) {
    if ((i & 4095) == 0) check_cancelled();
    std::uint8_t h[kDirectoryFixed];
    if (directory_end - at < kDirectoryFixed) throw not_a_backup();
    read_at(at, h, sizeof h);
    if (le(h, 4) != kDirectorySignature || le(h + 34, 2) != 0) throw not_a_backup();
    Record record;
    record.flags = static_cast<std::uint16_t>(le(h + 8, 2));
    record.method = static_cast<std::uint16_t>(le(h + 10, 2));
    record.layout.crc = static_cast<std::uint32_t>(le(h + 16, 4));
    record.compressed = le(h + 20, 4);
    record.layout.size = le(h + 24, 4);
    record.layout.header = le(h + 42, 4);
    const std::size_t name_size = le(h + 28, 2);
    const std::size_t extra_size = le(h + 30, 2);
    const std::size_t comment_size = le(h + 32, 2);
    const std::uint64_t record_size = kDirectoryFixed + name_size + extra_size + comment_size;
    if (directory_end - at < record_size) throw not_a_backup();
    variable.resize(name_size + extra_size);
    read_at(at + kDirectoryFixed, variable.data(), variable.size());
    record.layout.name.assign(reinterpret_cast<const char*>(variable.data()), name_size);
    // The ZIP64 field holds, in this order, each of the three that is at its maximum above.
    const std::uint8_t* extra = variable.data() + name_size;
    for (std::size_t e = 0; e + 4 <= extra_size;) {
      const std::uint64_t id = le(extra + e, 2);
      const std::size_t size = le(extra + e + 2, 2);
      if (e + 4 + size > extra_size) throw not_a_backup();
      if (id == 0x0001) {
        std::size_t p = e + 4;
        for (std::uint64_t* field : {&record.layout.size, &record.compressed, &record.layout.header}) {
          if (*field != kMax32) continue;
          if (p + 8 > e + 4 + size) throw not_a_backup();
          *field = le(extra + p, 8);
          p += 8;
        }
      }
      e += 4 + size;
    }
    at += record_size;
    records.push_back(std::move(record));
  }
  if (at != directory_end) throw not_a_backup();

  // Each entry stored as the writer stores it, its local header agreeing with its record.
  std::vector<std::uint8_t> local;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if ((i & 4095) == 0) check_cancelled();
    Record& record = records[i];
    ZipReader::Layout& entry = record.layout;
    if (record.method != 0 || (record.flags & ~kUtf8Flag) != 0 || record.compressed != entry.size) throw damaged();
    const std::uint64_t local_size = kLocalFixed + entry.name.size();
    if (entry.header > directory_offset || directory_offset - entry.header < local_size) throw damaged();
    local.resize(local_size);
    read_at(entry.header, local.data(), local.size());
    if (le(local.data(), 4) != kLocalSignature || le(local.data() + 6, 2) != record.flags ||
        le(local.data() + 8, 2) != 0 || le(local.data() + 26, 2) != entry.name.size() ||
        std::memcmp(local.data() + kLocalFixed, entry.name.data(), entry.name.size()) != 0) {
      throw damaged();
    }
    entry.data = entry.header + local_size + le(local.data() + 28, 2);
    if (entry.data > directory_offset || entry.size > directory_offset - entry.data) throw damaged();
  }

  // The entries lie one after another from the start of the file up to the directory: no
  // bytes are shared, none are left over.
  std::vector<const ZipReader::Layout*> by_place;
  by_place.reserve(records.size());
  for (const Record& record : records) by_place.push_back(&record.layout);
  std::sort(by_place.begin(), by_place.end(), [](const auto* a, const auto* b) { return a->header < b->header; });
  std::uint64_t next = 0;
  for (const ZipReader::Layout* entry : by_place) {
    if (entry->header != next) throw damaged();
    next = entry->data + entry->size;
  }
  if (next != directory_offset) throw damaged();

  std::vector<ZipReader::Layout> out;
  out.reserve(records.size());
  for (Record& record : records) out.push_back(std::move(record.layout));
  return out;
}

ZipReader::Stream::Stream(const ZipReader& reader, const Layout& entry, bool check_crc)
    : reader_(&reader),
      at_(entry.data),
      left_(entry.size),
      expected_crc_(entry.crc),
      crc_(static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0))),
      check_crc_(check_crc) {}

std::optional<ZipReader::Stream> ZipReader::open(const std::string& name) const {
  const Layout* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  return Stream(*this, *entry, true);
}

std::optional<ZipReader::Stream> ZipReader::open_listed(const std::string& name) const {
  const Layout* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  return Stream(*this, *entry, false);
}

std::size_t ZipReader::Stream::read(std::span<std::uint8_t> buffer) {
  reader_->check_cancelled();
  if (left_ == 0) {
    if (check_crc_ && crc_ != expected_crc_) throw damaged();
    return 0;
  }
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
  reader_->read_at(at_, buffer.data(), n);
  if (check_crc_) crc_ = static_cast<std::uint32_t>(crc32(crc_, buffer.data(), static_cast<uInt>(n)));
  at_ += n;
  left_ -= n;
  return n;
}

std::vector<std::uint8_t> ZipReader::Stream::buffer() const {
  return std::vector<std::uint8_t>(
      static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(kStreamBuffer, left_))));
}

EntryCheck check_backup_entry(ZipReader::Stream& stream) {
  std::vector<std::uint8_t> buffer = stream.buffer();
  util::Blake3 hasher;
  EntryCheck check;
  for (;;) {
    const std::size_t n = stream.read(buffer);
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), n));
    check.size += n;
  }
  check.blake3 = util::to_hex(hasher.finalize());
  return check;
}

Manifest read_backup_manifest(const ZipReader& archive) {
  const std::vector<ZipReader::Layout>& entries = archive.entries();
  auto declared = [&](std::string_view name) -> std::optional<std::uint64_t> {
    const ZipReader::Layout* entry = archive.find(name);
    return entry != nullptr ? std::optional(entry->size) : std::nullopt;
  };
  const std::optional<std::uint64_t> manifest_size = declared(kManifestEntry);
  if (!manifest_size || *manifest_size > manifest_limit(entries.size())) throw not_a_backup();

  std::optional<ZipReader::Stream> manifest_stream = archive.open(std::string(kManifestEntry));
  std::string text;
  {
    std::vector<std::uint8_t> buffer(kStreamBuffer);
    for (;;) {
      const std::size_t n = manifest_stream->read(buffer);
      if (n == 0) break;
      text.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
  }
  manifest_stream.reset();
  // A manifest that is not UTF-8 is not a manifest: the same refusal as any other.
  if (!util::is_valid_utf8(text)) throw not_a_backup();
  Manifest manifest;
  try {
    manifest = manifest_from_json(text);
  } catch (const std::invalid_argument&) {
    throw not_a_backup();
  }

  if (manifest.format != kBackupFormat || manifest.version != kBackupFormatVersion) {
    throw AppError::validation("unsupported backup format");
  }
  if (manifest.schema_version > db::kLatestSchemaVersion) {
    throw AppError::database_newer_than_app(manifest.schema_version, db::kLatestSchemaVersion);
  }
  for (std::string_view required : {"pendrel.db", "keys.json"}) {
    bool listed = false;
    for (const Entry& entry : manifest.files) listed = listed || entry.path == required;
    if (!listed) throw AppError::validation("backup is incomplete");
  }
  const AppError unexpected = AppError::validation("backup contains unexpected files");
  if (entries.size() != manifest.files.size() + 1) throw unexpected;

  // Every name listed once, every archive entry listed (or the manifest) and present once:
  // the lookups by name below then always find the one entry that was counted.
  std::set<std::string> listed;
  for (const Entry& entry : manifest.files) {
    if (!listed.insert(entry.path).second) throw unexpected;
  }
  std::set<std::string> seen;
  for (const ZipReader::Layout& entry : entries) {
    if (!seen.insert(entry.name).second) throw unexpected;
    if (entry.name != kManifestEntry && listed.count(entry.name) == 0) throw unexpected;
  }

  // Each entry holds exactly the size its manifest declares, checked before any entry is read.
  for (const Entry& entry : manifest.files) {
    if (!is_allowed_backup_entry(entry.path)) throw unexpected;
    if (declared(entry.path) != entry.size) throw damaged();
  }
  return manifest;
}

Manifest open_backup_archive(const std::filesystem::path& path, Cancelled cancelled) {
  ZipReader archive(path, std::move(cancelled));
  Manifest manifest = read_backup_manifest(archive);
  for (const Entry& entry : manifest.files) {
    std::optional<ZipReader::Stream> stream = archive.open_listed(entry.path);
    if (!stream) throw AppError::validation("backup is incomplete");
    const EntryCheck check = check_backup_entry(*stream);
    if (check.size != entry.size || check.blake3 != entry.blake3) {
      throw AppError::validation("backup is damaged");
    }
  }
  return manifest;
}

}  // namespace pendrel::backup
