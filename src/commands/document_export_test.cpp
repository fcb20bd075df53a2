// Exporting documents through the built pendrel-headless: the save dialog answered by the
// script, the written PDF read back with pdftotext, the DOCX with python-docx, and the log.
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands/headless_driver.h"
#include "testing/command_output.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;
using test_support::Headless;

// Inside this namespace the plain `testing` is found as pendrel::testing before lookup reaches
// gtest's global one. The command goes through a shell, so callers put each path in single quotes,
// and a path must not hold a single quote itself.
std::string run(const std::string& command) { return testing::command_output(command); }

// The marks key is left out when there are none, so a plain text node holds just its type and its
// text.
json text(const std::string& t, std::vector<std::string> marks = {}) {
  json node = {{"type", "text"}, {"text", t}};
  if (!marks.empty()) {
    node["marks"] = json::array();
    for (const auto& m : marks) node["marks"].push_back({{"type", m}});
  }
  return node;
}
// The content must be an array of inline nodes; an empty array makes a blank paragraph. Without an
// alignment the node has no attrs at all.
json para(json content, const char* align = nullptr) {
  json node = {{"type", "paragraph"}, {"content", std::move(content)}};
  if (align) node["attrs"] = {{"textAlign", align}};
  return node;
}
// A null value makes a field nobody has filled in. The exports show such a field as its label in
// brackets, "[Cliente]", and a filled one as its value, "Ana Ruiz".
json field(const std::string& key, const std::string& label, const char* value) {
  return {{"type", "placeholder"},
          {"attrs", {{"key", key}, {"label", label}, {"value", value ? json(value) : json(nullptr)}}}};
}
json item(json blocks) { return {{"type", "listItem"}, {"content", std::move(blocks)}}; }

// A body with every block and inline kind.
std::string every_kind_body() {
  // Each part pins down an edge case. The field "cliente" stands twice with no value, so the log
  // must count it once. The text "<b>{x}</b>" must come out literally and not act as markup. The
  // list starting at -2 must go on to -1, and the empty paragraph must survive as an empty one.
  json doc = {{"type", "doc"},
              {"content",
               {{{"type", "heading"}, {"attrs", {{"level", 1}}}, {"content", {text("CONTRATO")}}},
                para({text("Entre "), field("cliente", "Cliente", nullptr), text(" y "),
                      field("abogado", "Abogado", "Ana Ruiz"), {{"type", "hardBreak"}},
                      text("segunda línea <b>{x}</b>", {"bold", "italic", "underline", "strike"})}),
                para(json::array()),
                {{"type", "bulletList"}, {"content", {item({para({text("viñeta")})})}}},
                {{"type", "orderedList"}, {"attrs", {{"start", -2}}},
                 {"content", {item({para({text("menos dos")})}), item({para({text("menos uno")})})}}},
                {{"type", "blockquote"}, {"content", {para({text("cita"), field("cliente", "Cliente", nullptr)})}}},
                {{"type", "horizontalRule"}},
                para({text("fin")}, "right")}}};
  // Serialised because the commands take bodyJson as a string, not as a JSON object.
  return doc.dump();
}

// The starting point of the scenarios: an app set up with the lawyer's profile, one archive and
// one document in its general part. The app keeps its data inside the temporary folder, so `dir`
// must be declared before `app`: it is then built first and destroyed last, after the app has let
// go of its files.
struct World {
  pendrel::testing::TempDir dir;
  Headless app{dir / "data"};
  std::string archive;
  std::string document;

