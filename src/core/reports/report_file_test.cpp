/*
 * Checks the exported files by comparing independent routes to the same contents: streamed against
 * built whole, and rows set aside against rows held. The fixture fills a small database with
 * sessions whose amounts, times and texts each exercise a formatting rule, and several tests
 * compare against their exact output. Other tests follow the log entry through successful and
 * failing exports, and the spill through repeated reads and a changed file. The larger data sets
 * are sized to cross the boundaries of pieces, chunks and pages.
 */
#include "core/reports/report_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/reports/report_csv.h"
#include "core/reports/report_data.h"
#include "core/reports/report_pdf.h"
#include "core/reports/row_spill.h"
#include "core/reports/test_world.h"
#include "lib/typeset/markup.h"
#include "testing/temp_dir.h"

namespace pendrel::reports {
namespace {

using nlohmann::json;
using test::World;

// The CSV and the PDF texts show local times: these tests run at UTC.
class ReportFiles : public ::testing::Test {
 protected:
  // tzset makes the C library read the new TZ. Both act on the whole process, and nothing restores
  // the earlier zone.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // Two clients, a case, two types in one session, a hand-changed amount, a negative one.
  void add_sessions() {
    w.add_case("case-3", "A", 3);
    w.exec("UPDATE legal_case SET title = 'Divorcio' WHERE id = 'case-3'");
    // The 61 seconds show up as 2 minutes, which proves that a started minute counts. The
    // description begins with an equals sign to set off the formula guard and holds quotes that
    // must be doubled.
    w.add_session({.id = "s1", .archive_id = "A", .opened_at = "2026-01-02T09:30:00Z", .duration_s = 61,
                   .case_id = "case-3", .summary = "=HYPERLINK(\"x\")"});
    // The lines add up to 200.00, and so do the rates: 90 minutes at 100.00 an hour give 150.00,
    // plus the flat 50.00. This session therefore carries no star.
    w.add_line("s1", 1, test::consultation(90, 15000));
    w.add_line("s1", 2, test::admin(5000));
    // Opened half an hour before midnight, so a zone even one hour ahead of UTC would print the
    // next day.
    w.add_session({.id = "s2", .archive_id = "B", .opened_at = "2026-01-03T23:30:00Z", .duration_s = 3600,
                   .summary = "Say \"hi\""});
    // One hour at 120.00 gives 120.00, but the stored amount is 1000.00: this is the hand-changed
    // one.
    w.add_line("s2", 1, test::drafting(60, 100000));
    // The second currency keeps the totals from being one sum, and its single line is negative
    // with no billed time.
    w.add_session({.id = "s3", .archive_id = "B", .opened_at = "2026-01-04T08:00:00Z", .duration_s = 0,
                   .currency = "EUR"});
    w.add_line("s3", 1, test::consultation(0, -250));
  }

  // Both kinds of export share one period, January 2026 with no client named, so their results can
  // be compared.
  ReportRequest request(bool csv, std::string lang = "es") {
    return ReportRequest{ReportFilter{"2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z", std::nullopt, std::nullopt, {}},
                         csv, std::move(lang), "Informe", "Todos los clientes"};
  }

  // The expected CSV, made from rows held whole and so independent of the streaming code.
  std::string csv(const std::string& lang) {
    return build_report_csv(query_report_sessions(&w.db(), request(true).filter).rows, lang_of(lang));
  }

