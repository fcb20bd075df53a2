// The one backup archive chosen for a restore: verified, held under a random token until a
// restore consumes it or a newer choice replaces it. Only the token reaches the interface,
// never the path. A choice may own a folder (a backup fetched from the cloud for it): the
// folder is removed as soon as the choice is dropped, replaced or consumed.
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

  // Forgets any earlier choice (its file is left alone unless the choice owns its folder) and
  // holds `path` under a new token below 2^53, which it answers. `owned` is a folder that
  // belongs to this choice alone.
  std::uint64_t store(std::filesystem::path path, std::optional<std::filesystem::path> owned = std::nullopt);
  // The path held under `token`; nullopt when nothing is held or the token differs.
  std::optional<std::filesystem::path> path_for(std::uint64_t token) const;
  // Forgets whatever choice is held, removing the folder it owns.
  void clear();
  // clear(), only while the choice held is still the one of `token`.
  void clear(std::uint64_t token);

 private:
  struct Choice {
    std::uint64_t token = 0;
    std::filesystem::path path;
    std::optional<std::filesystem::path> owned;
  };
  static void remove_owned(std::optional<Choice>& dropped);
  mutable std::mutex mutex_;
  std::optional<Choice> choice_;
};

}  // namespace pendrel::app
