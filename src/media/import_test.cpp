#include "media/import.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ports/pending.h"
#include "core/eventlog/test_store.h"
#include "core/util/ids.h"
#include "core/vault/put_file.h"
#include "testing/temp_dir.h"

namespace pendrel::media {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::write_file;

// The name the interface is shown for a staged file is the name the attachment is stored
// under, so that the clash check compares like with like.
TEST(ImportNames, AStoredNameIsTheStagedNameAlsoForBytesThatAreNotUtf8) {
  pendrel::testing::TempDir dir;
  const std::vector<std::string> names = {"acta.pdf", "bad\xff\xfe.pdf", "trunc\xe2\x82.txt", "over\xf0\x80\x80long.png",
                                          "surr\xed\xa0\x80.doc", "mixed\xc3\xb1\xc3.mp3"};
  for (const std::string& name : names) {
    const fs::path path = dir / name;
    write_file(path, "x");
    EXPECT_EQ(vault::vault_put_file(dir / "vault", path).name, app::pending_file_name(path)) << name;
  }
}

class AttachFile : public ::testing::Test {
 protected:
  AttachFile() : state_(make_state()) {}

  app::AppState make_state() {
    db::Db db = eventlog::test::open_store(dir_);
    archive_ = util::new_id();
    session_ = util::new_id();
    db.prepare("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, 'person', 'A', ?2, ?2)")
        .bind_all(archive_, std::string("2026-01-01T00:00:00Z"))
        .run();
    db.prepare("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)")
        .bind_all(session_, archive_, std::string("2026-01-01T00:00:00Z"))
        .run();
    app::StateRecord record;
    record.data_dir = dir_.path();
    record.clock = app::system_clock();
    record.open_session_id = session_;
    record.open_db = app::OpenDatabase{std::move(db), util::SecretBytes(32)};
    return app::AppState(std::move(record));
  }

  std::size_t sealed_count() {
    if (!fs::exists(dir_ / "vault")) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "vault")) n += e.is_regular_file();
    return n;
  }

  std::string code_of(const fs::path& path) {
    try {
      attach_file(state_, archive_, std::nullopt, path);
    } catch (const AppError& e) {
      return std::string(error_code(e));
    }
    return "";
  }

  pendrel::testing::TempDir dir_;
  std::string archive_;
  std::string session_;
  app::AppState state_;
};

TEST_F(AttachFile, AddsOneFileAsAnAttachmentOfTheArchive) {
  write_file(dir_ / "opinion.pdf", "%PDF-1.7");
  attachments::Attachment added = attach_file(state_, archive_, std::nullopt, dir_ / "opinion.pdf");
  EXPECT_EQ(added.filename, "opinion.pdf");
  EXPECT_EQ(added.kind, vault::AttachmentKind::Pdf);
  EXPECT_EQ(added.archive_id, archive_);
  EXPECT_EQ(added.size, 8);
  EXPECT_EQ(sealed_count(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "opinion.pdf")) << "the caller's file stays";
}

TEST_F(AttachFile, AFailureLeavesNothingInTheVault) {
  EXPECT_EQ(code_of(dir_ / "missing.pdf"), "io");
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(code_of(dir_ / "folder"), "validation");
  write_file(dir_ / "file.pdf", "x");
  state_.lock()->open_session_id.reset();
  EXPECT_EQ(code_of(dir_ / "file.pdf"), "no_open_session");
  state_.lock()->open_db.reset();
  state_.lock()->open_session_id = session_;
  EXPECT_EQ(code_of(dir_ / "file.pdf"), "locked");
  EXPECT_EQ(sealed_count(), 0u);
}

}  // namespace
}  // namespace pendrel::media
