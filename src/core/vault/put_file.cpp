#include "core/vault/put_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/scope_exit.h"
#include "core/util/valid_utf8.h"
#include "core/vault/file_io.h"
#include "core/vault/sealed_file.h"

namespace pendrel::vault {

namespace fs = std::filesystem;

namespace {

struct ExtensionEntry {
  std::string_view extension;
  std::string_view mime;
  AttachmentKind kind;
};

constexpr std::array<ExtensionEntry, 27> kExtensions = {{
    {"pdf", "application/pdf", AttachmentKind::Pdf},
    {"png", "image/png", AttachmentKind::Image},
    {"jpg", "image/jpeg", AttachmentKind::Image},
    {"jpeg", "image/jpeg", AttachmentKind::Image},
    {"gif", "image/gif", AttachmentKind::Image},
    {"bmp", "image/bmp", AttachmentKind::Image},
    {"webp", "image/webp", AttachmentKind::Image},
    {"mp4", "video/mp4", AttachmentKind::Video},
    {"m4v", "video/mp4", AttachmentKind::Video},
    {"mov", "video/quicktime", AttachmentKind::Video},
    {"mkv", "video/x-matroska", AttachmentKind::Video},
    {"webm", "video/webm", AttachmentKind::Video},
    {"ogv", "video/ogg", AttachmentKind::Video},
    {"mp3", "audio/mpeg", AttachmentKind::Audio},
    {"m4a", "audio/mp4", AttachmentKind::Audio},
    {"wav", "audio/wav", AttachmentKind::Audio},
    {"ogg", "audio/ogg", AttachmentKind::Audio},
    {"oga", "audio/ogg", AttachmentKind::Audio},
    {"opus", "audio/ogg", AttachmentKind::Audio},
    {"flac", "audio/flac", AttachmentKind::Audio},
    {"doc", "application/msword", AttachmentKind::Other},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", AttachmentKind::Other},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", AttachmentKind::Other},
    {"txt", "text/plain", AttachmentKind::Other},
    {"md", "text/markdown", AttachmentKind::Other},
    {"csv", "text/csv", AttachmentKind::Other},
    {"tsv", "text/tab-separated-values", AttachmentKind::Other},
}};

constexpr std::string_view kDefaultMime = "application/octet-stream";
constexpr std::string_view kFallbackName = "archivo";

std::string stored_name(const fs::path& source) {
  const std::string name = source.filename().string();
  if (name.empty() || name == "." || name == "..") return std::string(kFallbackName);
  // A name of another system's encoding keeps its readable part and its extension (so also its
  // kind); each invalid sequence becomes U+FFFD, as the staged name the interface was shown.
  return util::valid_utf8_text(name);
}

}  // namespace

std::string_view attachment_kind_text(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::Pdf: return "pdf";
    case AttachmentKind::Image: return "image";
    case AttachmentKind::Video: return "video";
    case AttachmentKind::Audio: return "audio";
    case AttachmentKind::Other: return "other";
  }
  return "other";
}

MimeAndKind mime_for_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {kDefaultMime, AttachmentKind::Other};
  std::string extension(name.substr(dot + 1));
  if (extension.empty()) return {kDefaultMime, AttachmentKind::Other};
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const ExtensionEntry& entry : kExtensions) {
    if (entry.extension == extension) return {entry.mime, entry.kind};
  }
  return {kDefaultMime, AttachmentKind::Other};
}

namespace {

std::mutex g_probe_mutex;
std::function<void(std::string_view, const fs::path&)> g_probe;

void probe(std::string_view step, const fs::path& path) {
  std::function<void(std::string_view, const fs::path&)> current;
  {
    std::lock_guard lock(g_probe_mutex);
    current = g_probe;
  }
  if (current) current(step, path);
}

}  // namespace

void set_put_file_probe(std::function<void(std::string_view, const fs::path&)> probe_fn) {
  std::lock_guard lock(g_probe_mutex);
  g_probe = std::move(probe_fn);
}

PutBatch::~PutBatch() {
  if (thread_.joinable() || !pending_.empty()) {
    try {
      probe("dropped", fs::path());
    } catch (...) {
    }
  }
  stop_thread(true);
  for (const Pending& file : pending_) {
    ::close(file.fd);  // an unnamed file is gone with its descriptor
    if (!file.tmp.empty()) util::remove_all_quietly(file.tmp);
  }
}

void PutBatch::place(std::string& blob) {
  if (shard_.empty()) {
    shard_ = blob.substr(0, 2);
  } else {
    blob.replace(0, 2, shard_);
  }
}

int PutBatch::folder_fd(const fs::path& dir) {
  for (const auto& [path, fd] : folder_fds_) {
    if (path == dir) return fd.get();
  }
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) folder_fds_.emplace_back(dir, detail::UniqueFd(fd));
  return fd;
}

