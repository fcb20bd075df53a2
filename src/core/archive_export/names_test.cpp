/*
 * Pins the exact names and texts of the export by comparing results with literal strings. The
 * sanitizer and folder-name cases need no state, while the unique-name cases need a temporary
 * directory and a set of taken names, since either can refuse a candidate. Calls that share a set
 * depend on their order, because a chosen name is recorded and changes what later calls get. The
 * text cases build their input in memory and compare the whole output, so blank lines and final
 * line feeds count too.
 */
#include "core/archive_export/names.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pendrel::archive_export {
namespace {

using pendrel::testing::TempDir;

TEST(ExportNames, SanitizedComponents) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts characters, not bytes: "áéíóú" is kept whole at 5 although it takes 10 bytes.
  // The cut comes before the end is stripped, so "abcd. efgh" at 6 becomes "abcd. " and then
  // "abcd". Reserved names are compared last and as a whole, which is why "Aux." gains a "_" once
  // its point is gone and "CON.txt" passes. The literal is split after \x7f because the hex escape
  // would otherwise take in the "e".
  const std::vector<Case> cases = {
      {"Pérez: Asuntos / 2024...", 80, "Pérez Asuntos 2024"},
      {" . .. ", 80, "_"},
      {"", 80, "_"},
      {"aux", 80, "_aux"},
      {"Aux.", 80, "_Aux"},
      {"con", 80, "_con"},
      {"CON.txt", 80, "CON.txt"},
      {"COM4", 80, "COM4"},
      {"lpt3", 80, "_lpt3"},
      {".env", 80, ".env"},
      {"a\tb\u00a0\u00a0c\nd\x7f" "e\u0085f", 80, "a b c d e f"},
      {"a*b?c\"d<e>f|g\\h", 80, "a b c d e f g h"},
      {"áéíóú ñandú", 5, "áéíóú"},
      {"abc   def", 5, "abc d"},
      {"abcd. efgh", 6, "abcd"},
      {"文書 – 一", 80, "文書 – 一"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.text, c.limit), c.expected) << c.text;
  // The two spaces shrink to one before the limit applies, so the cut at 80 keeps 79 x and that
  // space, which is then dropped.
  const std::string hundred = std::string(79, 'x') + "  " + std::string(20, 'y');
  EXPECT_EQ(sanitize_file_name(hundred, 80), std::string(79, 'x')) << "the cut leaves no space at the end";
}

TEST(ExportNames, ArchiveAndCaseFolders) {
  EXPECT_EQ(archive_folder_name("Pérez: Asuntos / 2024...", "2026-03-09"), "Pérez Asuntos 2024 - 2026-03-09");
  EXPECT_EQ(archive_folder_name("...", "2026-03-09"), "_ - 2026-03-09");
  EXPECT_EQ(archive_folder_name("aux", "2026-03-09"), "_aux - 2026-03-09");
  // The title is cut to 60 before the prefix is added; in the next case "Case 12 - " makes that 70
  // characters, below the 90 allowed for the whole name.
  EXPECT_EQ(case_folder_name(3, "Divorcio: López", false), "Caso 3 - Divorcio López");
  EXPECT_EQ(case_folder_name(12, std::string(70, 'z'), true), "Case 12 - " + std::string(60, 'z'));
  EXPECT_EQ(export_english("en"), true);
  EXPECT_EQ(export_english("EN"), false);
  EXPECT_EQ(export_names(export_english("fr")).details, "Datos.txt");
}

