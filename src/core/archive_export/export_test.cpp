#include "core/archive_export/export.h"

#include <gtest/gtest.h>

#include <array>

#include "core/research/test_world.h"
#include "testing/temp_dir.h"

namespace pendrel::archive_export {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::read_file;

class ExportResearch : public research::test::World {
 protected:
  ExportSource source() {
    return ExportSource{db_, key_, dir_.path() / "vault", std::nullopt, [now = now_] { return *now; },
                        "http://127.0.0.1:9"};
  }
  std::array<std::uint8_t, 32> key_{};
  pendrel::testing::TempDir out_;
};

TEST_F(ExportResearch, SavedItemsBecomePagesNewestFirstInTheirCaseFolders) {
  const std::string archive = insert_archive("Ana");
  const std::string case_id = insert_case(archive, 2, "Apelación");
  save(archive, opinion("1", "Smith v. Jones"));
  advance(60);
  save(archive, opinion("2", "smith v. jones"));
  save(archive, docket("3", "Acme: Bolt"), case_id);

  const ExportedArchive exported = export_archive_to_folder(source(), archive, out_.path(), "en");
  EXPECT_EQ(exported.research, 3u);
  const fs::path folder = exported.folder;
  const std::string newer = read_file(folder / "General" / "Research" / "smith v. jones.html");
  EXPECT_NE(newer.find("smith v. jones"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "General" / "Research" / "Smith v. Jones (2).html"));
  EXPECT_TRUE(fs::exists(folder / "Case 2 - Apelación" / "Research" / "Acme Bolt.html"));
  EXPECT_EQ(last_payload("archive_exported"), R"({"attachments":0,"documents":0,"notes":0,"research":3})");
}

TEST_F(ExportResearch, AnUnknownArchiveWritesNothing) {
  EXPECT_THROW(export_archive_to_folder(source(), "missing", out_.path(), "es"), AppError);
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

}  // namespace
}  // namespace pendrel::archive_export
