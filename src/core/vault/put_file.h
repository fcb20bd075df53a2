// Storing a file of the user's disk in the vault as a new sealed file. Touches no database: the
// importing code records the answer afterwards (and wraps the key with new_wrapped_file_key).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/secret.h"
#include "core/vault/file_io.h"

namespace pendrel::vault {

enum class AttachmentKind { Pdf, Image, Video, Audio, Other };

// "pdf", "image", "video", "audio", "other".
std::string_view attachment_kind_text(AttachmentKind kind);

struct MimeAndKind {
  std::string_view mime;
  AttachmentKind kind;
};

// From the file name's extension alone: the text after its last point (none when there is no
// point or the only point is the first character), lowered in ASCII, looked up exactly;
// "application/octet-stream" and Other for anything not in the table.
MimeAndKind mime_for_name(std::string_view name);

// What an attachment row needs of a newly stored file.
struct StoredFile {
  std::string name;     // the source's final path component (U+FFFD for bytes that are not UTF-8), or "archivo"
  std::string blob;     // 32 lower-case hex characters
  std::string blake3;   // of the plaintext, 64 lower-case hex characters
  std::uint64_t size = 0;
  std::string mime;
  util::SecretBytes key;  // the new file key, still unwrapped
  AttachmentKind kind = AttachmentKind::Other;
};

// Seals the file at `source` (links followed) into a new blob of `vault_dir`: written unnamed
// (or as "<blob>.part" where the file system refuses unnamed files) beside its final place,
// flushed, then given its name, and the folder flushed so that the new name survives a crash.
// Streams the file with bounded memory; no size limit. Throws io (the OS error), validation "not
// a file" (a folder, a link that leads nowhere, or anything else that is not a regular file),
// validation "file changed while importing" (the file shrank or grew while it was read) or
// crypto. A failure leaves no temporary file.
StoredFile vault_put_file(const std::filesystem::path& vault_dir, const std::filesystem::path& source);

// The files of one batch on their way to being durable. A batch shares its flushes: each
// sealed file is written as a temporary with its writeback started, and a second thread flushes
// it while the next files are sealed (at most kPendingFiles wait, each with its open
// descriptor), so that the disk works while the processor seals. The temporary is an unnamed
// file (nothing for a crash to leave), linked in under the blob's name once flushed, or where
// the file system refuses unnamed files "<blob>.part", renamed once flushed. The unnamed files
// are named together once the batch's last file is flushed (or kUnnamedFiles of them wait):
// a name given between two flushes makes the next flush write the folder too, which slowed
// each flush by a sixth. Each file's bytes are still flushed before its name appears, and each
// folder that received names is flushed once, after the batch's last name: by the batch's
// thread where it runs (after no_more_files(), while the caller writes its rows), otherwise
// in finish(). The blobs of one batch also share their first two characters, so that they land
// in one folder of the vault and one folder flush serves them all (the other 30 characters stay
// random: 120 bits). A batch dropped before finish() stops its thread and drops the temporary
// files it still holds; the blobs already named are the caller's to remove. A crash before
// finish() returns leaves whole blobs that no row names yet (and "<blob>.part" files, whole or
// not, where temporaries are named), as a crash during one file did: the rows naming them are
// committed only after finish().
class PutBatch {
 public:
  static constexpr std::size_t kPendingFiles = 32;
  // Unnamed files flushed and waiting for their names, each with its open descriptor.
  static constexpr std::size_t kUnnamedFiles = 128;

  // Where the sealed files wait for their flush: unnamed files given their names once
  // flushed, on file systems that allow them; files named "<blob>.part" elsewhere, and when
  // asked for (tests of that fallback).
  enum class Temporaries { UnnamedWhereSupported, Named };

  explicit PutBatch(Temporaries temporaries = Temporaries::UnnamedWhereSupported)
      : unnamed_(temporaries == Temporaries::UnnamedWhereSupported) {}
  PutBatch(const PutBatch&) = delete;
  PutBatch& operator=(const PutBatch&) = delete;
  ~PutBatch();