TEST(ExportNames, UniqueNamesCountInLowerCaseAndRespectTheDisk) {
  TempDir dir;
  TakenNames taken;
  // Nothing is written to disk for these five calls, so the collisions come from the set alone.
  // The returned path keeps the spelling asked for; the third call finds both "contrato.pdf" and
  // "contrato (2).pdf" taken and moves on to 3.
  EXPECT_EQ(unique_file_name(dir.path(), "Contrato.pdf", taken).filename(), "Contrato.pdf");
  EXPECT_EQ(unique_file_name(dir.path(), "contrato.pdf", taken).filename(), "contrato (2).pdf");
  EXPECT_EQ(unique_file_name(dir.path(), "CONTRATO.pdf", taken).filename(), "CONTRATO (3).pdf");
  EXPECT_EQ(unique_file_name(dir.path(), "Él.txt", taken).filename(), "Él.txt");
  EXPECT_EQ(unique_file_name(dir.path(), "él.txt", taken).filename(), "él (2).txt");

  struct Case {
    std::string name;
    std::string second;
  };
  // The number goes before the last point only if at most 8 bytes follow it and it is not the
  // first character. "respaldo2024" has 12, and ".env" starts with its point, so both count as all
  // stem and take the number at the end.
  const std::vector<Case> cases = {
      {"scan.final.PDF", "scan.final (2).PDF"},
      {"LEEME", "LEEME (2)"},
      {"copia.respaldo2024", "copia.respaldo2024 (2)"},
      {".env", ".env (2)"},
      {"Ana - 2026-03-09", "Ana - 2026-03-09 (2)"},
  };
  for (const Case& c : cases) {
    TakenNames fresh;
    EXPECT_EQ(unique_file_name(dir.path(), c.name, fresh).filename(), c.name);
    EXPECT_EQ(unique_file_name(dir.path(), c.name, fresh).filename(), c.second);
  }
  // What exists on disk counts even in a fresh set, and does not enter the set.
  pendrel::testing::write_file(dir / "Datos.txt", "x");
  TakenNames fresh;
  EXPECT_EQ(unique_file_name(dir.path(), "Datos.txt", fresh).filename(), "Datos (2).txt");
  // The disk is checked before the insert, so only the accepted name is recorded, in lower case.
  EXPECT_EQ(fresh, TakenNames{"datos (2).txt"});
}

// Repeats `piece` n times.
std::string times(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ExportNames, EveryComponentFitsIn255BytesWithItsNumberedVariants) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string name;
    std::string first;   // the name chosen first
    std::string second;  // the name chosen for the same name again
  };
  const std::string cjk = "\u6587";      // three bytes
  const std::string emoji = "\U0001F600";  // four bytes
  // The number and the extension are subtracted from 255 first, then the cut backs up to a whole
  // character. For 86 CJK characters (258 bytes) that gives 85; with " (2)" 251 bytes remain, of
  // which 83 characters fill 249. The archive folder name is cut earlier, to 255 - 12 - 3 - 10 =
  // 230 bytes, or 57 emoji, so its number fits without a further cut.
  const std::vector<Case> cases = {
      {"86 CJK characters of an attachment", sanitize_file_name(times(cjk, 86), 120), times(cjk, 85),
       times(cjk, 83) + " (2)"},
      {"64 four-byte characters of a title, with its extension", sanitize_file_name(times(emoji, 64), 80) + ".pdf",
       times(emoji, 62) + ".pdf", times(emoji, 61) + " (2).pdf"},
      {"a cut that would end in a space", std::string(254, 'a') + " bbbbbb", std::string(254, 'a'),
       std::string(251, 'a') + " (2)"},
      {"255 bytes exactly", std::string(255, 'x'), std::string(255, 'x'), std::string(251, 'x') + " (2)"},
      {"an archive folder keeps its date", archive_folder_name(times(emoji, 80), "2026-03-09"),
       times(emoji, 57) + " - 2026-03-09", times(emoji, 57) + " - 2026-03-09 (2)"},
  };
  for (const Case& c : cases) {
    TakenNames taken;
    const std::filesystem::path first = unique_file_name(dir.path(), c.name, taken);
    // Asked for before the first file is written, so it is the set that forces the number. The
    // rows share one directory, where files of earlier rows remain, so their names must differ.
    const std::filesystem::path second = unique_file_name(dir.path(), c.name, taken);
    EXPECT_EQ(first.filename().string(), c.first) << c.what;
    EXPECT_EQ(second.filename().string(), c.second) << c.what;
    // The file system takes both names.
    pendrel::testing::write_file(first, "x");
    pendrel::testing::write_file(second, "x");
    EXPECT_TRUE(std::filesystem::exists(first) && std::filesystem::exists(second)) << c.what;
  }
}

