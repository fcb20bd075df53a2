#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/backup_jobs/restore.h"
#include "headless/runner.h"

int main(int argc, char** argv) {
  // Tests of interrupted restores: PENDREL_TEST_RESTORE_KILL_AT=N makes this process die by
  // SIGKILL at the N-th step of a restore, as a power cut or a killed program would.
  if (const char* at = std::getenv("PENDREL_TEST_RESTORE_KILL_AT")) {
    const long target = std::strtol(at, nullptr, 10);
    pendrel::backup::set_restore_probe([target, count = std::make_shared<std::atomic<long>>(0)] {
      if (++*count == target) ::kill(::getpid(), SIGKILL);
    });
  }
  return pendrel::headless::run_headless(argc, argv);
}
