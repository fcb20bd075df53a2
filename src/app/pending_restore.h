// The one backup archive chosen for a restore: verified, held under a random token until a
// restore consumes it or a newer choice replaces it. Only the token reaches the interface,
// never the path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace pendrel::app {

class PendingRestore {
 public:
  PendingRestore() = default;
  PendingRestore(const PendingRestore&) = delete;
  PendingRestore& operator=(const PendingRestore&) = delete;

  // Forgets any earlier choice (its file is left alone) and holds `path` under a new token
  // below 2^53, which it answers.
  std::uint64_t store(std::filesystem::path path);
  // The path held under `token`; nullopt when nothing is held or the token differs.
  std::optional<std::filesystem::path> path_for(std::uint64_t token) const;
  // Forgets whatever choice is held.
  void clear();

 private:
  struct Choice {
    std::uint64_t token = 0;
    std::filesystem::path path;
  };
  mutable std::mutex mutex_;
  std::optional<Choice> choice_;
};

}  // namespace pendrel::app
