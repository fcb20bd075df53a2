#include "core/backup/reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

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

namespace pendrel::backup {

namespace {

AppError not_a_backup() { return AppError::validation("not an Pendrel backup"); }
AppError damaged() { return AppError::validation("backup is damaged"); }

std::uint64_t le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw not_a_backup();
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// The archive's layout as its central directory gives it, read by hand: libzip does not tell
// where an entry's data lies, and the checks below must come before any entry is read.
std::vector<ZipReader::Layout> ZipReader::layout() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw AppError::io(std::strerror(errno));
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  if (file_size < 22) throw not_a_backup();
  // The end record: the last signature within the final 22 + 65,535 bytes.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535);
  std::vector<std::uint8_t> tail(tail_size);
  read_at(fd_, file_size - tail_size, tail.data(), tail.size());
  std::optional<std::uint64_t> end_at;
  for (std::uint64_t i = tail_size - 22 + 1; i-- > 0;) {
    if (le(&tail[i], 4) == 0x06054b50) {
      end_at = i;
      break;
    }
  }
  if (!end_at) throw not_a_backup();
  const std::uint8_t* end = &tail[*end_at];
  std::uint64_t count = le(end + 10, 2);
  std::uint64_t directory_size = le(end + 12, 4);
  std::uint64_t directory_offset = le(end + 16, 4);
  const std::uint64_t end_offset = file_size - tail_size + *end_at;
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    if (end_offset < 20) throw not_a_backup();
    std::uint8_t locator[20];
    read_at(fd_, end_offset - 20, locator, sizeof locator);
    if (le(locator, 4) != 0x07064b50) throw not_a_backup();
    const std::uint64_t record_at = le(locator + 8, 8);
    if (record_at > file_size || file_size - record_at < 56) throw not_a_backup();
    std::uint8_t record[56];
    read_at(fd_, record_at, record, sizeof record);
    if (le(record, 4) != 0x06064b50) throw not_a_backup();
    count = le(record + 32, 8);
    directory_size = le(record + 40, 8);
    directory_offset = le(record + 48, 8);
  }
  if (directory_offset > file_size || directory_size > file_size - directory_offset) throw not_a_backup();
  if (count != entry_count() || count > directory_size / 46) throw not_a_backup();
  std::vector<std::uint8_t> directory(directory_size);
  read_at(fd_, directory_offset, directory.data(), directory.size());

  std::vector<Layout> out;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (directory.size() - at < 46 || le(&directory[at], 4) != 0x02014b50) throw not_a_backup();
    const std::uint8_t* h = &directory[at];
    Layout entry;
    entry.flags = static_cast<std::uint16_t>(le(h + 8, 2));
    entry.method = static_cast<std::uint16_t>(le(h + 10, 2));
    entry.stored_size = le(h + 20, 4);
    entry.size = le(h + 24, 4);
    const std::size_t name_size = le(h + 28, 2);
    const std::size_t extra_size = le(h + 30, 2);
    const std::size_t comment_size = le(h + 32, 2);
    entry.header = le(h + 42, 4);
    const std::size_t record_size = 46 + name_size + extra_size + comment_size;
    if (directory.size() - at < record_size) throw not_a_backup();
    entry.name.assign(reinterpret_cast<const char*>(h + 46), name_size);
    // The ZIP64 field holds, in this order, each of the three that is at its maximum above.
    for (std::size_t e = 46 + name_size; e + 4 <= 46 + name_size + extra_size;) {
      const std::uint64_t id = le(h + e, 2);
      const std::size_t size = le(h + e + 2, 2);
      if (e + 4 + size > 46 + name_size + extra_size) throw not_a_backup();
      if (id == 0x0001) {
        std::size_t p = e + 4;
        for (std::uint64_t* field : {&entry.size, &entry.stored_size, &entry.header}) {
          if (*field != 0xFFFFFFFF) continue;
          if (p + 8 > e + 4 + size) throw not_a_backup();
          *field = le(h + p, 8);
          p += 8;
        }
      }
      e += 4 + size;
    }
    at += record_size;
    // The local header, whose own name and extra field lengths place the data.
    std::uint8_t local[30];
    if (entry.header > directory_offset || directory_offset - entry.header < 30) throw damaged();
    read_at(fd_, entry.header, local, sizeof local);
    if (le(local, 4) != 0x04034b50) throw damaged();
    entry.data = entry.header + 30 + le(local + 26, 2) + le(local + 28, 2);
    if (entry.data > directory_offset || entry.stored_size > directory_offset - entry.data) throw damaged();
    out.push_back(std::move(entry));
  }
  return out;
}

