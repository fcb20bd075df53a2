// Test helper: work ended as a power cut or a killed program ends it, at a point of the test's
// choosing.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace pendrel::testing {

// Runs `work` in a child process that kills itself with SIGKILL where `work` calls `die`;
// answers whether it died that way (false too when `work` returned).
inline bool killed_inside(const std::function<void(const std::function<void()>& die)>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    work([] { ::kill(::getpid(), SIGKILL); });
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace pendrel::testing
