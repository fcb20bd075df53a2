/*
 * Checks preview kinds, search folding, importing, reading, listing, name clashes and stored
 * anchors against real rows and files. The first two tests are plain tables of inputs and expected
 * results; the others run on AttachmentWorld, which supplies an archive, a session on it and a
 * key. Their usual path is source() writing a file, seal() putting it in the vault and
 * add_attachment() turning the sealed files into rows, with a context that
 * prepare_attachment_import() made beforehand. The tests then look at the answers, the rows, the
 * log entries and the files left in the vault.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/attachments/add.h"
#include "core/attachments/annotations.h"
#include "core/attachments/records.h"
#include "core/attachments/search.h"
#include "core/cases/test_world.h"
#include "core/search/fold.h"
#include "core/vault/put_file.h"

namespace pendrel::attachments {
namespace {

namespace fs = std::filesystem;
using cases::test::error_of;

TEST(AttachmentPreviewKind, ComesFromTheExtensionWithAsciiLettersLowered) {
  // The pairs without a preview mark the edges: "a.tar.gz" is judged by "gz" alone, "file." has an
  // empty extension, ".md" has its last point at the start, and "markdown" is not matched by its
  // first letters.
  const std::vector<std::pair<std::string, std::optional<PreviewKind>>> cases = {
      {"Notes.TXT", PreviewKind::Text}, {"readme.md", PreviewKind::Text},  {"server.log", PreviewKind::Text},
      {"a.text", PreviewKind::Text},    {"data.TSV", PreviewKind::Csv},    {"x.csv", PreviewKind::Csv},
      {"brief.Docx", PreviewKind::Docx}, {"brief.doc", std::nullopt},      {"a.tar.gz", std::nullopt},
      {"file.", std::nullopt},          {".md", std::nullopt},             {"md", std::nullopt},
      {"notes.markdown", std::nullopt}, {"..", std::nullopt},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(preview_kind_for_name(name), kind) << name;
}

TEST(SearchFolding, FoldsCaseAndLatinAccentsAndSplitsAtUnicodeWhiteSpace) {
  // Some literals are split in two, as in "\xB1" "ez", because a hex escape takes in every hex
  // digit after it: unsplit, the "e" would become part of the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CONTRATO", "contrato"},
      {"Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez", "jose nunez"},
      {"\xC3\x86sop \xC3\x98re", "\xC3\xA6sop \xC3\xB8re"},  // æ and ø stay
      {"\xC4\xB0stanbul", "istanbul"},                       // capital I with dot: i and a dropped mark
      {"e\xCC\x81t\xC3\xA9", "ete"},                          // a combining accent is dropped
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(search::fold_for_search(text), folded) << text;
  // The bytes E3 80 80 are U+3000, so a separator outside ASCII splits the words too, and the
  // white space at both ends gives no empty terms.
  EXPECT_EQ(search::search_query_terms(" carta\xE3\x80\x80" "BANCO\t\n"), (std::vector<std::string>{"carta", "banco"}));
  EXPECT_TRUE(search::search_query_terms(" \xC2\xA0 ").empty());
}

// Fixture whose archive_ and session_ belong together, so access(session_) passes the session
// check for that archive. A test that needs a refusal makes a further session.
class AttachmentWorld : public cases::test::World {
 protected:
  AttachmentWorld() {
    archive_ = insert_archive("Ana");
    session_ = insert_session(archive_);
    key_ = util::SecretBytes(32);
  }

  // Sources go to "disk", beside the "vault" directory, so that sealed_count() never counts them.
  fs::path source(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir_ / "disk");
    testing::write_file(dir_ / "disk" / name, bytes);
    return dir_ / "disk" / name;
  }
  // Answers one StoredFile per path in the order given, which lets a test match added[i] to its
  // i-th source.
  std::vector<vault::StoredFile> seal(const std::vector<fs::path>& paths) {
    std::vector<vault::StoredFile> out;
    for (const auto& p : paths) out.push_back(vault::vault_put_file(dir_ / "vault", p));
    return out;
  }
  std::size_t sealed_count() {
    std::size_t n = 0;
    // The directory iterator throws on a missing directory, and the vault need not exist before
    // the first file is sealed.
    if (!fs::exists(dir_ / "vault")) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "vault")) n += e.is_regular_file();
    return n;
  }
  // Writes the row straight into the table, as a live open case. The number is always 1 and ?3
  // serves both time stamps.
  std::string insert_case(const std::string& archive_id) {
    std::string id = util::new_id();
    db_.prepare(
          "INSERT INTO legal_case (id, archive_id, number, title, status, opened_on, created_at, updated_at) "
          "VALUES (?1, ?2, 1, 'T', 'open', '2026-01-01', ?3, ?3)")
        .bind_all(id, archive_id, std::string("2026-01-01T00:00:00Z"))
        .run();
    return id;
  }

  std::string archive_;
  std::string session_;
  util::SecretBytes key_;
};

TEST_F(AttachmentWorld, IdenticalFilesOfOneBatchShareOneSealedFileAndEachGetsItsRowAndEntry) {
  ImportContext context = prepare_attachment_import(access(session_), dir_.path(), key_.span(), archive_, std::nullopt);
  auto added = add_attachment(access(session_), context,
                              seal({source("a.pdf", "same"), source("b.pdf", "same"), source("c.txt", "other")}));
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(sealed_count(), 2u);
  EXPECT_EQ(entries("attachment_added"), 3);
  EXPECT_EQ(count("SELECT count(DISTINCT blob) FROM attachment"), 2);
  // The text is compared whole, so member order counts. It describes the last file of the batch:
  // "other" is five bytes, hence size 5, and case_id is null because the import named no case.
  EXPECT_EQ(last_payload("attachment_added"),
            R"({"blake3":")" + added[2].blake3 + R"(","case_id":null,"kind":"other","size":5})");
  EXPECT_EQ(count("SELECT min(length(wrapped_key)) FROM attachment"), 96);
  EXPECT_FALSE(db_.in_transaction());  // the answers were read back and nothing stays open
}

// One reader for many rows: a row it cannot answer does not spoil the rows after it.
TEST_F(AttachmentWorld, AReaderAnswersRowAfterRowAndNotFoundForOnesThatAreNotLive) {
  ImportContext context = prepare_attachment_import(access(session_), dir_.path(), key_.span(), archive_, std::nullopt);
  auto added = add_attachment(access(session_), context, seal({source("a.pdf", "1"), source("b.txt", "2"), source("c.png", "3")}));
  // Stamped by hand rather than through delete_attachment(), leaving two live rows and one deleted
  // row for the reader.
  db_.prepare("UPDATE attachment SET deleted_at = '2026-01-05T10:00:00Z' WHERE id = ?1").bind_all(added[2].id).run();
  AttachmentReader reader(db_);
  // The order matters: a live row comes after two failed reads in a row, and the first id is asked
  // for again at the end, so a statement left in a bad state by a throw would show.
  for (const std::string& id : {added[0].id, std::string("missing"), added[2].id, added[1].id, added[0].id}) {
    const bool live = id == added[0].id || id == added[1].id;
    if (!live) {
      EXPECT_EQ(error_of([&] { reader.read(id); }), "not_found: attachment") << id;
      continue;
    }
    const Attachment read = reader.read(id);
    EXPECT_EQ(read.id, id);
    EXPECT_EQ(read.filename, id == added[0].id ? "a.pdf" : "b.txt");
    EXPECT_EQ(read.blake3, read_attachment(db_, id).blake3);
  }
}

TEST_F(AttachmentWorld, ACaseDeletedOrASessionChangedWhileSealingWritesNothingAndRemovesTheSealedFiles) {
  const std::string case_id = insert_case(archive_);
  ImportContext context = prepare_attachment_import(access(session_), dir_.path(), key_.span(), archive_, case_id);
  // The case was live when the context was prepared, so the refusal below must come from a check
  // that add_attachment() makes itself.
  db_.prepare("UPDATE legal_case SET deleted_at = '2026-01-05T10:00:00Z' WHERE id = ?1").bind_all(case_id).run();
  EXPECT_EQ(error_of([&] { add_attachment(access(session_), context, seal({source("a.pdf", "x")})); }),
            "not_found: case");
  EXPECT_EQ(sealed_count(), 0u);

  ImportContext general = prepare_attachment_import(access(session_), dir_.path(), key_.span(), archive_, std::nullopt);
  const std::string other = insert_session(archive_);
  // The context was prepared under session_ but the files are added under another session of the
  // same archive.
  EXPECT_EQ(error_of([&] { add_attachment(access(other), general, seal({source("b.pdf", "y")})); }),
            "no_open_session");
  EXPECT_EQ(sealed_count(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM attachment"), 0);
  EXPECT_EQ(entries("attachment_added"), 0);
}

// An anchor stored by sync or a restore is read back bounded: a deep or oversized one reads as
// no anchor, and the annotation still lists and is written out.
TEST_F(AttachmentWorld, AStoredAnchorTooDeepOrTooLongReadsAsNone) {
  ImportContext context = prepare_attachment_import(access(session_), dir_.path(), key_.span(), archive_, std::nullopt);
  auto added = add_attachment(access(session_), context, seal({source("a.pdf", "1")}));
  Annotation n = create_annotation(access(session_), added[0].id, {{"type", "file"}}, "nota");
  // Each text tests one limit where it can: nested17 is just 34 bytes, so depth alone rules it
  // out, while long_text is one level deep but 2022 bytes, over kAnchorMaxBytes. The text nested16
  // is the deepest that still reads back.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string nested17 = std::string(17, '[') + std::string(17, ']');
  const std::string nested16 = std::string(16, '[') + std::string(16, ']');
  const std::string long_text = R"({"type":"file","x":")" + std::string(2000, 'a') + R"("})";
  for (const std::string& stored : {deep, nested17, long_text, nested16}) {
    // Written directly because create_annotation() accepts none of these texts as an anchor.
    db_.prepare("UPDATE annotation SET anchor_json = ?2 WHERE id = ?1").bind_all(n.id, stored).run();
    auto listed = query_annotations(db_, added[0].id);
    ASSERT_EQ(listed.size(), 1u);
    const nlohmann::ordered_json out = annotation_to_json(listed[0]);
    EXPECT_EQ(out["anchor"].dump(), stored == nested16 ? nested16 : "null") << stored.substr(0, 40);
  }
}

TEST_F(AttachmentWorld, ListingIsNewestFirstWithLiveAnnotationCountsAndNameClashesFoldNames) {
  ImportContext context = prepare_attachment_import(access(session_), dir_.path(), key_.span(), archive_, std::nullopt);
  auto first = add_attachment(access(session_), context, seal({source("Contrato Firmado.pdf", "1")}));
  // Moves the clock so the second file gets a later created_at; with equal times the order would
  // fall to the ids.
  advance(60);
  auto second = add_attachment(access(session_), context, seal({source("contrato firmado.PDF", "2")}));
  const nlohmann::json anchor = {{"type", "file"}};
  create_annotation(access(session_), first[0].id, anchor, "carta del banco");
  Annotation gone = create_annotation(access(session_), first[0].id, anchor, "borrada");
  delete_annotation(access(session_), gone.id);

  auto listed = query_attachments(db_, archive_, search::CaseFilter::all());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, second[0].id);
  EXPECT_EQ(listed[1].annotation_count, 1);
  // The capital matters: "All" is not taken as the filter for everything, and the archive that
  // just listed two rows gives none.
  EXPECT_TRUE(query_attachments(db_, archive_, search::parse_case_filter("All")).empty());

  // The name at index 1 matches once trimmed and folded, and both stored files fit it. The name at
  // index 2 differs in its extension, so it is no clash.
  auto clashes = attachment_name_clashes(db_, archive_, std::nullopt,
                                         {"nuevo.pdf", " CONTRATO FIRMADO.pdf ", "contrato firmado.doc"});
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0].index, 1u);
  EXPECT_EQ(clashes[0].existing_id, second[0].id) << "the newest match";

  // The terms may be met in different places: "contrato" in the file name, "banco" in the live
  // note. The second file has the name but no such note.
  EXPECT_EQ(search_attachments(db_, archive_, search::CaseFilter::all(), "contrato BANCO"),
            std::vector<std::string>{first[0].id});
  EXPECT_TRUE(search_attachments(db_, archive_, search::CaseFilter::all(), "borrada").empty());
  // White space gives no terms, so nothing is left to rule a file out.
  EXPECT_EQ(search_attachments(db_, archive_, search::CaseFilter::all(), " \t").size(), 2u);
}

}  // namespace
}  // namespace pendrel::attachments
