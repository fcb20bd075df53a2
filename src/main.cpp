// The desktop program: the window with the interface over the backend.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "backend/backend.h"
#include "app/dialog_language.h"
#include "core/util/secret.h"
#include "platform/shell/shell.h"

int main(int argc, char** argv) {
  pendrel::util::keep_memory_private();
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("pendrel %s\n", PENDREL_VERSION);
    return 0;
  }
  try {
    // Before any thread starts.
    pendrel::app::speak_stored_language(pendrel::app::find_data_dir());
  } catch (const std::exception&) {
    // No data folder to read: the system's language.
  }
  return pendrel::shell::run(argc, argv, [](pendrel::ports::Host& host, pendrel::ports::Pending& pending) {
    pendrel::backend::BackendOptions options;
    options.pending = &pending;  // files dropped on the window are staged where the import finds them
    options.wait_for_folder = true;  // a folder held elsewhere: the window says so and tries again
#if PENDREL_TEST_ENDPOINTS
    pendrel::backend::use_stand_in_services(options.addresses, options.cloud_second, options.cloud_loops,
                                        options.transfer_window);
    pendrel::backend::hold_exports_from_environment();
    pendrel::backend::hold_timing_from_environment();
#endif
    std::shared_ptr<pendrel::backend::Backend> backend = pendrel::backend::start_backend(host, std::move(options));
    pendrel::backend::Backend* raw = backend.get();
    return pendrel::shell::Backend{&raw->dispatcher(), std::move(backend), [raw] { raw->window_closing(); },
                                   raw->blob_lookup()};
  });
}
