/*
 * Reads, stores and deletes one secret per account through libsecret's blocking calls. The three
 * operations must pass the same schema and the same service and account pair: changed in one
 * alone, the others would no longer find its entry. Failures come back in a GError, which becomes
 * an AppError before the call's result is used.
 */
#include "platform/credentials/secret_service_store.h"

#include <libsecret/secret.h>

#include "core/util/app_error.h"
#include "core/util/secret.h"

namespace pendrel::platform {

namespace {

// Entries are found by these two attributes; the schema name keeps them apart from other
// programs' entries with the same attribute names.
const SecretSchema* schema() {
  // Static, so the returned pointer outlives the call; the null name ends the attribute list.
  static const SecretSchema kSchema = {
      "com.pendrel.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes over `error`: the message is copied out before the free, and the caller must not touch the
// pointer afterwards.
AppError keychain_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message
                                                                   : "unknown Secret Service failure";
  if (error != nullptr) g_error_free(error);
  return AppError::keychain(text);
}

}  // namespace

std::optional<std::string> SecretServiceStore::get() {
  GError* error = nullptr;
  std::string service(keys::kCredentialService);
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                              "account", account_.c_str(), nullptr);
  // Checked first, because a null secret alone means no entry, while null with an error means the
  // lookup failed.
  if (error != nullptr) throw keychain_error(error);
  if (secret == nullptr) return std::nullopt;
  std::string text(secret);
  secret_password_free(secret);  // wipes before freeing
  return text;
}

void SecretServiceStore::set(std::string_view secret) {
  GError* error = nullptr;
  std::string service(keys::kCredentialService);
  std::string text(secret);
  std::string label = "Pendrel data key (" + account_ + ")";
  // An entry with the same attributes is replaced; the label is only for display.
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               text.c_str(), nullptr, &error, "service", service.c_str(),
                                               "account", account_.c_str(), nullptr);
  // Wiped ahead of both checks, since either may throw and skip it.
  util::wipe(text.data(), text.size());
  if (error != nullptr) throw keychain_error(error);
  if (!stored) throw AppError::keychain("the Secret Service did not store the entry");
}

void SecretServiceStore::remove() {
  GError* error = nullptr;
  std::string service(keys::kCredentialService);
  // FALSE without an error means there was no entry: that is success.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                             account_.c_str(), nullptr);
  if (error != nullptr) throw keychain_error(error);
}

}  // namespace pendrel::platform
