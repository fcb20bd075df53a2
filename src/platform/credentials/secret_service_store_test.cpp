#include "platform/credentials/secret_service_store.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/util/app_error.h"

namespace pendrel::platform {
namespace {

// These run against a real Secret Service: the ctest entry
// platform_credentials_secret_service starts a private session bus with an unlocked keyring
// (with_keyring.sh) and sets PENDREL_SECRET_SERVICE_LIVE. Elsewhere they are skipped, so that a
// developer's own keyring is never touched.
class SecretServiceLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("PENDREL_SECRET_SERVICE_LIVE") == nullptr) GTEST_SKIP() << "no private keyring";
  }
};

TEST_F(SecretServiceLive, MissingEntryIsNothingAndRemovingItIsSuccess) {
  SecretServiceStore store("data-key-0000000000000000");
  EXPECT_EQ(store.get(), std::nullopt);
  EXPECT_NO_THROW(store.remove());
}

TEST_F(SecretServiceLive, SetReplacesAndEachAccountKeepsItsOwnEntry) {
  SecretServiceStore first("data-key-1111111111111111");
  SecretServiceStore second("data-key-2222222222222222");
  first.set("one");
  first.set("two");
  second.set("other");
  EXPECT_EQ(first.get(), "two");
  EXPECT_EQ(second.get(), "other");
  first.remove();
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_EQ(second.get(), "other");
  second.remove();
}

TEST(SecretServiceUnreachable, EveryOperationIsAKeychainError) {
  if (std::getenv("PENDREL_SECRET_SERVICE_UNREACHABLE") == nullptr) GTEST_SKIP() << "bus may be reachable";
  SecretServiceStore store("data-key-3333333333333333");
  try {
    store.get();
    FAIL() << "expected keychain";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Keychain);
    EXPECT_EQ(e.message().rfind("the system keychain is not available: ", 0), 0u) << e.message();
  }
  EXPECT_THROW(store.set("x"), AppError);
  EXPECT_THROW(store.remove(), AppError);
}

}  // namespace
}  // namespace pendrel::platform
