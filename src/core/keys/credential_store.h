// The OS credential store as the unlocking logic sees it: one entry (service "Pendrel", the
// state's account) holding the database key while automatic unlocking is allowed. The platform
// layer gives the real store; tests and the headless runner use MemoryCredentialStore.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pendrel::keys {

inline constexpr std::string_view kCredentialService = "Pendrel";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text, or nullopt when there is no entry. Failures throw AppError keychain.
  virtual std::optional<std::string> get() = 0;
  // Creates or replaces the entry.
  virtual void set(std::string_view secret) = 0;
  // Removes the entry; no entry is success.
  virtual void remove() = 0;
};

// Entries kept in memory, shared by every store made from one Backing (so that a restarted
// state in the same process finds what an earlier one stored).
class MemoryCredentialStore : public CredentialStore {
 public:
  struct Backing {
    std::mutex mutex;
    std::map<std::string, std::string> entries;  // account -> secret
    bool fail = false;  // when true, every operation fails as an unreachable store would
  };

  MemoryCredentialStore(Backing& backing, std::string account)
      : backing_(backing), account_(std::move(account)) {}

  std::optional<std::string> get() override;
  void set(std::string_view secret) override;
  void remove() override;

 private:
  Backing& backing_;
  std::string account_;
};

}  // namespace pendrel::keys