PutBatch::Temporary PutBatch::open_temporary(const fs::path& target) {
  Temporary temporary;
  if (unnamed_) {
    const fs::path dir = target.parent_path();
    const int dir_fd = folder_fd(dir);
    // Readable too: where it cannot be linked in, its bytes are copied to a named file.
    const int fd = dir_fd >= 0 ? ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
                               : ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temporary.fd = detail::UniqueFd(fd);
      struct stat info {};
      // Without /proc the file could never be linked in: named files from here on.
      if (linkable_ || ::stat(util::proc_path_of(fd).c_str(), &info) == 0) {
        linkable_ = true;
        return temporary;
      }
      temporary.fd = detail::UniqueFd();
    } else if (!util::refuses_unnamed_files(errno)) {
      detail::throw_io("cannot create a file in", dir, errno);  // a named file would fail the same way
    }
    unnamed_ = false;  // this file system refuses unnamed files
  }
  temporary.tmp = target;
  temporary.tmp += ".part";
  {
    util::OnFailure remove_tmp([&temporary] { util::remove_all_quietly(temporary.tmp); });
    temporary.fd = detail::open_file(temporary.tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::fchmod(temporary.fd.get(), 0600);  // a leftover file keeps its old mode when truncated
  }
  return temporary;
}

void PutBatch::add_folder(const fs::path& dir) {
  std::lock_guard lock(mutex_);
  if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
}

void PutBatch::add_file(int fd, fs::path tmp, fs::path target) {
  add_folder(target.parent_path());
  const int dir_fd = tmp.empty() ? folder_fd(target.parent_path()) : -1;
  std::unique_lock lock(mutex_);
  // Queued first, so that a failure below still leaves it to the destructor to remove.
  pending_.push_back(Pending{fd, std::move(tmp), std::move(target), dir_fd});
  ++in_flight_;
  if (failure_) std::rethrow_exception(failure_);
  // A single file needs no thread: finish() completes it on the caller's.
  if (!thread_.joinable() && in_flight_ > 1) thread_ = std::thread([this] { flush_files(); });
  changed_.notify_all();
  changed_.wait(lock, [this] { return in_flight_ <= kPendingFiles || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void PutBatch::no_more_files() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
}

void PutBatch::flush_files() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return !pending_.empty() || closing_ || abandoned_; });
    if (abandoned_) return;
    if (pending_.empty()) break;  // closing: every file is flushed
    Pending file = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    std::exception_ptr failed;
    try {
      complete(std::move(file));
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    --in_flight_;
    if (failed && !failure_) failure_ = failed;
    changed_.notify_all();
    if (failure_) return;
  }
  // The folders too, while the caller writes its rows: those added until now.
  std::vector<fs::path> dirs;
  dirs.swap(dirs_);
  lock.unlock();
  std::exception_ptr failed;
  try {
    name_flushed();
    flush_folders(std::move(dirs));
  } catch (...) {
    failed = std::current_exception();
  }
  lock.lock();
  if (failed && !failure_) failure_ = failed;
}

