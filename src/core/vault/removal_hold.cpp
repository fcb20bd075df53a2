#include "core/vault/removal_hold.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "core/vault/sealed_file.h"

namespace pendrel::vault {

namespace fs = std::filesystem;

namespace {

struct Held {
  std::size_t holds = 0;
  std::vector<fs::path> removals;  // held back until the last hold ends
};

// Keyed by the vault folder's normal form. Files are unlinked under the mutex: a hold that
// begins finds every removal before it done, and none after it.
std::mutex g_mutex;
std::map<fs::path, Held> g_held;

fs::path key_of(const fs::path& vault_dir) { return vault_dir.lexically_normal(); }

}  // namespace

RemovalHold::RemovalHold(const fs::path& vault_dir) : vault_dir_(key_of(vault_dir)) {
  std::lock_guard lock(g_mutex);
  ++g_held[vault_dir_].holds;
}

RemovalHold::RemovalHold(RemovalHold&& other) noexcept : vault_dir_(std::move(other.vault_dir_)) {
  other.vault_dir_.clear();
}

RemovalHold& RemovalHold::operator=(RemovalHold&& other) noexcept {
  if (this != &other) {
    release();
    vault_dir_ = std::move(other.vault_dir_);
    other.vault_dir_.clear();
  }
  return *this;
}

RemovalHold::~RemovalHold() { release(); }

void RemovalHold::release() noexcept {
  if (vault_dir_.empty()) return;
  std::lock_guard lock(g_mutex);
  auto held = g_held.find(vault_dir_);
  vault_dir_.clear();
  if (held == g_held.end() || --held->second.holds > 0) return;
  for (const fs::path& path : held->second.removals) ::unlink(path.c_str());
  g_held.erase(held);
}

void remove_sealed_file(const fs::path& vault_dir, std::string_view blob) {
  if (!is_valid_blob_name(blob)) return;
  fs::path path = vault_blob_path(vault_dir, blob);
  std::lock_guard lock(g_mutex);
  auto held = g_held.find(key_of(vault_dir));
  if (held == g_held.end()) {
    ::unlink(path.c_str());
  } else {
    held->second.removals.push_back(std::move(path));
  }
}

}  // namespace pendrel::vault