  World() {
    app.control({{"clock", "2026-01-05T10:00:00Z"}});
    // These values come back in the exported pages: the firm name with its ampersand, and the line
    // joining full name, bar number and e-mail. A change here must be carried into the expected
    // texts below.
    app.ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                                  {"bar_number", "B-1"}}},
                     {"password", "correct horse"},
                     {"locale", "es"}});
    archive = app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Cliente Uno"}}}})["archive"]["id"];
    // The scenarios count on a session being current once the world is built: the first one
    // expects a session id in the activity entry, and another has to close the session to see an
    // entry without one.
    app.ok("open_archive", {{"id", archive}});
    document = app.ok("create_document", {{"archiveId", archive}, {"caseId", nullptr}, {"title", "Contrato"},
                                          {"bodyJson", every_kind_body()}, {"templateRef", nullptr}})["id"];
  }

  // The dialog's answer is scripted before the call because the job asks for it while it runs; a
  // null answer stands for cancelling. The reply comes back whole, under "ok" or "err", so a test
  // can check failures too. It exports whatever `document` holds, so a test may assign another id
  // first.
  json export_as(const std::string& format, const json& dialog_answer, const std::string& name = "Contrato") {
    app.control({{"dialog", {{"save", dialog_answer}}}});
    return app.call("export_document", {{"id", document}, {"format", format}, {"lang", "es"}, {"fileName", name}});
  }

  // The archive's newest activity entry.
  json last_event() { return app.ok("archive_activity", {{"archiveId", archive}})[0]; }
  std::size_t exports_logged() {
    std::size_t n = 0;
    // The comparison adds 1 or 0, so entries of other kinds in the log do not disturb the count.
    for (const auto& e : app.ok("archive_activity", {{"archiveId", archive}}))
      n += e["kind"] == "document_exported";
    return n;
  }
};

// Runs one body through both formats and compares the text read back, then the log entry each
// export leaves. When everything could be drawn, the answer is the plain path.
TEST(ExportScenario, EveryBlockKindAsPdfAndAsDocx) {
  World w;
  auto pdf_path = (w.dir / "out" / "Contrato.pdf").string();
  // The folder has to exist before the export: writing into a missing one answers an io error.
  std::filesystem::create_directories(w.dir / "out");
  EXPECT_EQ(w.export_as("pdf", pdf_path), json({{"ok", pdf_path}}));
  std::string pdf = run("pdftotext -layout '" + pdf_path + "' -");
  // A word broken at a line end comes out as a soft hyphen, a newline and the next line's indent.
  // Removing all three joins its halves again, and squeezing the blanks undoes the padding of
  // -layout, so that "-2. menos dos" is found whatever the gap after the label.
  pdf = std::regex_replace(std::regex_replace(pdf, std::regex("\u00ad\\s*\n\\s*"), ""), std::regex("[ \t]+"), " ");
  for (const char* e : {"Ruiz & Co", "CONTRATO", "Entre [Cliente] y Ana Ruiz", "segunda línea <b>{x}</b>",
                        "• viñeta", "-2. menos dos", "-1. menos uno", "cita[Cliente]", "fin",
                        "Ana Ruiz · Colegiado núm. B-1 · ana@firm.es", "Página 1 / 1"})
    EXPECT_NE(pdf.find(e), std::string::npos) << e << "\n" << pdf;
  EXPECT_EQ(run("pdfinfo '" + pdf_path + "' | grep '^Title:'"), "Title:           Contrato\n");

  json entry = w.last_event();
  EXPECT_EQ(entry["kind"], "document_exported");
  EXPECT_EQ(entry["ref_id"], w.document);
  EXPECT_FALSE(entry["session_id"].is_null());
  // One missing field, though "cliente" appears unfilled in both a paragraph and the quotation:
  // the count is of distinct fields, not of places. "abogado" has a value and does not count.
  EXPECT_EQ(entry["payload"], json({{"format", "pdf"}, {"missing_fields", 1}}));

  auto docx_path = (w.dir / "out" / "Contrato.docx").string();
  EXPECT_EQ(w.export_as("docx", docx_path), json({{"ok", docx_path}}));
  // The Python program stands in double quotes for the shell and the path in single quotes as its
  // argument, so the program itself may use single quotes only.
  std::string docx = run("/usr/bin/python3 -c \"import docx,sys; d=docx.Document(sys.argv[1]); "
                         "print('|'.join(p.text for p in d.paragraphs))\" '" + docx_path + "'");
  // Paragraphs are joined with "|", so the empty one shows as "||". The hard break is a newline
  // inside its paragraph. List labels are real text followed by a tab, since python-docx would not
  // report Word's automatic numbering here. The horizontal rule is a paragraph of 60 underscores.
  EXPECT_EQ(docx, "CONTRATO|Entre [Cliente] y Ana Ruiz\nsegunda línea <b>{x}</b>||\u2022\tviñeta|-2.\tmenos dos|"
                  "-1.\tmenos uno|cita[Cliente]|" + std::string(60, '_') + "|fin\n");
  EXPECT_EQ(w.last_event()["payload"], json({{"format", "docx"}, {"missing_fields", 1}}));
}