  World w;
};

TEST_F(ReportFiles, TheCsvHasABomOneQuotedHeaderAndOneLinePerSessionEndedByCrLf) {
  add_sessions();
  // The whole file is compared, so a change of column order, quoting or line ending fails here.
  // The first description shows both rules at once: an apostrophe before the equals sign and
  // doubled quotes within. The negative amount has no apostrophe and stays a number.
  EXPECT_EQ(csv("en"),
            "\xEF\xBB\xBF"
            "\"Date\",\"Client\",\"Case\",\"Type\",\"Duration (min)\",\"Billed (min)\",\"Rate\",\"Amount\","
            "\"Currency\",\"Description\",\"Amount at rates\"\r\n"
            "\"2026-01-02 09:30\",\"Ana Ruiz\",\"#3 Divorcio\",\"Consultation (1 h 30 min) + Administrative task (0 min)\","
            "\"2\",\"90\",\"Consultation: $100.00/h; Administrative task: flat\",\"200.00\",\"USD\","
            "\"'=HYPERLINK(\"\"x\"\")\",\"200.00\"\r\n"
            "\"2026-01-03 23:30\",\"Bravo LLC\",\"General\",\"Document drafting\",\"60\",\"60\",\"$120.00/h\","
            "\"1000.00\",\"USD\",\"Say \"\"hi\"\"\",\"120.00\"\r\n"
            "\"2026-01-04 08:00\",\"Bravo LLC\",\"General\",\"Consultation\",\"0\",\"0\",\"€100.00/h\","
            "\"-2.50\",\"EUR\",\"\",\"0.00\"\r\n");
}

TEST_F(ReportFiles, TheCsvIsSpanishForEveryLanguageButEn) {
  const std::string spanish =
      "\xEF\xBB\xBF\"Fecha\",\"Cliente\",\"Caso\",\"Tipo\",\"Duración (min)\",\"Facturado (min)\",\"Tarifa\","
      "\"Importe\",\"Moneda\",\"Descripción\",\"Importe según tarifa\"\r\n";
  // No session is added, so the file is the header alone. The uppercase "EN" is in the list
  // because the language is matched exactly.
  for (const char* lang : {"es", "EN", ""}) EXPECT_EQ(csv(lang), spanish) << "'" << lang << "'";
}

TEST_F(ReportFiles, TheReportIsLoggedOnlyAfterItsFileIsStored) {
  add_sessions();
  std::string stored;
  stream_report_file(&w.db(), std::string("open-1"), request(true), [&](const auto& fill) {
    fill([&](std::string_view bytes) { stored += bytes; });
    // Runs while the writer has not yet returned, after all bytes have arrived, which is the last
    // moment at which no entry may exist.
    EXPECT_EQ(w.events_of("report_exported"), 0) << "nothing is logged before the file is stored";
  });
  EXPECT_EQ(stored, csv("es"));
  db::Stmt entry = w.db().prepare("SELECT archive_id, session_id, ref_id, payload FROM event_log WHERE kind = 'report_exported'");
  ASSERT_TRUE(entry.step());
  // The filter names no client, so the archive column is null rather than empty.
  EXPECT_TRUE(entry.is_null(0));
  EXPECT_EQ(entry.column_text(1), "open-1");
  EXPECT_TRUE(entry.is_null(2));
  EXPECT_EQ(entry.column_text(3), R"({"format":"csv","from":"2026-01-01T00:00:00Z","sessions":3,"to":"2026-02-01T00:00:00Z"})");

  // The same export again is a second entry; a client's report names the client.
  ReportRequest one = request(true);
  one.filter.archive_id = "B";
  std::string whole;
  build_report_file(&w.db(), std::nullopt, one, [&](std::string_view bytes) { whole = bytes; });
  EXPECT_EQ(w.events_of("report_exported"), 2);
  // The search skips the header and its CR LF. The 22 characters are the quoted date (18), a
  // comma, a quote and "Br"; the first client's earlier session would stand here if the filter
  // were ignored.
  EXPECT_EQ(whole.substr(whole.find("\r\n") + 2, 22), "\"2026-01-03 23:30\",\"Br") << "Bravo's rows, given whole";
}

TEST_F(ReportFiles, AFailedExportLogsNothing) {
  add_sessions();
  // The exception starts in the sink and has to pass through the fill function, the writer and
  // stream_report_file without being caught.
  auto refuse = [](const auto& fill) {
    fill([](std::string_view) { throw AppError::io("cannot write /x: Permission denied"); });
  };
  EXPECT_THROW(stream_report_file(&w.db(), std::nullopt, request(true), refuse), AppError);
  bool written = false;
  // Sets the flag only when a byte reaches the sink; being called without bytes would not set it.
  auto note = [&](const auto& fill) { fill([&](std::string_view) { written = true; }); };
  ReportRequest bad = request(true);
  // Not a timestamp, so the request is refused during reading, before the writer is called.
  bad.filter.to = "tomorrow";
  EXPECT_THROW(stream_report_file(&w.db(), std::nullopt, bad, note), AppError);
  EXPECT_THROW(stream_report_file(nullptr, std::nullopt, request(true), note), AppError);
  EXPECT_FALSE(written) << "a refused or locked export writes no byte";
  // A PDF needs the profile for its header and footer.
  w.exec("DELETE FROM profile");
  // Written as try and catch because EXPECT_THROW cannot look at the error's kind, which is what
  // sets a missing profile apart from the failures above.
  try {
    stream_report_file(&w.db(), std::nullopt, request(false), note);
    ADD_FAILURE() << "a PDF without a profile";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(w.events_of("report_exported"), 0);
}

TEST_F(ReportFiles, StreamedFilesHoldWhatTheWholeReportGives) {
  // More sessions than a chunk of lines and a CSV piece hold, with long descriptions.
  add_sessions();
  // One transaction for all the inserts, which spares a commit for every row.
  w.exec("BEGIN");
  for (int i = 0; i < 600; ++i) {
    // Counting from 10000 keeps all ids equally long, so they sort as text in the order of their
    // numbers.
    const std::string id = "x" + std::to_string(10000 + i);
    // The hour stays 10 and the minutes run from 10 to 19. The seconds repeat every 50 sessions,
    // so some sessions open at the same moment: numbers 0 and 50 both at 10:10:10. The streamed
    // and the whole report must order such ties alike.
    w.add_session({.id = id, .archive_id = i % 2 == 0 ? "A" : "B",
                   .opened_at = "2026-01-10T" + std::to_string(10 + i / 3600) + ":" + std::to_string(10 + i / 60 % 50) +
                                ":" + std::to_string(10 + i % 50) + "Z",
                   .summary = std::string(100 + i % 90, 'a' + static_cast<char>(i % 26))});
    w.add_line(id, 1, test::consultation(i % 120, i * 7));
    // Every fourth session has a second line, so lines and sessions do not run in step and a chunk
    // of lines may end inside a session.
    if (i % 4 == 0) w.add_line(id, 2, test::admin(300));
  }
  w.exec("COMMIT");
  for (const char* lang : {"en", "es"}) {
    const ReportFilter filter = request(true).filter;
    const ReportResult whole = query_report_sessions(&w.db(), filter);
    // The three sessions of add_sessions and the 600 added here.
    ASSERT_EQ(whole.rows.size(), 603u);
    std::string streamed;
    std::size_t pieces = 0;
    const ReportResult summary = write_report_csv(&w.db(), filter, lang_of(lang), [&](std::string_view piece) {
      streamed += piece;
      ++pieces;
    });
    // The 600 added descriptions alone take 85,800 bytes, more than one piece of 65,536, and the
    // other cells carry the file past the second.
    EXPECT_GT(pieces, 2u);
    EXPECT_EQ(streamed, build_report_csv(whole.rows, lang_of(lang))) << lang;
    EXPECT_EQ(summary.total.sessions, 603);

    // A fixed generation time, since the current one would differ between runs.
    const ReportPage page{"Report", "All", lang_of(lang), {1764943500, 0}};
    // Passing null also covers the case of a caller that does not want the summary.
    EXPECT_EQ(scan_report_data(&w.db(), filter, page, nullptr),
              report_data(whole, keys::read_profile(w.db()), page)) << lang;
  }
}

TEST_F(ReportFiles, ThePdfMadeFromRowsSetAsideIsThePdfOfTheWholeDataFile) {
  const ReportPage page{"Report", "All clients", Lang::En, {1764943500, 0}};
  // Adds sessions with descriptions of at least the given length, up to 39 characters longer, so
  // that rows wrap to differing heights.
  auto add_many = [&](int count, std::size_t summary_length) {
    w.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      const std::string id = "m" + std::to_string(10000 + i);
      std::string summary;
      while (summary.size() < summary_length) summary += "Review of the file and correspondence with opposing counsel ";
      // The days run from the 20th to the 27th while the numbers count up, so the sessions are not
      // inserted in order of time.
      w.add_session({.id = id, .archive_id = i % 3 == 0 ? "A" : "B",
                     .opened_at = "2026-01-2" + std::to_string(i % 8) + "T10:" + std::to_string(10 + i / 60 % 50) +
                                  ":" + std::to_string(10 + i % 50) + "Z",
                     .summary = summary.substr(0, summary_length + i % 40)});
      w.add_line(id, 1, i % 2 == 0 ? test::consultation(i % 120, i * 7) : test::drafting(30, 6000));
      if (i % 5 == 0) w.add_line(id, 2, test::admin(300));
      // With 260 sessions this makes 11 changes, for numbers 0 to 250 in steps of 25.
      if (i % 25 == 0) {
        w.add_revision("r" + id, id, "2026-02-01T00:00:00Z", R"({"amount_cents":1})", R"({"amount_cents":2})", "fix");
      }
    }
    w.exec("COMMIT");
  };
  struct Case {
    const char* name;
    std::function<void()> fill;
  };
  // The cases run in this order on one database and nothing is removed between them, so the last
  // one holds 263 sessions: 260 of its own and three from the case before.
  const Case cases[] = {
      {"an empty period", [] {}},
      {"one page, groups, a change and a hand-changed amount",
       [&] {
         add_sessions();
         w.add_revision("r1", "s2", "2026-01-05T10:00:00Z", R"({"amount_cents":120000})",
                        R"({"amount_cents":100000})", "discount");
       }},
      // Many pages of rows whose descriptions wrap, with their header row on every page.
      {"many pages", [&] { add_many(260, 150); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fill();
    const ReportFilter filter = request(false).filter;
    // The reference is rendered first, from a data file that holds its rows, with the same page
    // and so the same generation time.
    const std::string whole =
        render_report_pdf(report_data(query_report_sessions(&w.db(), filter), keys::read_profile(w.db()), page));
    std::string streamed;
    int pieces = 0;
    const ReportResult summary = write_report_pdf(&w.db(), filter, page, [&](std::string_view bytes) {
      streamed += bytes;
      ++pieces;
    });
    // Compared as a truth value so that a failure prints the two sizes and not two whole PDFs.
    EXPECT_TRUE(streamed == whole) << "the bytes differ: " << streamed.size() << " against " << whole.size();
    EXPECT_GT(pieces, 1) << "the bytes go out as they are written, not held whole";
    // Read right after the streamed render, as the figure is expected to describe that one. A
    // report without sessions has no rows set aside, hence the zero.
    EXPECT_EQ(typeset::peak_stream_items_held(), summary.total.sessions > 0 ? 1 : 0)
        << "the table held its rows one at a time";
    EXPECT_EQ(summary.total.sessions, query_report_sessions(&w.db(), filter).total.sessions);
  }
}

TEST(RowSpill, GivesBackEveryRowInOrderOnEveryReadHoldingAChunkAtATime) {
  testing::TempDir dir;
  RowSpill spill(dir.path());
  // The empty row must come back as a row and not be dropped, and the long one shows that the
  // length of a row is not bounded by a small buffer.
  std::vector<std::string> rows = {"", std::string(200000, 'x'), "\0\xff"};
  // With the three rows above this makes three full chunks and eight more rows, so reading has to
  // deal with a last chunk that is only partly filled.
  for (int i = 0; i < 3 * kSpillRows + 5; ++i) rows.push_back("{\"n\":" + std::to_string(i) + "}");
  for (const std::string& r : rows) spill.add(r);
  spill.finish();
  EXPECT_EQ(spill.count(), static_cast<std::int64_t>(rows.size()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the file has no name";
  // The second pass shows that a read starts from the beginning again and does not use the rows
  // up.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> back;
    spill.read([&](std::string_view row) { back.emplace_back(row); });
    EXPECT_EQ(back, rows) << "pass " << pass;
  }
  // Equality and not an upper bound: a full chunk is really held, but never more than one.
  EXPECT_EQ(spill.peak_rows_held(), kSpillRows);
  // The folder is needed at construction, so a missing one is reported before any row is added.
  EXPECT_THROW(RowSpill(dir.path() / "missing"), AppError);
}

// The rows on disk are sealed: no row's text is in the file, and a changed byte is refused
// rather than read back.
TEST(RowSpill, KeepsItsRowsSealedAndRefusesAChangedFile) {
  testing::TempDir dir;
  RowSpill spill(dir.path());
  // Three rows more than a chunk, so the file holds more than one. The common prefix gives the
  // search below a text to look for.
  for (int i = 0; i < kSpillRows + 3; ++i) spill.add("client-secret-" + std::to_string(i));
  spill.finish();
  // The file has no name in the folder: it is reached through the process's open files.
  std::filesystem::path file;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The link still begins with the folder's path although the file has no entry there. The path
    // kept is the one under /proc, as the link's target cannot be opened by name. An unreadable
    // entry sets the error code, gives an empty path and is passed over.
    if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with(dir.path().string() + "/")) file = fd.path();
  }
  ASSERT_FALSE(file.empty());
  const std::string bytes = testing::read_file(file);
  // Without this, the search for the plain text would also succeed on an empty file.
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.find("client-secret"), std::string::npos);

  // Opened for reading and writing together, because opening for output alone would cut the file
  // to nothing.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(bytes.size() - 1));
  // Flipping the lowest bit is certain to change the byte, whatever its value.
  out.put(static_cast<char>(bytes.back() ^ 1));
  // Closing writes out the buffered byte; before that the spill could still read the old contents.
  out.close();
  EXPECT_THROW(spill.read([](std::string_view) {}), AppError);
}

TEST(WhatChanged, ListsTypeTimeAmountAndDescriptionInThatOrder) {
  struct Case { const char* before; const char* after; Lang lang; const char* text; };
  // Each case gives only the members it is about, since absent ones on both sides count as equal.
  // The maximum unsigned value is out of range and so differs from a stored 0 although both print
  // as zero, while 1.5 is no integer and equals an absent count. Arrays have no members, so two
  // different ones show no change.
  const Case cases[] = {
      {R"({"revision_type_name_en":"Consultation","billed_minutes":60,"amount_cents":10000,"summary":"a"})",
       R"({"revision_type_name_en":"Drafting","billed_minutes":90,"amount_cents":18000,"summary":"a"})", Lang::En,
       "Type: Consultation → Drafting; Time: 1 h 00 min → 1 h 30 min; Amount: $100.00 → $180.00"},
      {R"({"revision_type_name_es":"Consulta","summary":"a"})", R"({"revision_type_name_es":"Consulta","summary":"b"})",
       Lang::Es, "Descripción cambiada"},
      // Agreeing snapshots: nothing changed that the report names.
      {R"({"billed_minutes":5,"rate_cents":1})", R"({"billed_minutes":5,"rate_cents":2})", Lang::En, ""},
      // Missing, null and mistyped values.
      {R"({"revision_type_name_en":null})", "{}", Lang::En, ""},
      {R"({"revision_type_name_en":""})", "{}", Lang::En, "Type:  → —"},
      {R"({"billed_minutes":1.5})", R"({})", Lang::En, ""},
      {R"({"billed_minutes":18446744073709551615})", R"({"billed_minutes":0})", Lang::En, "Time: 0 min → 0 min"},
      {"null", R"({"amount_cents":-100})", Lang::Es, "Importe: $0.00 → -$1.00"},
      {R"({"summary":null})", "{}", Lang::Es, "Descripción cambiada"},
      {R"({"summary":1})", R"({"summary":"1"})", Lang::Es, "Descripción cambiada"},
      {"[1]", "[2]", Lang::Es, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(what_changed(json::parse(c.before), json::parse(c.after), "USD", c.lang), c.text)
        << c.before << " / " << c.after;
  }
}

TEST_F(ReportFiles, TheTemplateDataCarriesEveryTextInTheExportsLanguage) {
  add_sessions();
  w.add_revision("r1", "s2", "2026-01-05T10:00:00Z", R"({"amount_cents":120000})", R"({"amount_cents":100000})",
                 "discount");
  const ReportResult report = query_report_sessions(&w.db(), request(false).filter);
  // The empty bar number is deliberate: the expected lawyer line keeps both spaces around it.
  const keys::Profile profile{"p", "Lic. Ana Ruiz", "ana@firm.es", "Ruiz & Co", "", "x", "x"};
  const json data = report_data(report, profile, ReportPage{"Report", "All clients", Lang::En, {1764943500, 0}});

  // Comparing the dumped text also checks the order of the keys, which comparing parsed objects
  // would not.
  EXPECT_EQ(data["meta"].dump(),
            R"({"firm":"Ruiz & Co","generated":"Generated Dec 5, 2025, 14:05","lang":"en",)"
            R"("lawyer":"Lic. Ana Ruiz · Bar No.  · ana@firm.es","subtitle":"All clients","title":"Report"})");
  // The sums can be followed by hand: 61 + 3600 + 0 seconds are 61 minutes and 1 second, shown as
  // 1 h 02 min, and 90 + 60 + 0 billed minutes are 2 h 30 min. The dollars add up to 1,200.00 and
  // the euros stay apart.
  EXPECT_EQ(data["cards"].dump(),
            R"([{"label":"Total billed","value":"-€2.50 + $1,200.00"},)"
            R"({"label":"Time worked","value":"1 h 02 min"},{"label":"Time billed","value":"2 h 30 min"},)"
            R"({"label":"Sessions","value":"3"}])");
  // The raw strings use the delimiter j because the text contains a closing parenthesis followed
  // by a quote, which would end a plain one. The description has no apostrophe here: the formula
  // guard belongs to the CSV.
  EXPECT_EQ(data["rows"][0].dump(),
            R"j({"amount":"$200.00","case":"#3 Divorcio","client":"Ana Ruiz","date":"Jan 2, 2026, 09:30",)j"
            R"j("duration":"2 min","kind":"Consultation (1 h 30 min) + Administrative task (0 min)",)j"
            R"j("rate":"Consultation: $100.00/h; Administrative task: flat","summary":"=HYPERLINK(\"x\")"})j");
  EXPECT_EQ(data["rows"][1]["amount"], "$1,000.00 *") << "hand-changed: the rates give $120.00";
  EXPECT_EQ(data["any_adjusted"], true);
  // The amounts come from the revision's snapshots, 120000 and 100000 cents, and not from the
  // session as it stands.
  EXPECT_EQ(data["changes"].dump(),
            R"([{"client":"Bravo LLC","edited":"Jan 5, 2026, 10:00","reason":"discount",)"
            R"("session":"Jan 3, 2026, 23:30","what":"Amount: $1,200.00 → $1,000.00"}])");
  EXPECT_EQ(data["by_type"][0].dump(),
            R"({"amount":"$1,000.00","duration":"1 h 00 min","label":"Document drafting","sessions":"1"})");
  EXPECT_EQ(data["total"], "-€2.50 + $1,200.00");
  EXPECT_EQ(data["labels"]["page"], "Page");
  EXPECT_EQ(data["columns"].size(), 8u);
  EXPECT_EQ(data["type_columns"].size(), 4u);
  EXPECT_EQ(data["change_columns"].size(), 5u);
}

TEST_F(ReportFiles, AnEmptyPeriodGivesZeroCardsAndNoTableData) {
  const ReportResult report = query_report_sessions(&w.db(), request(false).filter);
  const keys::Profile profile{"p", "Ana", "a@b.c", "", "7", "x", "x"};
  // The uppercase code gives Spanish here too, as the next two checks show in the language code
  // and the bar label.
  const json data = report_data(report, profile, ReportPage{"Informe", "", lang_of("EN"), {0, 0}});
  EXPECT_EQ(data["meta"]["lang"], "es");
  EXPECT_EQ(data["meta"]["lawyer"], "Ana · Colegiado núm. 7 · a@b.c");
  EXPECT_EQ(data["cards"].dump(),
            R"([{"label":"Total facturado","value":"$0.00"},{"label":"Tiempo trabajado","value":"0 min"},)"
            R"({"label":"Tiempo facturado","value":"0 min"},{"label":"Sesiones","value":"0"}])");
  // An empty list and not null: the members are present even when there is nothing to show.
  EXPECT_EQ(data["rows"], json::array());
  EXPECT_EQ(data["by_type"], json::array());
  EXPECT_EQ(data["changes"], json::array());
  EXPECT_EQ(data["any_adjusted"], false);
  EXPECT_EQ(data["labels"]["empty"], "No hay sesiones en este período.");
}

}  // namespace
}  // namespace pendrel::reports
