// The document export's pieces: page meta, the template's data file, the PDF through the
// document template, the file name rules, and the export job's steps around the lock.
#include "core/export/document_export.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/db/migrations.h"
#include "core/export/typeset.h"
#include "core/util/app_error.h"
#include "core/util/files.h"
#include "core/util/time_text.h"
#include "core/export/test_blocks.h"
#include "core/export/test_pdf.h"
#include "testing/temp_dir.h"

namespace pendrel::exporting {
namespace {

using namespace model;
using nlohmann::json;

using test_blocks::blk;
using test_blocks::para;
using test_pdf::pdf_text;

// The language match is exact and case-sensitive: "en" gives English, while "EN", "fr" and an
// empty string fall back to Spanish. The returned meta holds the language that was chosen, not the
// one passed in, so text and language tag agree.
TEST(DocumentExport, PageMetaByLanguage) {
  struct Case {
    const char* lang;
    const char* want_lang;
    const char* footer;
    const char* label;
  };
  for (const Case& c : {Case{"en", "en", "Ana \u00b7 Bar No. 7 \u00b7 a@b.c", "Page"},
                        Case{"EN", "es", "Ana \u00b7 Colegiado n\u00fam. 7 \u00b7 a@b.c", "P\u00e1gina"},
                        Case{"fr", "es", "Ana \u00b7 Colegiado n\u00fam. 7 \u00b7 a@b.c", "P\u00e1gina"},
                        Case{"", "es", "Ana \u00b7 Colegiado n\u00fam. 7 \u00b7 a@b.c", "P\u00e1gina"}}) {
    SCOPED_TRACE(c.lang);
    ExportPageMeta m = make_page_meta("T", c.lang, "", "Ana", "7", "a@b.c");
    EXPECT_EQ(m.lang, c.want_lang);
    EXPECT_EQ(m.footer, c.footer);
    EXPECT_EQ(m.page_label, c.label);
    EXPECT_EQ(m.header, std::optional<std::string>(""));  // present though empty
  }
  // Empty profile values don't collapse the footer. The separators and the label stay, which
  // leaves two spaces after "núm." where the number would stand.
  EXPECT_EQ(make_page_meta("T", "es", "", "", "", "").footer, " \u00b7 Colegiado n\u00fam.  \u00b7 ");
}

// Compares the whole dump as one string, so key order, tags and null values are all fixed by it.
// nlohmann's default object type sorts its keys, which is why "align" comes before "inl" and "t"
// near the end.
TEST(DocumentExport, DataFileHasSortedKeysAndTaggedBlocks) {
  ExportPageMeta m = make_page_meta("Acta", "es", "Firm", "Ana", "1", "e");
  // An absent footer must reach the template as a null value under its key, not as a missing key.
  m.footer.reset();
  // The ordered list has a negative start and a single item with no blocks, which must come out as
  // an empty array inside "items".
  Blocks blocks = {blk(para({Text{"a", true}, Break{}, Field{"k", "L", std::nullopt}}, TextAlign::Center)),
                   blk(Heading{2, TextAlign::Justify, {}}), blk(OrderedList{-3, {{}}}), blk(Quote{{blk(Rule{})}})};
  EXPECT_EQ(document_data(m, blocks).dump(),
            R"({"blocks":[{"align":"center","inl":[{"bold":true,"italic":false,"strike":false,"t":"text","text":"a","underline":false},)"
            R"({"t":"break"},{"bold":false,"italic":false,"key":"k","label":"L","t":"field","underline":false,"value":null}],"t":"para"},)"
            R"({"align":"justify","inl":[],"level":2,"t":"heading"},{"items":[[]],"start":-3,"t":"ordered"},)"
            R"({"blocks":[{"t":"rule"}],"t":"quote"}],)"
            R"("meta":{"footer":null,"header":"Firm","lang":"es","page_label":"Página","title":"Acta"}})");
  // Without blocks the key must still hold an array; a default json value would be null and
  // compare unequal.
  EXPECT_EQ(document_data(m, {})["blocks"], json::array());
}

// The expected 3 is made up of "a", "c" and "d". The second "a" has another label but the same
// key, so it adds nothing, and "b" has a value. "c" and "d" are found only by going down into the
// list item and the quoted heading.
TEST(DocumentExport, MissingFieldKeysAreCountedOnceAcrossListsAndQuotes) {
  Blocks blocks = {blk(para({Field{"a", "A", std::nullopt}, Field{"a", "A again", std::nullopt},
                             Field{"b", "B", "filled"}})),
                   blk(BulletList{{{blk(para({Field{"c", "C", std::nullopt}}))}}}),
                   blk(Quote{{blk(Heading{1, TextAlign::Left, {Field{"d", "D", std::nullopt}}})}})};
  EXPECT_EQ(count_missing_field_keys(blocks), 3u);
  EXPECT_EQ(count_missing_field_keys({}), 0u);
}

// Renders one document with all the block kinds and reads the text back out of the PDF, so the
// data file, the template and the renderer are tested together.
TEST(DocumentExport, PdfShowsEveryBlockKindThroughTheTemplate) {
  ExportPageMeta m = make_page_meta("Contrato de servicios", "es", "Bufete Rivera", "Ana Rivera", "123", "ana@x.pr");
  Inlines long_text;
  // Twelve copies of the sentence make the paragraph too long for one line, so the wrapped case is
  // covered. The unfilled field after them must show as its label in brackets.
  for (int i = 0; i < 12; ++i)
    long_text.push_back(Text{"El arrendatario se compromete a mantener la propiedad en buenas condiciones "});
  long_text.push_back(Field{"cliente", "Nombre del cliente", std::nullopt, true});
  // The ordered list starts at -2 and its third item is empty, so the labels run -2, -1, 0 and the
  // last stands alone. The quote is full of characters that could mean something to a template or
  // markup language and must come out as plain text.
  Blocks blocks = {
      blk(Heading{1, TextAlign::Justify, {Text{"CONTRATO"}}}),
      blk(para(long_text)),
      blk(para({})),
      blk(para({Text{"Firmado por "}, Field{"f", "Firmante", "Juan P\u00e9rez"}, Break{},
                 Text{"en San Juan", false, true}}, TextAlign::Right)),
      blk(Heading{2, TextAlign::Center, {Text{"Cl\u00e1usulas"}}}),
      blk(OrderedList{-2, {{blk(para({Text{"primera"}}))}, {blk(para({Text{"segunda"}}))}, {}}}),
      blk(BulletList{{{blk(para({Text{"vi\u00f1eta"}})), blk(BulletList{{{blk(para({Text{"anidada"}}))}}})}}}),
      blk(Quote{{blk(para({Text{"cita {#set} $x <b> // \\ \""}}))}}),
      blk(Rule{}),
      blk(Heading{3, TextAlign::Left, {Text{"Fin", false, false, true, true}}}),
  };
  std::string pdf = render_document_pdf(blocks, m);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. It stops the test before text is extracted from something that is not a PDF.
  ASSERT_EQ(pdf.rfind("%PDF", 0), 0u);
  std::string text = pdf_text(pdf, "document");
  // Each search begins where the last match was found, so the pieces must appear in the listed
  // order and not just somewhere on the page. After a miss the position stays put and the later
  // pieces are still checked.
  std::size_t at = 0;
  for (const char* e : {"Bufete Rivera", "CONTRATO", "El arrendatario", "[Nombre del cliente]",
                        "Firmado por Juan Pérez", "en San Juan", "Cláusulas", "-2. primera", "-1. segunda",
                        "0.", "• viñeta", "• anidada", "cita {#set} $x <b> // \\ \"", "Fin",
                        "Ana Rivera · Colegiado núm. 123 · ana@x.pr", "Página 1 / 1"}) {
    std::size_t f = text.find(e, at);
    EXPECT_NE(f, std::string::npos) << e << " in\n" << text;
    if (f != std::string::npos) at = f;
  }
}

TEST(DocumentExport, HeaderLeftOutWhenAbsent) {
  ExportPageMeta m = make_page_meta("T", "en", "Firm Name", "A", "1", "e");
  // Absent is not the same as empty: make_page_meta gives a header even for an empty firm name, so
  // the test has to clear it by hand. The footer line with the page count must remain.
  m.header.reset();
  std::string text = pdf_text(render_document_pdf({blk(para({Text{"body"}}))}, m));
  EXPECT_EQ(text.find("Firm Name"), std::string::npos);
  EXPECT_NE(text.find("Page 1 / 1"), std::string::npos);
  // A document without blocks still exports.
  EXPECT_NE(pdf_text(render_document_pdf({}, m)).find("Page 1 / 1"), std::string::npos);
}

// Each block puts FAIL() after the call, so a render that does not throw fails the test instead of
// passing unnoticed.
TEST(DocumentExport, RenderErrorsAreExportErrorsJoined) {
  try {
    // Both unknown elements are reported from one render, joined by "; " behind a single "export
    // failed: " prefix.
    render_typeset_pdf("document { nope { } frame { } }", json::object());
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Export);
    EXPECT_EQ(e.message(), "export failed: line 1: unknown element \"nope\"; line 1: unknown element \"frame\"");
  }
  try {
    // A template that names a data file it may not read ends as an export error that quotes the
    // refused path. Only that part of the message is compared.
    render_typeset_pdf("data \"/home/user/.ssh/id_rsa\"\ndocument { }", json::object());
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Export);
    EXPECT_NE(e.message().find("access denied: \"/home/user/.ssh/id_rsa\""), std::string::npos) << e.message();
  }
  try {
    // The byte 0xFF cannot occur in UTF-8, so the data cannot be dumped as JSON. That has its own
    // error kind, apart from the renderer's errors.
    render_typeset_pdf("document { }", json{{"bad", std::string("\xff")}});
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Serialization);
  }
}