  // Gives a new blob name the batch's first two characters (the first name's).
  void place(std::string& blob);
  // A sealed file's temporary: an open, unnamed file in `target`'s folder, or `tmp` (its
  // "<blob>.part") where the folder's file system refuses unnamed files. Throws io.
  struct Temporary {
    detail::UniqueFd fd;
    std::filesystem::path tmp;  // empty for an unnamed file
  };
  Temporary open_temporary(const std::filesystem::path& target);
  // The folder the batch's last file went to, known to be there: the next files of the batch
  // go to it too.
  bool is_ready_folder(const std::filesystem::path& dir) const { return dir == ready_folder_; }
  void set_ready_folder(const std::filesystem::path& dir) { ready_folder_ = dir; }
  // A folder whose new entries must last (a new shard folder's parent).
  void add_folder(const std::filesystem::path& dir);
  // Takes over `fd`, open on the sealed, unflushed temporary file that becomes `target` (named
  // `tmp`, or unnamed when `tmp` is empty); waits while kPendingFiles already wait. Throws the
  // failure of an earlier file of the batch (as finish()), if any.
  void add_file(int fd, std::filesystem::path tmp, std::filesystem::path target);
  // No more files come: the batch's thread names the flushed files as soon as the last is
  // flushed, and flushes their folders, without waiting for finish().
  void no_more_files();
  // Flushes and names every waiting file, then flushes every folder added, each once, deepest
  // first. Every blob of the batch is durable under its name once this returns. Throws io (the
  // OS error) when a file cannot be flushed or named (its temporary file is removed) or a
  // folder cannot be opened or flushed; a file system that cannot flush folders at all is taken
  // as flushing their entries with the files.
  void finish();

 private:
  struct Pending {
    int fd;
    std::filesystem::path tmp;
    std::filesystem::path target;
    int folder_fd;  // the target's folder (the batch's), or -1 to reach it by its path
  };
  // A descriptor of `dir` kept for the batch's life, through which its files are made and
  // named without walking the folder's path again for each; -1 when it cannot be opened.
  int folder_fd(const std::filesystem::path& dir);
  struct Flushed {
    detail::UniqueFd fd;
    std::filesystem::path target;
    int folder_fd;
  };
  // Flushes a sealed file; a named temporary is then renamed, an unnamed one waits in
  // unnamed_files_ for its name.
  void complete(Pending file);
  // Names every flushed unnamed file, in order.
  void name_flushed();
  static void name_unnamed(Flushed file);
  void flush_files();  // the second thread
  // Flushes each folder once, deepest first. Throws io.
  static void flush_folders(std::vector<std::filesystem::path> dirs);
  void stop_thread(bool abandon);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> pending_;    // sealed, not yet taken by the thread, in order
  // Flushed, waiting for their names: the thread's while it runs, the caller's once it ended.
  std::deque<Flushed> unnamed_files_;
  std::size_t in_flight_ = 0;      // pending_ and the file the thread works on
  bool closing_ = false;           // no more files come: the thread ends once pending_ is empty
  bool abandoned_ = false;         // the thread ends after its current file
  std::exception_ptr failure_;     // the first file that failed
  std::thread thread_;             // started with the second file
  std::vector<std::filesystem::path> dirs_;  // under mutex_: the thread takes them when it ends
  // Closed with the batch, once its thread has stopped.
  std::vector<std::pair<std::filesystem::path, detail::UniqueFd>> folder_fds_;
  std::string shard_;
  std::filesystem::path ready_folder_;
  bool unnamed_;           // unnamed temporaries, until the file system refuses one
  bool linkable_ = false;  // an unnamed file was seen to have a path to link it by
};

// vault_put_file as one file of `batch`: the new blob is durable under its name once
// `batch.finish()` has returned (until then it may still be unnamed or "<blob>.part").
StoredFile vault_put_file(const std::filesystem::path& vault_dir, const std::filesystem::path& source,
                          PutBatch& batch);

// For tests of the order in which an import makes its files durable: called after each step
// ("flushed": the sealed bytes, with the temporary's name, or the blob's path when it is
// unnamed; "renamed": the blob under its name; "folder flushed": a folder's entries) with the
// path concerned, as a batch's finish() begins ("finishing", with an empty path) and as a
// batch with files still waiting is dropped ("dropped", with an empty path). "flushed" and
// "renamed" come from the batch's thread when it has one. May throw, which fails the step
// ("dropped" excepted).
void set_put_file_probe(std::function<void(std::string_view step, const std::filesystem::path& path)> probe);

}  // namespace pendrel::vault