void PutBatch::stop_thread(bool abandon) {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    abandoned_ = abandoned_ || abandon;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

namespace {

// Flushes and closes the named temporary `tmp`, then gives it its blob's name: no temporary
// file outlives the batch.
void flush_and_rename(detail::UniqueFd fd, const fs::path& tmp, const fs::path& target) {
  {
    util::OnFailure remove_tmp([&tmp] { util::remove_all_quietly(tmp); });
    detail::sync_file(fd.get(), tmp);
    fd.close(tmp);
    probe("flushed", tmp);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    util::remove_all_quietly(tmp);
    detail::throw_io("cannot rename", tmp, err);
  }
}

// The blob is under its name; removed again should this step fail.
void named(const fs::path& target) {
  util::OnFailure remove_target([&target] { util::remove_all_quietly(target); });
  probe("renamed", target);
}

}  // namespace

void PutBatch::complete(Pending file) {
  detail::UniqueFd fd(file.fd);
  if (file.tmp.empty()) {
    detail::sync_file(fd.get(), file.target);
    probe("flushed", file.target);
    unnamed_files_.push_back(Flushed{std::move(fd), std::move(file.target), file.folder_fd});
    if (unnamed_files_.size() >= kUnnamedFiles) name_flushed();
    return;
  }
  flush_and_rename(std::move(fd), file.tmp, file.target);
  named(file.target);
}

void PutBatch::name_flushed() {
  while (!unnamed_files_.empty()) {
    Flushed file = std::move(unnamed_files_.front());
    unnamed_files_.pop_front();
    name_unnamed(std::move(file));
  }
}

void PutBatch::name_unnamed(Flushed file) {
  const int linked = file.folder_fd >= 0
                         ? util::link_unnamed_file(file.fd.get(), file.folder_fd, file.target.filename().c_str())
                         : util::link_unnamed_file(file.fd.get(), AT_FDCWD, file.target.c_str());
  if (linked == 0) {
    file.fd.close(file.target);  // the bytes are on the device: closing reports nothing more
  } else if (!util::refuses_linking(errno)) {
    detail::throw_io("cannot write", file.target, errno);  // the file goes with its descriptor
  } else {
    // Where this file system cannot link it in, its bytes go to a named file instead.
    fs::path tmp = file.target;
    tmp += ".part";
    detail::UniqueFd copy;
    {
      util::OnFailure remove_tmp([&tmp] { util::remove_all_quietly(tmp); });
      copy = detail::open_file(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::fchmod(copy.get(), 0600);  // a leftover file keeps its old mode when truncated
      util::copy_file_content(file.fd.get(), copy.get(), tmp);
    }
    flush_and_rename(std::move(copy), tmp, file.target);
  }
  named(file.target);
}

void PutBatch::finish() {
  probe("finishing", fs::path());
  stop_thread(false);
  if (failure_) std::rethrow_exception(failure_);
  while (!pending_.empty()) {
    Pending file = std::move(pending_.front());
    pending_.pop_front();
    --in_flight_;
    complete(std::move(file));
  }
  name_flushed();  // those flushed on the caller's thread
  closing_ = false;  // files added after this start the thread again
  std::vector<fs::path> dirs;
  dirs.swap(dirs_);  // those the thread did not flush
  flush_folders(std::move(dirs));
}

void PutBatch::flush_folders(std::vector<fs::path> dirs) {
  // Deepest first: a new shard folder's own entries before the vault folder's entry for it.
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const fs::path& dir : dirs) {
    detail::UniqueFd fd = detail::open_file(dir, O_RDONLY | O_DIRECTORY);
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
      detail::throw_io("cannot flush", dir, errno);
    }
    fd.close(dir);
    probe("folder flushed", dir);
  }
}

StoredFile vault_put_file(const fs::path& vault_dir, const fs::path& source) {
  PutBatch batch;
  StoredFile stored = vault_put_file(vault_dir, source, batch);
  batch.finish();
  return stored;
}

StoredFile vault_put_file(const fs::path& vault_dir, const fs::path& source, PutBatch& batch) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    const int err = errno;
    struct stat link {};
    // A link that leads nowhere is "not a file", like a folder; anything else is the OS error.
    if (::lstat(source.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) throw AppError::validation("not a file");
    detail::throw_io("cannot read", source, err);
  }
  // Folders, and also pipes and devices: opening a pipe would wait forever for a writer.
  if (!S_ISREG(st.st_mode)) throw AppError::validation("not a file");

  StoredFile stored;
  stored.name = stored_name(source);
  const MimeAndKind type = mime_for_name(stored.name);
  stored.mime = std::string(type.mime);
  stored.kind = type.kind;
  stored.key = new_file_key();

  detail::UniqueFd in = detail::open_file(source, O_RDONLY);
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) detail::throw_io("cannot measure", source, errno);
  if (!S_ISREG(opened.st_mode)) throw AppError::validation("not a file");
  stored.size = static_cast<std::uint64_t>(opened.st_size);

  stored.blob = new_blob_name();
  batch.place(stored.blob);
  const fs::path target = vault_blob_path(vault_dir, stored.blob);
  struct stat folder {};
  if (!batch.is_ready_folder(target.parent_path()) && ::stat(target.parent_path().c_str(), &folder) != 0) {
    // A new shard folder is an entry of the vault folder (and a new vault folder one of its
    // parent): those entries must last too.
    const bool new_vault = ::stat(vault_dir.c_str(), &folder) != 0;
    util::create_private_dir(target.parent_path());
    batch.add_folder(vault_dir);
    if (new_vault) batch.add_folder(vault_dir.parent_path().empty() ? fs::path(".") : vault_dir.parent_path());
  }
  batch.set_ready_folder(target.parent_path());
  FdSource reader(in.get());
  PutBatch::Temporary temporary = batch.open_temporary(target);
  {
    util::OnFailure remove_tmp([&temporary] {
      if (!temporary.tmp.empty()) util::remove_all_quietly(temporary.tmp);
    });
    stored.blake3 = seal_stream_unflushed(
        reader, stored.size, std::span<const std::uint8_t, kFileKeySize>(stored.key.data(), kFileKeySize),
        temporary.fd.get(), temporary.tmp.empty() ? target : temporary.tmp);
  }
  batch.add_file(temporary.fd.release(), std::move(temporary.tmp), target);
  return stored;
}

}  // namespace pendrel::vault
