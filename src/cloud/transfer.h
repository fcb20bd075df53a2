// Moving file bytes to and from the storage links the cloud service hands out: the resumable
// download of one object into a file, and the multipart upload of one file. Both block (run
// them on the blocking pool), report progress as (done, total) bytes, and end with AppError
// cancelled soon after the transfer's cancel flag is raised, also during a wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "cloud/client.h"

namespace pendrel::cloud {

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct ObjectLink {
  std::string url;
  std::uint64_t size = 0;
};

// Fetches object `id` into `target` through a part file beside it (the target's extension
// replaced by "part"), resuming with Range after a broken transfer, asking for a fresh link
// after 403, backing off 1, 2, 4, 8, 16 s; the part file is flushed and renamed onto the
// target only once every byte has arrived. Without `link` the link is asked for first.
// Errors: validation "invalid backup id"; server "unexpected link"; server_unreachable "the
// backup download kept failing"; cancelled; io; the link request's errors.
void download_object(const ServiceClient& client, std::optional<std::string_view> token, const std::string& id,
                     const std::optional<ObjectLink>& link, const std::filesystem::path& target, CancelFlag& cancel,
                     const Progress& progress);

// What is uploaded: a backup (no kind), a change set, or an attachment blob with its name.
struct UploadKind {
  enum class Type { Backup, Change, Blob };
  Type type = Type::Backup;
  std::string name;  // blobs only

  static UploadKind backup() { return {Type::Backup, {}}; }
  static UploadKind change() { return {Type::Change, {}}; }
  static UploadKind blob(std::string name) { return {Type::Blob, std::move(name)}; }
};

// The largest part the service may ask for: one part is held in memory while it is sent.
inline constexpr std::uint64_t kMaxPartSize = 512ull * 1024 * 1024;
inline constexpr std::size_t kPieceSize = 262'144;

struct AlreadyStored {};

// Uploads the file at `path`: start, parts in groups of 4 with their links, completion (a
// second one after "backup_incomplete"), abort after a failure past the plan. Answers the
// completion's body, or AlreadyStored when the service holds the object already.
std::variant<Answer, AlreadyStored> upload_object_answer(const ServiceClient& client,
                                                         std::optional<std::string_view> token,
                                                         const UploadKind& kind, const std::filesystem::path& path,
                                                         const Progress& progress, CancelFlag& cancel,
                                                         const std::function<void(const Answer&)>& check_completion);

// upload_object_answer with the completion read as record R (Uploaded, CloudBackup).
template <typename R>
std::variant<R, AlreadyStored> upload_object(const ServiceClient& client, std::optional<std::string_view> token,
                                             const UploadKind& kind, const std::filesystem::path& path,
                                             const Progress& progress, CancelFlag& cancel) {
  std::optional<R> record;
  auto outcome = upload_object_answer(client, token, kind, path, progress, cancel,
                                      [&](const Answer& answer) { record = read_answer<R>(answer); });
  if (std::holds_alternative<AlreadyStored>(outcome)) return AlreadyStored{};
  return std::move(*record);
}

}  // namespace pendrel::cloud