ZipReader::ZipReader(const std::filesystem::path& path) {
  // Opened without waiting and only as a regular file: a FIFO or a device named like a
  // backup is refused at once instead of blocking the job for good.
  const int fd = util::open_regular_file(path);
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) {
    const int err = errno;
    ::close(fd);
    throw AppError::io(std::string(std::strerror(err)) + ": " + path.string());
  }
  int error = 0;
  archive_ = zip_fdopen(fd, ZIP_RDONLY, &error);
  if (archive_ == nullptr) {
    ::close(fd);  // zip_fdopen keeps the descriptor only when it succeeds
    ::close(fd_);
    fd_ = -1;
    throw not_a_backup();
  }
}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> ZipReader::name_at(std::uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

std::optional<ZipReader::Stream> ZipReader::open(const std::string& name) const {
  const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  zip_file* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return std::nullopt;
  return Stream(file);
}

ZipReader::Stream::~Stream() {
  if (file_ != nullptr) zip_fclose(file_);
}

std::size_t ZipReader::Stream::read(std::span<std::uint8_t> buffer) {
  const zip_int64_t n = zip_fread(file_, buffer.data(), buffer.size());
  if (n < 0) {
    const char* text = zip_error_strerror(zip_file_get_error(file_));
    throw AppError::io(text != nullptr ? text : "read error");
  }
  return static_cast<std::size_t>(n);
}

EntryCheck check_backup_entry(ZipReader::Stream& stream) {
  std::vector<std::uint8_t> buffer(kStreamBuffer);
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

  // Before anything is read: every entry is stored as this program writes it (no compression,
  // no encryption, its stored size its size), and no two entries share bytes, so reading every
  // entry reads the file at most once whatever its directory claims.
  std::vector<ZipReader::Layout> layout = archive.layout();
  for (const ZipReader::Layout& entry : layout) {
    if (entry.method != 0 || (entry.flags & 0x0001) != 0 || entry.stored_size != entry.size) throw damaged();
  }
  std::sort(layout.begin(), layout.end(), [](const auto& a, const auto& b) { return a.header < b.header; });
  for (std::size_t i = 1; i < layout.size(); ++i) {
    if (layout[i].header < layout[i - 1].data + layout[i - 1].stored_size) throw damaged();
  }
  auto declared = [&](const std::string& name) -> std::optional<std::uint64_t> {
    for (const ZipReader::Layout& entry : layout) {
      if (entry.name == name) return entry.size;
    }
    return std::nullopt;
  };
  if (auto size = declared(std::string(kManifestEntry)); size && *size > kManifestLimit) throw not_a_backup();

  std::optional<ZipReader::Stream> manifest_stream = archive.open(std::string(kManifestEntry));
  if (!manifest_stream) throw not_a_backup();
  std::string text;
  {
    std::vector<std::uint8_t> buffer(kStreamBuffer);
    while (text.size() < kManifestLimit) {
      const std::size_t want = std::min(buffer.size(), kManifestLimit - text.size());
      const std::size_t n = manifest_stream->read(std::span<std::uint8_t>(buffer.data(), want));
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
  if (archive.entry_count() != manifest.files.size() + 1) throw unexpected;

  // Every name listed once, every archive entry listed (or the manifest) and present once:
  // the lookups by name below then always find the one entry that was counted.
  std::set<std::string> listed;
  for (const Entry& entry : manifest.files) {
    if (!listed.insert(entry.path).second) throw unexpected;
  }
  std::set<std::string> seen;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    std::optional<std::string> name = archive.name_at(i);
    if (!name || !seen.insert(*name).second) throw unexpected;
    if (*name != kManifestEntry && listed.count(*name) == 0) throw unexpected;
  }

  // Each entry holds exactly the size its manifest declares, checked before any entry is read.
  for (const Entry& entry : manifest.files) {
    if (!is_allowed_backup_entry(entry.path)) throw unexpected;
    if (declared(entry.path) != entry.size) throw damaged();
  }
  return manifest;
}

Manifest open_backup_archive(const std::filesystem::path& path) {
  ZipReader archive(path);
  Manifest manifest = read_backup_manifest(archive);
  for (const Entry& entry : manifest.files) {
    std::optional<ZipReader::Stream> stream = archive.open(entry.path);
    if (!stream) throw AppError::validation("backup is incomplete");
    const EntryCheck check = check_backup_entry(*stream);
    if (check.size != entry.size || check.blake3 != entry.blake3) {
      throw AppError::validation("backup is damaged");
    }
  }
  return manifest;
}

}  // namespace pendrel::backup