TEST(ExportScenario, APdfNamesWhatNoFaceCouldDrawAndIsWrittenAndLoggedAllTheSame) {
  World w;
  // Chinese and an emoji are drawn by installed faces; U+0378 (unassigned) by none, however
  // often it comes.
  const json body = {{"type", "doc"},
                     {"content", {para({text("Cliente: 王小明 \U0001F600 \u0378")}), para({text("\u0378 fin")})}}};
  // Replaces the world's document, so that export_as works on this one from here on.
  w.document = w.app.ok("create_document", {{"archiveId", w.archive}, {"caseId", nullptr}, {"title", "Poder"},
                                            {"bodyJson", body.dump()}, {"templateRef", nullptr}})["id"];
  const auto pdf_path = (w.dir / "Poder.pdf").string();
  // With something undrawn the answer turns from a plain path into an object. U+0378 stands in
  // both paragraphs but is listed once, and the count is 1.
  EXPECT_EQ(w.export_as("pdf", pdf_path),
            json({{"ok", {{"path", pdf_path}, {"undrawn", {"\u0378"}}, {"undrawn_count", 1}}}}));
  EXPECT_EQ(w.exports_logged(), 1u);
  const std::string pdf = run("pdftotext '" + pdf_path + "' -");
  EXPECT_NE(pdf.find("Cliente: 王小明 \U0001F600"), std::string::npos) << pdf;
  EXPECT_NE(pdf.find("fin"), std::string::npos) << pdf;

  // A Word file leaves drawing to the program that opens it: its answer is the path alone.
  const auto docx_path = (w.dir / "Poder.docx").string();
  EXPECT_EQ(w.export_as("docx", docx_path), json({{"ok", docx_path}}));

  // An archive's folder names what its documents could not draw, all of them together.
  const json other = {{"type", "doc"}, {"content", {para({text("\U0010FFFD \u0378")})}}};
  w.app.ok("create_document", {{"archiveId", w.archive}, {"caseId", nullptr}, {"title", "Otro"},
                               {"bodyJson", other.dump()}, {"templateRef", nullptr}});
  const auto out = w.dir / "folder";
  std::filesystem::create_directories(out);
  w.app.control({{"dialog", {{"folder", out.string()}}}});
  const json exported = w.app.ok("export_archives", {{"ids", {w.archive}}, {"lang", "es"}});
  // The world's own contract, "Poder" and "Otro".
  EXPECT_EQ(exported[0]["documents"], 3);
  // U+0378 occurs in two of the documents and is named once; with U+10FFFD from "Otro" that makes
  // two. Reading through value() with a default lets an absent key fail as an ordinary mismatch
  // instead of an exception.
  EXPECT_EQ(exported[0].value("undrawn", json()), json({"\u0378", "\U0010FFFD"}));
  EXPECT_EQ(exported[0].value("undrawn_count", 0), 2);
}

