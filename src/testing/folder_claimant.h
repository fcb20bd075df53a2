// Test helper: another process that holds a data folder (app::DataFolderHold), as a second
// Pendrel does. Included by test files only, whose target links the app module.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/data_folder_hold.h"

namespace pendrel::testing {

// A process of its own that tries to hold a data folder, says whether it was let in, and keeps
// the hold until it is told to end (or is killed). The test process itself never holds a data
// folder while a child runs: a child would inherit the hold.
class Claimant {
 public:
  // `first` runs in the new process before it tries the hold.
  explicit Claimant(const std::filesystem::path& data_dir, const std::function<void()>& first = {}) {
    int answer[2], hold[2];
    if (::pipe2(answer, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only its own two ends: the ends of other claimants, left open here, would keep them from
      // ever seeing the end of their hold.
      const int low = std::min(answer[1], hold[0]), high = std::max(answer[1], hold[0]);
      ::close_range(3, low - 1, 0);
      ::close_range(low + 1, high - 1, 0);
      ::close_range(high + 1, ~0U, 0);
      char said = 'e';
      std::unique_ptr<app::DataFolderHold> held;
      try {
        if (first) first();
        held = app::DataFolderHold::try_take(data_dir);
        said = held ? 'y' : 'n';
      } catch (...) {
      }
      (void)!::write(answer[1], &said, 1);
      char end;
      while (::read(hold[0], &end, 1) > 0) {
      }
      held.reset();
      ::_exit(0);
    }
    ::close(answer[1]);
    ::close(hold[0]);
    answer_ = answer[0];
    hold_ = hold[1];
  }
  ~Claimant() {
    end();
    if (answer_ >= 0) ::close(answer_);
  }

  // Whether it holds the folder ('y'), was refused ('n') or failed ('e').
  char said() {
    if (said_ == 0) {
      pollfd p{answer_, POLLIN, 0};
      if (::poll(&p, 1, 60'000) != 1 || ::read(answer_, &said_, 1) != 1) said_ = '?';
    }
    return said_;
  }
  bool admitted() { return said() == 'y'; }
  pid_t pid() const { return pid_; }

  // Lets the hold go and waits for the end of the process.
  void end() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void kill_hard() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    end();
  }

 private:
  pid_t pid_ = -1;
  int answer_ = -1;
  int hold_ = -1;
  char said_ = 0;
};

}  // namespace pendrel::testing
