// Storing a file of the user's disk in the vault as a new sealed file. Touches no database: the
// importing code records the answer afterwards (and wraps the key with new_wrapped_file_key).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret.h"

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

// Seals the file at `source` (links followed) into a new blob of `vault_dir`: written as
// "<blob>.part" beside its final place, flushed, then renamed, and the folder flushed so that
// the new name survives a crash. Streams the file with bounded memory; no size limit. Throws io
// (the OS error), validation "not a file" (a folder, a link that leads nowhere, or anything
// else that is not a regular file), validation "file changed while importing" (the file shrank
// or grew while it was read) or crypto. A failed sealing leaves no temporary file; a failed
// rename leaves it.
StoredFile vault_put_file(const std::filesystem::path& vault_dir, const std::filesystem::path& source);

// The folders that sealed files were renamed into and that still need a flush for the new names
// to survive a crash. A batch of files flushes each folder once, after its last file, instead of
// once per file: a file's own bytes are flushed before its rename either way. The blobs of one
// batch also share their first two characters, so that they land in one folder of the vault and
// one flush serves them all (the other 30 characters stay random: 120 bits).
class FolderFlush {
 public:
  void add(const std::filesystem::path& dir);
  // Gives a new blob name the batch's first two characters (the first name's).
  void place(std::string& blob);
  // Flushes every folder added since the last call, each once, and forgets them. Throws io (the
  // OS error) when a folder cannot be opened or flushed; a file system that cannot flush
  // folders at all is taken as flushing their entries with the files.
  void flush();

 private:
  std::vector<std::filesystem::path> dirs_;
  std::string shard_;
};

// vault_put_file without its folder flush: the folders to flush are added to `folders`, and the
// new blob is durable once `folders.flush()` has returned.
StoredFile vault_put_file(const std::filesystem::path& vault_dir, const std::filesystem::path& source,
                          FolderFlush& folders);

// For tests of the order in which an import makes its files durable: called after each step
// ("flushed": the sealed bytes, "renamed": the blob under its name, "folder flushed": a
// folder's entries) with the path concerned. May throw, which fails the step.
void set_put_file_probe(std::function<void(std::string_view step, const std::filesystem::path& path)> probe);

}  // namespace pendrel::vault
