// The desktop program: the window with the interface over the backend.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/backend.h"
#include "core/lockout/config.h"
#include "core/util/secret.h"
#include "platform/shell/shell.h"

namespace {

// GTK's own words (the file and print dialogs) follow the interface language stored in the
// data folder, as far as the system's locale lets them. Set before any thread starts: the
// environment may not change once threads run. A change made while the program runs reaches
// these dialogs at the next start.
void speak_stored_language() {
  try {
    const auto config = pendrel::lockout::read_config(pendrel::app::find_data_dir());
    ::setenv("LANGUAGE", std::string(pendrel::lockout::locale_text(config.locale)).c_str(), 1);
  } catch (const std::exception&) {
    // No data folder to read: the system's language.
  }
}

}  // namespace

int main(int argc, char** argv) {
  pendrel::util::keep_memory_private();
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("pendrel %s\n", PENDREL_VERSION);
    return 0;
  }
  speak_stored_language();
  return pendrel::shell::run(argc, argv, [](pendrel::app::Host& host, pendrel::app::Pending& pending) {
    pendrel::app::BackendOptions options;
    options.pending = &pending;  // files dropped on the window are staged where the import finds them
#if PENDREL_TEST_ENDPOINTS
    pendrel::app::use_stand_in_services(options.addresses, options.cloud_second, options.cloud_loops);
#endif
    std::shared_ptr<pendrel::app::Backend> backend = pendrel::app::start_backend(host, std::move(options));
    pendrel::app::Backend* raw = backend.get();
    return pendrel::shell::Backend{&raw->dispatcher(), std::move(backend), [raw] { raw->window_closing(); },
                                   raw->blob_lookup()};
  });
}