TEST(ExportNames, TakenNamesCompareInFullUnicodeLowerCase) {
  TempDir dir;
  TakenNames taken;
  // "İ" lower-cases to "i" and a combining dot above: it meets that spelling, not a plain "i".
  EXPECT_EQ(unique_file_name(dir.path(), "\u0130ndice.pdf", taken).filename(), "\u0130ndice.pdf");
  EXPECT_EQ(unique_file_name(dir.path(), "indice.pdf", taken).filename(), "indice.pdf");
  EXPECT_EQ(unique_file_name(dir.path(), "i\u0307ndice.pdf", taken).filename(), "i\u0307ndice (2).pdf");
  // "ẞ" lower-cases to "ß", not to "ss", so the next name meets this one.
  EXPECT_EQ(unique_file_name(dir.path(), "STRA\u1E9EE.txt", taken).filename(), "STRA\u1E9EE.txt");
  EXPECT_EQ(unique_file_name(dir.path(), "stra\u00DFe.txt", taken).filename(), "stra\u00DFe (2).txt");
}

TEST(ExportTexts, DetailsListFilledFieldsInKeyOrder) {
  cases::Archive entity;
  entity.archive.display_name = "Bravo";
  entity.archive.reference = "R-7";
  entity.entity.emplace();
  // The fields are filled by index, but the output follows the label table, so the address at
  // index 8 comes first. White space is trimmed only to decide whether a field is blank; the value
  // is written as stored, hence two spaces after "Address:".
  entity.entity->fields[0] = "Bravo LLC";  // legal_name
  entity.entity->fields[3] = "66-123";     // tax_id
  entity.entity->fields[6] = "   ";        // phone: blank
  entity.entity->fields[8] = " Calle 1 ";  // address, as stored
  EXPECT_EQ(details_text(entity, true, "2026-03-09"),
            "Bravo\n=====\n\nReference: R-7\nAddress:  Calle 1 \nLegal name: Bravo LLC\nTax ID: 66-123\n\nExported: 2026-03-09\n");

  // An address of several lines reads as one entry, whatever line ends it was typed with.
  cases::Archive person;
  person.archive.display_name = "Ana";
  person.person.emplace();
  // The indent is 11 spaces: the 9 characters of "Dirección", not its 10 bytes, plus the colon and
  // space. The final line feed adds an empty line without indent.
  person.person->fields[6] = "Calle Mayor 3\u00ba B\r\n28013 Madrid\rEspa\u00f1a\n";  // address
  EXPECT_EQ(details_text(person, false, "2026-03-09"),
            "Ana\n===\n\n"
            "Direcci\u00f3n: Calle Mayor 3\u00ba B\n"
            "           28013 Madrid\n"
            "           Espa\u00f1a\n"
            "\n"
            "\nExportado: 2026-03-09\n");

  cases::Archive bare;
  // The underline has at least three signs, even for a name of two characters. With neither person
  // nor entity set, the blank line before the closing line remains.
  bare.archive.display_name = "Li";
  EXPECT_EQ(details_text(bare, false, "2026-03-09"), "Li\n===\n\n\nExportado: 2026-03-09\n");
}

TEST(ExportTexts, NotesOldestFirstTrimmedUnderTheirHeadings) {
  auto note = [](std::string id, std::string body, std::string updated_at) {
    cases::Note n;
    n.id = std::move(id);
    n.body = std::move(body);
    n.updated_at = std::move(updated_at);
    return n;
  };
  // The ids differ from the variable names: this note has id "b". It shares its time with the note
  // of id "c", so the id decides and "second" precedes "tie", although the input lists them the
  // other way round.
  cases::Note a = note("b", "\n\n  second  \n", "2026-03-02T10:00:00Z");
  cases::Note b = note("a", "first", "2026-03-01T10:00:00Z");
  cases::Note c = note("c", "tie", "2026-03-02T10:00:00Z");
  EXPECT_EQ(notes_text({c, a, b}),
            "\u2014 2026-03-01T10:00:00Z \u2014\nfirst\n\n"
            "\u2014 2026-03-02T10:00:00Z \u2014\nsecond\n\n"
            "\u2014 2026-03-02T10:00:00Z \u2014\ntie\n\n");
}

TEST(ExportNames, PhotoExtensionFromTheFirstBytes) {
  EXPECT_EQ(photo_extension({0x89, 0x50, 0x4E}), "png");
  EXPECT_EQ(photo_extension({0xFF, 0xD8, 0xFF}), "jpg");
  // A single byte is too short for the two-byte test, so the size check must come before the
  // second byte is read.
  EXPECT_EQ(photo_extension({0x89}), "jpg");
}

}  // namespace
}  // namespace pendrel::archive_export
