// config.json and last_active: read before the database is open, so they must never fail, and
// what config.json reads renders to a file that reads back the same.
#include "core/lockout/config.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once: every input overwrites the same files, so nothing of one input reaches the next.
  static const auto dir = fuzz::fresh_folder("config_file");
  fuzz::write_file(dir / "config.json", fuzz::text(data, size));
  fuzz::write_file(dir / "last_active", fuzz::text(data, size));
  auto config = lockout::read_config(dir);
  (void)lockout::read_last_active(dir);
  fuzz::write_file(dir / "config.json", lockout::render_config(config));
  FUZZ_CHECK(lockout::read_config(dir) == config);
  return 0;
}
