// What the tests of a backend whose data folder is held, taken or moved share: the options of a
// backend on a folder, and hold timings short enough for a test.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/data_folder_hold.h"
#include "backend/backend.h"
#include "core/keys/credential_store.h"

namespace pendrel::backend::test_support {

// A backend on `data_dir` with a keyring in memory, fast key derivation and no cloud loops;
// `wait`: whether it starts without the folder where another process holds it.
inline BackendOptions options_on(const std::filesystem::path& data_dir, keys::MemoryCredentialStore::Backing& keyring,
                                 bool wait) {
  BackendOptions options;
  options.data_dir = data_dir;
  options.kdf = app::KdfParams{8, 1, 1};
  options.cloud_loops = false;
  options.wait_for_folder = wait;
  options.credential_store = [&keyring](const std::string& name) {
    return std::make_unique<keys::MemoryCredentialStore>(keyring, name);
  };
  return options;
}

// Renewals every 50 ms, lapsed after 500 ms, for one test.
struct ShortHoldTiming {
  ShortHoldTiming() { app::set_hold_timing({std::chrono::milliseconds(50), std::chrono::milliseconds(500)}); }
  ~ShortHoldTiming() { app::set_hold_timing({}); }
  ShortHoldTiming(const ShortHoldTiming&) = delete;
  ShortHoldTiming& operator=(const ShortHoldTiming&) = delete;
};

}  // namespace pendrel::backend::test_support