TEST(ExportScenario, CancelWritesAndLogsNothingAndBadArgumentsAreRefused) {
  World w;
  // Cancelling is a success with a null result, not an error.
  EXPECT_EQ(w.export_as("pdf", nullptr), json({{"ok", nullptr}}));
  EXPECT_EQ(w.exports_logged(), 0u);
  // Both calls fail while their arguments are read, before a job exists: "odt" is no known format,
  // and the second call lacks fileName.
  EXPECT_TRUE(w.app.refused("export_document", {{"id", w.document}, {"format", "odt"}, {"lang", "es"}, {"fileName", "x"}}));
  EXPECT_TRUE(w.app.refused("export_document", {{"id", w.document}, {"format", "pdf"}, {"lang", "es"}}));
  auto out = (w.dir / "x.pdf").string();
  // The dialog is given a usable target, so the unknown id is the one thing that can fail. The
  // check at the end proves that no file is left behind at that target.
  w.app.control({{"dialog", {{"save", out}}}});
  EXPECT_EQ(w.app.code("export_document", {{"id", "no-such-document"}, {"format", "pdf"}, {"lang", "en"}, {"fileName", "x"}}),
            "not_found");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ExportScenario, ExportNeedsNoOpenSessionAndEnglishLabels) {
  World w;
  // The inner current_session call supplies the id of the session the world left open; once it is
  // closed, the export has to work without one.
  w.app.ok("close_session", {{"sessionId", w.app.ok("current_session")["session"]["id"]},
                             {"lines", {{{"revision_type_id", "consultation"}}}},
                             {"summary", "drafting"},
                             {"caseId", nullptr}});
  auto path = (w.dir / "en.pdf").string();
  w.app.control({{"dialog", {{"save", path}}}});
  // The document has no template, so the fixed texts take the language passed here, English,
  // although the app was set up in Spanish.
  EXPECT_EQ(w.app.call("export_document", {{"id", w.document}, {"format", "pdf"}, {"lang", "en"}, {"fileName", "Contrato"}}),
            json({{"ok", path}}));
  std::string text = run("pdftotext -layout '" + path + "' -");
  EXPECT_NE(text.find("Bar No. B-1"), std::string::npos);
  EXPECT_NE(text.find("Page 1 / 1"), std::string::npos);
  // The export is still logged, with a null session id.
  EXPECT_TRUE(w.last_event()["session_id"].is_null());
}

TEST(ExportScenario, OnlyAMissingExtensionIsAddedAndNoUnconfirmedFileIsReplaced) {
  World w;
  auto out = w.dir / "out";
  std::filesystem::create_directories(out);
  // Chosen without extension, the name with it is free: written there.
  EXPECT_EQ(w.export_as("pdf", (out / "Acta").string()), json({{"ok", (out / "Acta.pdf").string()}}));
  // Upper-case extension kept.
  EXPECT_EQ(w.export_as("docx", (out / "Acta.DOCX").string()), json({{"ok", (out / "Acta.DOCX").string()}}));
  // "Acta.pdf" exists now: choosing "Acta" asks again; cancelling leaves the file alone.
  pendrel::testing::write_file(out / "Acta.pdf", "the user's own file");
  // The null answer is that of the cancelled second question, the same as for a plain cancel.
  EXPECT_EQ(w.export_as("pdf", (out / "Acta").string()), json({{"ok", nullptr}}));
  EXPECT_EQ(pendrel::testing::read_file(out / "Acta.pdf"), "the user's own file");
  // The bare name must not appear either: the extended name is the one that would be written.
  EXPECT_FALSE(std::filesystem::exists(out / "Acta"));
  // A text-named choice gets the extension appended, never replaced.
  EXPECT_EQ(w.export_as("pdf", (out / "Acta.txt").string()), json({{"ok", (out / "Acta.txt.pdf").string()}}));
  // Writing into a missing folder answers io.
  json bad = w.export_as("pdf", (w.dir / "missing" / "x.pdf").string());
  EXPECT_EQ(bad["err"]["code"], "io");
}

