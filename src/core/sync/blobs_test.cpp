// Which wanted attachment files are fetched, and which download may enter the vault.
#include <gtest/gtest.h>

#include "core/sync/blobs.h"
#include "core/sync/test_world.h"
#include "core/util/app_error.h"
#include "core/vault/sealed_file.h"

namespace pendrel::sync::test {
namespace {

// Exactly 32 hexadecimal digits, so it passes is_blob_name; its file belongs in the vault's
// subfolder "01".
const std::string kName = "0123456789abcdef0123456789abcdef";

class BlobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.device = "device-a";
    folder_.open();
  }
  // Builds the expected place by hand and not through checked_vault_blob_path, so the tests do not
  // lean on the function they check.
  fs::path vault_file(const std::string& name) { return folder_.data() / "vault" / name.substr(0, 2) / name; }
  // With no names left group_concat gives NULL, which arrives here as the text "<null>".
  std::string wanted() { return folder_.text("SELECT group_concat(blob, ' ') FROM sync_blob_wanted ORDER BY blob"); }

  // A sealed file as another computer uploaded it, its row with the wrapped key, and the name
  // wanted; answers the path of the download.
  fs::path downloaded_with_row() {
    util::SecretBytes file_key = vault::new_file_key();
    const std::string plain = "the attachment's bytes";
    // The source is handed a view of the text's bytes, so the text has to live until the sealing
    // is done.
    vault::MemorySource source({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
    const std::span<const std::uint8_t, vault::kFileKeySize> key(file_key.data(), vault::kFileKeySize);
    fs::create_directories(folder_.cloud());
    const fs::path download = folder_.cloud() / (kName + ".blob");
    vault::seal_stream(source, plain.size(), key, download);
    // The attachment row below refers to this archive and this session, so they are inserted
    // first.
    folder_.exec(R"sql(
      INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('arc1', 'person', 'Ana', 't', 't');
      INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at) VALUES ('ses-1', 'arc1', 't', 't', 't');
    )sql");
    db::Stmt insert = folder_.db.prepare(
        "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key, "
        "created_at, updated_at) VALUES ('at1', 'arc1', 'ses-1', 'pdf', 'a.pdf', 'application/pdf', 1, 'h', ?1, ?2, 't', 't')");
    // The file key is wrapped under kKey, the same key the tests pass to admit_wanted_blob; with
    // another one it would not unwrap. The row's size 1 and hash 'h' do not match the text, which
    // does no harm because admission reads only the wrapped key.
    insert.bind(1, kName).bind(2, vault::new_wrapped_file_key(key, kKey));
    insert.run();
    folder_.exec("INSERT INTO sync_blob_wanted (blob) VALUES ('" + kName + "')");
    return download;
  }

  Folder folder_;
};

TEST_F(BlobsTest, OnlyWellFormedNamesBecomeVaultPaths) {
  // Capital digits are accepted too, and the name goes into the path unchanged.
  EXPECT_EQ(checked_vault_blob_path(folder_.data(), "0123456789abcdef0123456789ABCDEF"),
            folder_.data() / "vault" / "01" / "0123456789abcdef0123456789ABCDEF");
  // In turn: a path that climbs out of the folder, a name of 31 digits, and one of 32 characters
  // whose last is not hexadecimal.
  for (const char* bad : {"../../etc/passwd", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdeg"}) {
    EXPECT_FALSE(is_blob_name(bad)) << bad;
    EXPECT_THROW(checked_vault_blob_path(folder_.data(), bad), AppError) << bad;
  }
}

TEST_F(BlobsTest, AFileThatArrivedOrAMalformedNameIsNoLongerWanted) {
  const std::string present = "ffffffffffffffffffffffffffffffff";
  fs::create_directories(vault_file(present).parent_path());
  // These bytes are no sealed file; for a name to be dropped from the list it is enough that a
  // file exists at its path.
  testing::write_file(vault_file(present), "sealed");
  folder_.exec("INSERT INTO sync_blob_wanted (blob) VALUES ('" + kName + "'), ('" + present + "'), ('../keys.json')");
  EXPECT_EQ(missing_wanted_blobs(folder_.db, folder_.data()), std::vector<std::string>{kName});
  EXPECT_EQ(wanted(), kName);
}

TEST_F(BlobsTest, AGenuineFileEntersTheVaultAndIsNoLongerWanted) {
  const fs::path download = downloaded_with_row();
  admit_wanted_blob(folder_.db, kKey, folder_.data(), kName, download);
  EXPECT_TRUE(fs::exists(vault_file(kName)));
  // The download is moved, not copied, so nothing remains in the cloud folder.
  EXPECT_FALSE(fs::exists(download));
  EXPECT_EQ(wanted(), "<null>");
}

// Each refusal leaves the vault without the file and the name wanted for a later pass.
TEST_F(BlobsTest, AFileThatIsNotTheAttachmentsStaysOutAndWanted) {
  const fs::path download = downloaded_with_row();
  const std::string sealed = testing::read_file(download);
  struct Case {
    const char* name;
    std::function<void()> spoil;
    AppError::Kind kind;
  };
  // Each case writes the download anew from the sealed bytes, so no damage carries over. The last
  // restores the genuine file, leaving the missing row as the only ground for refusal, and it has
  // to stay last because the row is not put back.
  const std::vector<Case> cases = {
      {"a flipped byte in a segment", [&] { std::string s = sealed; s[60] ^= 1; testing::write_file(download, s); },
       AppError::Kind::Crypto},
      {"one byte short", [&] { testing::write_file(download, sealed.substr(0, sealed.size() - 1)); },
       AppError::Kind::Crypto},
      {"no row names it", [&] { testing::write_file(download, sealed); folder_.exec("DELETE FROM attachment"); },
       AppError::Kind::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    try {
      admit_wanted_blob(folder_.db, kKey, folder_.data(), kName, download);
      ADD_FAILURE() << "admitted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
    EXPECT_FALSE(fs::exists(vault_file(kName)));
    EXPECT_EQ(wanted(), kName);
  }
}

}  // namespace
}  // namespace pendrel::sync::test
