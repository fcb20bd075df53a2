// The OS credential store on Linux: the Secret Service (GNOME Keyring, KWallet...) through
// libsecret. One entry per account under the service "Pendrel"; nothing is kept between calls.
#pragma once

#include <string>

#include "core/keys/credential_store.h"

namespace pendrel::platform {

class SecretServiceStore : public keys::CredentialStore {
 public:
  explicit SecretServiceStore(std::string account) : account_(std::move(account)) {}

  // Every failure (no Secret Service on the session bus, a locked keyring that cannot prompt)
  // throws AppError keychain with the store's description.
  std::optional<std::string> get() override;
  void set(std::string_view secret) override;
  void remove() override;

  const std::string& account() const { return account_; }

 private:
  std::string account_;
};

}  // namespace pendrel::platform