// The PDF's text with its blanks squeezed.
std::string pdf_text(const std::string& path) {
  std::string text = run("pdftotext -layout '" + path + "' -");
  // The same clean-up as in the first scenario, so that a whole phrase can be searched for even
  // where the layout broke a word.
  return std::regex_replace(std::regex_replace(text, std::regex("\u00ad\\s*\n\\s*"), ""), std::regex("[ \t]+"), " ");
}

// Reads the first paragraph of the first section's footer, which the body's paragraph list does
// not include. Python's print ends it with a newline, so expected texts must end with one too.
std::string docx_footer(const std::string& path) {
  return run("/usr/bin/python3 -c \"import docx,sys; d=docx.Document(sys.argv[1]); "
             "print(d.sections[0].footer.paragraphs[0].text)\" '" + path + "'");
}

// Checks which language wins: that of the document's template when it is known, otherwise the one
// passed with the export. The interface's language is set against the template's in each templated
// case, so a mix-up would show.
TEST(ExportScenario, FixedTextsFollowTheLanguageOfTheDocumentsTemplate) {
  World w;
  const std::string english_template =
      w.app.ok("save_template", {{"input", {{"category", "letters"}, {"locale", "en"}, {"name", "Letter"},
                                            {"body_json", every_kind_body()}}}})["id"];
  // A null reference makes a document without template; any other value is stored as the
  // template's id, even "gone", which names none.
  auto create = [&](const json& ref) -> std::string {
    return w.app.ok("create_document", {{"archiveId", w.archive}, {"caseId", nullptr}, {"title", "Carta"},
                                        {"bodyJson", every_kind_body()}, {"templateRef", ref}})["id"];
  };
  struct Case {
    const char* what;
    std::string document;
    const char* lang;  // the export's (the interface's) language
    bool english;      // the fixed texts expected
  };
  // All five documents are created while this list is built, before the first export. With the
  // world's own document the archive then holds six, which the folder export at the end counts as
  // 2 English and 4 Spanish.
  const std::vector<Case> cases = {
      {"own English template, Spanish interface", create(english_template), "es", true},
      {"English built-in, Spanish interface", create("builtin:demand-en"), "es", true},
      {"Spanish built-in, English interface", create("builtin:demand-es"), "en", false},
      {"no template: the interface's language", create(nullptr), "en", true},
      {"a template nothing knows: the interface's language", create("gone"), "es", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter goes up here only; the Word file below reuses it, so each case gets its own
    // pair, such as c1.pdf and c1.docx.
    const std::string pdf = (w.dir / ("c" + std::to_string(++n) + ".pdf")).string();
    w.app.control({{"dialog", {{"save", pdf}}}});
    // An assertion rather than an expectation, because the lines after it read the file this call
    // writes.
    ASSERT_EQ(w.app.call("export_document", {{"id", c.document}, {"format", "pdf"}, {"lang", c.lang}, {"fileName", "x"}}),
              json({{"ok", pdf}}));
    const std::string text = pdf_text(pdf);
    EXPECT_NE(text.find(c.english ? "Ana Ruiz · Bar No. B-1" : "Ana Ruiz · Colegiado núm. B-1"), std::string::npos) << text;
    EXPECT_NE(text.find(c.english ? "Page 1 / 1" : "Página 1 / 1"), std::string::npos) << text;

    const std::string docx = (w.dir / ("c" + std::to_string(n) + ".docx")).string();
    w.app.control({{"dialog", {{"save", docx}}}});
    ASSERT_EQ(w.app.call("export_document", {{"id", c.document}, {"format", "docx"}, {"lang", c.lang}, {"fileName", "x"}}),
              json({{"ok", docx}}));
    EXPECT_EQ(docx_footer(docx), c.english ? "Ana Ruiz · Bar No. B-1 · ana@firm.es\n"
                                           : "Ana Ruiz · Colegiado núm. B-1 · ana@firm.es\n");
  }

  // The folder export in Spanish: folder names in Spanish, each document's own fixed texts.
  const auto out = w.dir / "folder";
  std::filesystem::create_directories(out);
  w.app.control({{"dialog", {{"folder", out.string()}}}});
  const json exported = w.app.ok("export_archives", {{"ids", {w.archive}}, {"lang", "es"}});
  // The documents were created with a null caseId, so they lie under the general part's folder;
  // "Documentos" follows the Spanish passed to the export.
  const auto documents = std::filesystem::path(exported[0]["folder"].get<std::string>()) / "General" / "Documentos";
  std::size_t english = 0, spanish = 0;
  for (const auto& entry : std::filesystem::directory_iterator(documents)) {
    const std::string text = pdf_text(entry.path().string());
    // Each file adds 1 or 0 to each counter, so a file with neither label would leave the totals
    // short of six.
    english += text.find("Page 1 / 1") != std::string::npos;
    spanish += text.find("Página 1 / 1") != std::string::npos;
  }
  // Two English templates; the Spanish built-in, the untemplated one and the unknown reference
  // take the export's Spanish, as does the first document of the world.
  EXPECT_EQ(english, 2u);
  EXPECT_EQ(spanish, 4u);
}

TEST(ExportScenario, HugeListStartsAreHeldWithinFifteenDigits) {
  World w;
  // The start is spliced in as JSON text because the lowest 64-bit value cannot be written as a
  // plain C++ literal: the minus sign would be applied to a number already out of range.
  auto body = [](const char* start) {
    json list = json::parse(R"({"type":"orderedList","attrs":{"start":)" + std::string(start) + "}}");
    list["content"] = {item({para({text("a")})}), item({para({text("b")})})};
    return json{{"type", "doc"}, {"content", {list}}}.dump();
  };
  const std::string high = w.app.ok("create_document", {{"archiveId", w.archive}, {"caseId", nullptr}, {"title", "Alto"},
                                                      {"bodyJson", body("9223372036854775807")}, {"templateRef", nullptr}})["id"];
  const std::string low = w.app.ok("create_document", {{"archiveId", w.archive}, {"caseId", nullptr}, {"title", "Bajo"},
                                                     {"bodyJson", body("-9223372036854775808")}, {"templateRef", nullptr}})["id"];
  struct Case {
    std::string document;
    std::vector<std::string> labels;
  };
  // Only the start is held to fifteen digits; counting then goes on from there.
  // 9223372036854775807 becomes 999999999999999, so the second item is 1000000000000000, with
  // sixteen digits. -9223372036854775808 becomes -999999999999999, and the second item is
  // -999999999999998.
  for (const Case& c : std::vector<Case>{{high, {"999999999999999.", "1000000000000000."}},
                                         {low, {"-999999999999999.", "-999999999999998."}}}) {
    const std::string pdf = (w.dir / (c.document + ".pdf")).string();
    w.app.control({{"dialog", {{"save", pdf}}}});
    ASSERT_EQ(w.app.call("export_document", {{"id", c.document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "x"}}),
              json({{"ok", pdf}}));
    const std::string text = pdf_text(pdf);
    // A single blank can be expected after the label because pdf_text has squeezed the gap; the
    // Word check below expects a tab instead.
    EXPECT_NE(text.find(c.labels[0] + " a"), std::string::npos) << text;
    EXPECT_NE(text.find(c.labels[1] + " b"), std::string::npos) << text;

    const std::string docx = (w.dir / (c.document + ".docx")).string();
    w.app.control({{"dialog", {{"save", docx}}}});
    ASSERT_EQ(w.app.call("export_document", {{"id", c.document}, {"format", "docx"}, {"lang", "es"}, {"fileName", "x"}}),
              json({{"ok", docx}}));
    EXPECT_EQ(run("/usr/bin/python3 -c \"import docx,sys; d=docx.Document(sys.argv[1]); "
                  "print('|'.join(p.text for p in d.paragraphs))\" '" + docx + "'"),
              c.labels[0] + "\ta|" + c.labels[1] + "\tb\n");
  }
}

}  // namespace
}  // namespace pendrel::commands
