/*
 * Keeps the entries in a map owned by the shared Backing; get, set and remove each take its mutex
 * and test the fail flag before touching the map, so a simulated failure changes nothing.
 */
#include "core/keys/credential_store.h"

#include "core/util/app_error.h"

namespace pendrel::keys {

std::optional<std::string> MemoryCredentialStore::get() {
  std::lock_guard lock(backing_.mutex);
  if (backing_.fail) throw AppError::keychain("the credential store is not reachable");
  auto it = backing_.entries.find(account_);
  if (it == backing_.entries.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::set(std::string_view secret) {
  std::lock_guard lock(backing_.mutex);
  if (backing_.fail) throw AppError::keychain("the credential store is not reachable");
  backing_.entries[account_] = std::string(secret);
}

void MemoryCredentialStore::remove() {
  std::lock_guard lock(backing_.mutex);
  if (backing_.fail) throw AppError::keychain("the credential store is not reachable");
  // Erasing an absent account does nothing, so removing twice succeeds.
  backing_.entries.erase(account_);
}

}  // namespace pendrel::keys
