#include "core/backup/reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "core/db/schema.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"

namespace pendrel::backup {

namespace {

AppError not_a_backup() { return AppError::validation("not an Pendrel backup"); }

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw AppError::io(std::string(std::strerror(errno)) + ": " + path.string());
  int error = 0;
  archive_ = zip_fdopen(fd, ZIP_RDONLY, &error);
  if (archive_ == nullptr) {
    ::close(fd);  // zip_fdopen keeps the descriptor only when it succeeds
    throw not_a_backup();
  }
}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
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

Manifest open_backup_archive(const std::filesystem::path& path) {
  ZipReader archive(path);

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

  for (const Entry& entry : manifest.files) {
    if (!is_allowed_backup_entry(entry.path)) throw unexpected;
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
