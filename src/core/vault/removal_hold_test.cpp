#include "core/vault/removal_hold.h"

#include <optional>

#include <gtest/gtest.h>

#include "core/vault/sealed_file.h"
#include "testing/temp_dir.h"

namespace pendrel::vault {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::TempDir;
using pendrel::testing::write_file;

fs::path put(const fs::path& vault_dir, const std::string& blob) {
  const fs::path path = vault_blob_path(vault_dir, blob);
  fs::create_directories(path.parent_path());
  write_file(path, "sealed");
  return path;
}

// Two backups may read one vault at once (the automatic cloud backup and one the lawyer asked
// for): a removal waits for the last of them, and a hold on one vault holds no other.
TEST(RemovalHold, ARemovalWaitsForTheLastHoldOnItsVaultOnly) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  const fs::path other_vault = dir / "other" / "vault";
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
  const fs::path file_a = put(vault, a), file_b = put(vault, b), file_c = put(other_vault, c);

  std::optional<RemovalHold> first(std::in_place, vault);
  // The same folder, spelled another way.
  RemovalHold second(dir.path() / "." / "vault");
  remove_sealed_file(vault, a);
  remove_sealed_file(other_vault, c);
  EXPECT_TRUE(fs::exists(file_a));
  EXPECT_FALSE(fs::exists(file_c)) << "another vault is not held";

  RemovalHold moved(std::move(*first));
  first.reset();
  EXPECT_TRUE(fs::exists(file_a)) << "a moved hold still holds";
  moved = RemovalHold();
  EXPECT_TRUE(fs::exists(file_a)) << "one hold is left";
  second = RemovalHold();
  EXPECT_FALSE(fs::exists(file_a)) << "the last hold removes what it held back";

  remove_sealed_file(vault, b);
  EXPECT_FALSE(fs::exists(file_b)) << "no hold: removed at once";
}

TEST(RemovalHold, OnlyNamesOfTheVaultsOwnFormAreRemoved) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  for (const std::string& name : {std::string(32, 'A'), std::string(31, 'a'), std::string(31, 'a') + "g"}) {
    SCOPED_TRACE(name);
    const fs::path path = vault / name.substr(0, 2) / name;
    fs::create_directories(path.parent_path());
    write_file(path, "x");
    remove_sealed_file(vault, name);
    EXPECT_TRUE(fs::exists(path));
  }
}

}  // namespace
}  // namespace pendrel::vault
