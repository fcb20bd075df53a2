// The one staged batch of files waiting to be imported: files dropped on the window or picked
// with the open dialog. Only the most recent batch exists; the interface names it by its token
// when it imports it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pendrel::ports {

// The staged batch: its token and the full paths of its files, in the order given.
struct PendingFiles {
  std::uint64_t token = 0;
  std::vector<std::filesystem::path> paths;
};

// What the interface learns of a staged batch: its token and each file's last path component.
struct PickedFiles {
  std::uint64_t token = 0;
  std::vector<std::string> names;
};

// Holds at most one PendingFiles behind its own lock. Safe to use from any thread.
class Pending {
 public:
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Replaces whatever batch was staged before.
  void replace(PendingFiles batch);
  // Removes and answers the batch when `token` names it; otherwise leaves any batch in place
  // and answers nullopt.
  std::optional<PendingFiles> take(std::uint64_t token);
  // A copy of the staged batch, if any.
  std::optional<PendingFiles> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<PendingFiles> batch_;
};

// A fresh batch token: 8 bytes from the OS random source read as an unsigned 64-bit number,
// shifted right by 11 bits, so always below 2^53 (exact in a JavaScript number).
std::uint64_t draw_pending_token();

// The last component of `path` as UTF-8 text (invalid bytes become U+FFFD); empty when the
// path has none.
std::string pending_file_name(const std::filesystem::path& path);

// Stages `paths` under a new token in `pending`, replacing any earlier batch, and answers the
// token with the files' names.
PickedFiles new_pending_token(Pending& pending, std::vector<std::filesystem::path> paths);

// {"token": number, "names": [text, ...]}, members in that order.
std::string write_pending_files_json(const PickedFiles& picked);

}  // namespace pendrel::ports
