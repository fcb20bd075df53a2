#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/backup_jobs/restore.h"
#include "core/util/app_error.h"
#include "core/util/secret.h"
#include "headless/runner.h"

int main(int argc, char** argv) {
  pendrel::util::keep_memory_private();
  // Tests of interrupted restores: PENDREL_TEST_RESTORE_KILL_AT=N makes this process die by
  // SIGKILL at the N-th step of a restore, as a power cut or a killed program would.
  // PENDREL_TEST_RESTORE_FAIL_AT=N makes that step fail with an i/o error instead.
  const char* kill_at = std::getenv("PENDREL_TEST_RESTORE_KILL_AT");
  const char* fail_at = std::getenv("PENDREL_TEST_RESTORE_FAIL_AT");
  if (kill_at || fail_at) {
    const long kill_step = kill_at ? std::strtol(kill_at, nullptr, 10) : 0;
    const long fail_step = fail_at ? std::strtol(fail_at, nullptr, 10) : 0;
    pendrel::backup::set_restore_probe([=, count = std::make_shared<std::atomic<long>>(0)] {
      const long step = ++*count;
      if (step == kill_step) ::kill(::getpid(), SIGKILL);
      if (step == fail_step) throw pendrel::AppError::io("injected failure");
    });
  }
  return pendrel::headless::run_headless(argc, argv);
}
