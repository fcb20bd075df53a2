#include "core/attachments/vault_leftovers.h"

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/cases/test_world.h"
#include "core/util/ids.h"
#include "core/vault/removal_hold.h"
#include "core/vault/sealed_file.h"

namespace pendrel::attachments {
namespace {

namespace fs = std::filesystem;

class VaultLeftoversWorld : public cases::test::World {
 protected:
  VaultLeftoversWorld() {
    archive_ = insert_archive("Ana");
    session_ = insert_session(archive_);
  }

  fs::path vault() const { return dir_ / "vault"; }

  fs::path put(const std::string& relative) {
    const fs::path path = vault() / relative;
    fs::create_directories(path.parent_path());
    testing::write_file(path, "sealed bytes");
    return path;
  }
  static std::string in_shard(const std::string& name) { return name.substr(0, 2) + "/" + name; }

  // An attachment row naming `blob`, soft-deleted when asked.
  void name_in_row(const std::string& blob, bool deleted = false) {
    db_.prepare(
          "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key, "
          "created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, 'other', 'a.txt', 'text/plain', 1, ?4, ?5, 'k', ?6, ?6, ?7)")
        .bind_all(util::new_id(), archive_, session_, std::string(64, '0'), blob, std::string("2026-01-01T00:00:00Z"),
                  deleted ? std::optional<std::string>("2026-01-02T00:00:00Z") : std::nullopt)
        .run();
  }

  std::string archive_;
  std::string session_;
};

// What a kill between an import's files and its rows leaves goes; everything that a row, sync
// or anything else than the vault's own writing may still need stays.
TEST_F(VaultLeftoversWorld, RemovesSealedFilesNoNameKeepsAndEveryTemporaryFileOnly) {
  const std::string live(32, '1'), deleted(32, '2'), wanted(32, '3'), orphan_a(32, 'a'), orphan_b = "ab" + std::string(30, 'c');
  name_in_row(live);
  name_in_row(deleted, true);
  db_.prepare("INSERT INTO sync_blob_wanted (blob) VALUES (?1)").bind_all(wanted).run();
  const std::map<fs::path, bool> files = {
      // path -> removed
      {put(in_shard(live)), false},
      {put(in_shard(deleted)), false},  // a deleted row's file outlives it
      {put(in_shard(wanted)), false},   // sync waits for it: it may have arrived just now
      {put(in_shard(orphan_a)), true},
      {put(in_shard(orphan_b)), true},
      {put(in_shard(live) + ".part"), true},      // a temporary beside a named file
      {put(in_shard(orphan_a) + "1.part"), false}, // not a blob's temporary
      {put(in_shard(std::string(32, 'd')) + ".part"), true},
      {put("ff/" + std::string(32, 'e')), false},       // not in its own folder
      {put("ee/" + std::string(31, 'e') + "E"), false},  // not the vault's form of name
      {put("ee/notes.txt"), false},
      {put("readme.txt"), false},
  };
  // A folder and a link of a blob's name are not files the vault wrote.
  fs::create_directories(vault() / "77" / std::string(32, '7'));
  fs::create_directories(vault() / "88");
  fs::create_symlink(dir_ / "elsewhere", vault() / "88" / std::string(32, '8'));

  const VaultLeftovers removed = remove_vault_leftovers(db_, vault());
  EXPECT_EQ(removed.sealed, 2u);
  EXPECT_EQ(removed.temporary, 2u);
  for (const auto& [path, gone] : files) EXPECT_EQ(fs::exists(path), !gone) << path;
  EXPECT_TRUE(fs::is_directory(vault() / "77" / std::string(32, '7')));
  EXPECT_TRUE(fs::is_symlink(vault() / "88" / std::string(32, '8')));

  // Nothing is left to remove the next time.
  const VaultLeftovers again = remove_vault_leftovers(db_, vault());
  EXPECT_EQ(again.sealed + again.temporary, 0u);
}

TEST_F(VaultLeftoversWorld, AFileABackupHoldsGoesWhenTheBackupEnds) {
  const fs::path orphan = put(in_shard(std::string(32, 'a')));
  {
    vault::RemovalHold backup(vault());
    EXPECT_EQ(remove_vault_leftovers(db_, vault()).sealed, 1u);
    EXPECT_TRUE(fs::exists(orphan));
  }
  EXPECT_FALSE(fs::exists(orphan));
}

TEST_F(VaultLeftoversWorld, NoVaultYetIsNothingToRemove) {
  const VaultLeftovers removed = remove_vault_leftovers(db_, vault());
  EXPECT_EQ(removed.sealed + removed.temporary, 0u);
}

}  // namespace
}  // namespace pendrel::attachments
