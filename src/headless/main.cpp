#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/backup_jobs/restore.h"
#include "core/eventlog/logged_file.h"
#include "core/util/app_error.h"
#include "core/util/files.h"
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
  // Tests of killed exports: PENDREL_TEST_PLACING_KILL_AT=N makes this process die by SIGKILL
  // at the N-th point where placing a file may be cut short: each change of a file or folder
  // outside the data folder (whose lock file is renewed at times of its own), and the moment a
  // placed file waits for its entry's commit.
  if (const char* placing_kill_at = std::getenv("PENDREL_TEST_PLACING_KILL_AT")) {
    const long kill_point = std::strtol(placing_kill_at, nullptr, 10);
    std::filesystem::path data_dir;
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::string_view(argv[i]) == "--data-dir") data_dir = std::filesystem::weakly_canonical(argv[i + 1]);
    }
    auto count = std::make_shared<std::atomic<long>>(0);
    const auto counted = [kill_point, count] {
      if (++*count == kill_point) ::kill(::getpid(), SIGKILL);
    };
    pendrel::util::set_folder_change_probe_for_tests([counted, data_dir](int dir_fd) {
      if (dir_fd < 0) return;  // files named by full paths: the data folder's own
      std::error_code ec;
      const std::filesystem::path folder = std::filesystem::read_symlink(pendrel::util::proc_path_of(dir_fd), ec);
      const std::filesystem::path inside = folder.lexically_relative(data_dir);
      if (!ec && !inside.empty() && *inside.begin() != "..") return;
      counted();
    });
    pendrel::eventlog::set_placed_probe_for_tests(counted);
  }
  return pendrel::headless::run_headless(argc, argv);
}
