// keys.json: the reader refuses with AppError only, and what it reads renders to a file that
// reads back the same. Unwrapping runs when the file's Argon2 cost is small enough to stay fast.
#include <sodium.h>

#include "core/keys/key_file.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once: every input overwrites the same files, so nothing of one input reaches the next.
  static const auto dir = fuzz::fresh_folder("key_file");
  fuzz::write_file(dir / "keys.json", fuzz::text(data, size));
  keys::KeyFile file;
  try {
    file = keys::read_key_file(dir / "keys.json");
  } catch (const AppError&) {
    return 0;
  }
  fuzz::write_file(dir / "again.json", keys::render_key_file(file));
  FUZZ_CHECK(keys::read_key_file(dir / "again.json") == file);
  if (file.kdf.m_cost_kib <= 64 && file.kdf.t_cost <= 2 && file.kdf.p_cost <= 2) {
    try {
      (void)keys::unwrap_key_with_password(file, "password");
    } catch (const AppError&) {
    }
  }
  return 0;
}
