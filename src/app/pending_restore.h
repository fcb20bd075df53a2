// The one backup archive chosen for a restore: verified, held under a random token until a
// restore consumes it or a newer choice replaces it. Only the token reaches the interface,
// never the path. A choice may own a folder (a backup fetched from the cloud for it): the
// folder is removed as soon as the choice is dropped, replaced or consumed, and when the
// program ends.
//
// It also keeps the cancel flags of the checks and restores of backups that run (a check or a
// restore reads the whole archive, gigabytes for a large vault), so that the interface can
// stop them and closing the program stops them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace pendrel::app {

class PendingRestore {
 public:
  PendingRestore() = default;
  // Drops the choice: a backup fetched for it does not outlive the program.
  ~PendingRestore();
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

  // One running check or restore of a backup: registered while it lives. The owner must
  // outlive it.
  class Job {
   public:
    explicit Job(PendingRestore& owner);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // True once cancel_jobs() or stop() was called while the job ran, or stop() before it.
    bool cancelled() const { return flag_->load(); }

   private:
    PendingRestore& owner_;
    std::shared_ptr<std::atomic<bool>> flag_;
  };
  // Cancels every check and restore that runs; false when none does.
  bool cancel_jobs();
  // The program is closing: cancel_jobs(), and every job started later is cancelled from its
  // start.
  void stop();

 private:
  struct Choice {
    std::uint64_t token = 0;
    std::filesystem::path path;
    std::optional<std::filesystem::path> owned;
  };
  static void remove_owned(std::optional<Choice>& dropped);
  mutable std::mutex mutex_;
  std::optional<Choice> choice_;
  std::set<std::shared_ptr<std::atomic<bool>>> jobs_;
  bool stopped_ = false;
};

}  // namespace pendrel::app