// The extension is compared without regard to case and the user's spelling is kept, so "Acta.PDF"
// stays as it is. Another extension counts as part of the name: "Acta.pdf" exported as DOCX
// becomes "Acta.pdf.docx".
TEST(DocumentExport, SuggestedNameCarriesTheExtension) {
  struct Case {
    const char* name;
    ExportFormat f;
    const char* want;
  };
  for (const Case& c : {Case{"Acta", ExportFormat::Pdf, "Acta.pdf"}, Case{"Acta.PDF", ExportFormat::Pdf, "Acta.PDF"},
                        Case{"Acta.txt", ExportFormat::Pdf, "Acta.txt.pdf"},
                        Case{"Acta.Docx", ExportFormat::Docx, "Acta.Docx"},
                        Case{"Acta.pdf", ExportFormat::Docx, "Acta.pdf.docx"}, Case{"", ExportFormat::Pdf, ".pdf"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggested_export_name(c.name, c.f), c.want);
  }
}

TEST(DocumentExport, TargetGetsOnlyAMissingExtensionAndNeverAnUnconfirmedFile) {
  testing::TempDir dir;
  std::vector<std::string> asked;
  std::vector<std::optional<std::filesystem::path>> answers;
  // Stands in for the save dialog: it records the suggested name and hands out the prepared
  // answers in order, one for each question.
  auto ask = [&](const std::string& name) {
    asked.push_back(name);
    auto a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  // Kept as chosen: the dialog confirmed it.
  EXPECT_EQ(resolve_export_target(dir / "Acta.PDF", ExportFormat::Pdf, ask), dir / "Acta.PDF");
  // A missing extension is added when that name is free.
  EXPECT_EQ(resolve_export_target(dir / "Acta", ExportFormat::Pdf, ask), dir / "Acta.pdf");
  // The ".3" is part of the name, so the extension must be appended. Replacing what follows the
  // last dot would give "Acta 2.docx".
  EXPECT_EQ(resolve_export_target(dir / "Acta 2.3", ExportFormat::Docx, ask), dir / "Acta 2.3.docx");
  // None of the three calls above needed a question.
  EXPECT_TRUE(asked.empty());
  // The name with the extension exists: ask again; cancel gives nothing.
  testing::write_file(dir / "Acta.pdf", "keep");
  answers = {std::nullopt};
  EXPECT_EQ(resolve_export_target(dir / "Acta", ExportFormat::Pdf, ask), std::nullopt);
  // The question offers the file name with its extension but without the folder.
  ASSERT_EQ(asked, std::vector<std::string>{"Acta.pdf"});
  // Asked again, the user confirms the existing file itself.
  answers = {dir / "Acta.pdf"};
  // Choosing the existing file in the second dialog counts as consent to replace it, so its path
  // is returned.
  EXPECT_EQ(resolve_export_target(dir / "Acta", ExportFormat::Pdf, ask), dir / "Acta.pdf");
  // Resolving a target only picks a path; the old content is still there until the export itself
  // writes.
  EXPECT_EQ(testing::read_file(dir / "Acta.pdf"), "keep");
}

// A store with one archive, the lawyer's profile and one document, and a lock that records the
// job's steps: the job must ask the dialog with no lock, read under it, write without it, and
// log under it again.
class DocumentExportJob : public ::testing::Test {
 protected:
  // Opening the store here relies on dir_ being declared before db_, since members are initialized
  // in order of declaration. target_ depends on dir_ in the same way.
  DocumentExportJob() : db_(db::Db::open(dir_ / "store.db")) {
    db::run_migrations(db_, dir_ / "backups", "test", [](db::Db&, const std::string&) -> std::string {
      throw std::logic_error("a new database needs no copy");
    });
    // The tests export the document 'D', whose body is one paragraph with the text "x".
    db_.exec(
        "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('A', 'person', 'Ana', 'x', 'x');"
        "INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) VALUES "
        "('p', 'Ana Ruiz', 'ana@firm.es', 'Ruiz & Co', '7', 'x', 'x');"
        "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) VALUES ('D', 'A', 'Acta', "
        "'{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"x\"}]}]}', "
        "'x', 'x')");
  }

  // Runs the work at once with a fixed clock and notes the state of the target file on both sides.
  // If the work throws, the "unlock" entry is not recorded, which the failed read below relies on.
  WithAccess with_access() {
    return [this](const std::function<void(const cases::Access&)>& work) {
      steps_.push_back("lock, " + file_state());
      work(cases::Access{&db_, std::nullopt, [] { return *util::parse_rfc3339("2026-01-05T10:00:00Z"); }});
      steps_.push_back("unlock, " + file_state());
    };
  }

  // Looks at the disk when called, so each recorded step also tells whether the target existed at
  // that moment.
  std::string file_state() const { return std::filesystem::exists(target_) ? "file written" : "file absent"; }

  SaveDialog dialog(std::optional<std::filesystem::path> answer) {
    return [this, answer](const std::string& name) {
      steps_.push_back("dialog " + name);
      return answer;
    };
  }

  std::int64_t exports_logged() {
    db::Stmt stmt = db_.prepare("SELECT count(*) FROM event_log WHERE kind = 'document_exported'");
    stmt.step();
    return stmt.column_int64(0);
  }

  testing::TempDir dir_;
  db::Db db_;
  std::filesystem::path target_ = dir_ / "Acta.docx";
  std::vector<std::string> steps_;
};

// Rendered and written between two locked steps, after the dialog; the second puts the file at
// its target together with its entry.
// The file is flushed to the device before the lock: a slow drive keeps no other command
// waiting.
TEST_F(DocumentExportJob, TheFileIsFlushedBeforeTheLockAndPlacedWithItsEntryInTheSecondLockedStep) {
  // The probe is a hook outside the fixture that holds this fixture's pointer, so it is cleared
  // right after the export.
  util::set_flush_probe_for_tests([this] { steps_.push_back("flush, " + file_state()); });
  EXPECT_EQ(export_document_job(with_access(), dialog(dir_ / "Acta"), "D", ExportFormat::Docx, "es", "Acta"),
            target_.string());
  util::set_flush_probe_for_tests({});
  // The flush falls between the two locked steps while the target is still absent, so the bytes
  // are not yet under their final name. The file appears only within the second step.
  EXPECT_EQ(steps_, (std::vector<std::string>{"dialog Acta.docx", "lock, file absent", "unlock, file absent",
                                              "flush, file absent", "lock, file absent", "unlock, file written"}));
  EXPECT_EQ(exports_logged(), 1);
}

TEST_F(DocumentExportJob, AnExportWhoseFolderIsMovedWhileItIsWrittenAnswersWhereItIs) {
  std::filesystem::create_directory(dir_ / "Exportes");
  const std::filesystem::path moved = dir_ / "Exportes movidos";
  // Renames the folder at the moment of the flush, after the target was chosen and before the file
  // is placed there. The returned path must follow the folder to its new name.
  util::set_flush_probe_for_tests([&] { std::filesystem::rename(dir_ / "Exportes", moved); });
  EXPECT_EQ(export_document_job(with_access(), dialog(dir_ / "Exportes" / "Acta"), "D", ExportFormat::Docx, "es",
                                "Acta"),
            (moved / "Acta.docx").string());
  util::set_flush_probe_for_tests({});
  EXPECT_TRUE(std::filesystem::is_regular_file(moved / "Acta.docx"));
  EXPECT_EQ(exports_logged(), 1);
}

TEST_F(DocumentExportJob, ACancelTakesNoLockAndAFailedReadWritesNothing) {
  // A cancelled dialog gives no path, and its entry is the only step: the store is not touched.
  EXPECT_EQ(export_document_job(with_access(), dialog(std::nullopt), "D", ExportFormat::Docx, "es", "Acta"),
            std::nullopt);
  EXPECT_EQ(steps_, std::vector<std::string>{"dialog Acta.docx"});

  steps_.clear();
  try {
    // No row has this id, so the read in the first locked step throws and the error passes out of
    // the job.
    export_document_job(with_access(), dialog(target_), "missing", ExportFormat::Docx, "es", "Acta");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::NotFound);
  }
  // The dialog comes before the read, even for a missing document. No "unlock" follows because the
  // work threw, and there is no second lock.
  EXPECT_EQ(steps_, (std::vector<std::string>{"dialog Acta.docx", "lock, file absent"}));
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_EQ(exports_logged(), 0);
}

}  // namespace
}  // namespace pendrel::exporting
