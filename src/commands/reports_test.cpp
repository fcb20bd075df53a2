// The report commands: their arguments and answers through the dispatcher, and a month of
// billed work through the built pendrel-headless, exported as files.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"
#include "commands/headless_driver.h"
#include "commands/reports.h"
#include "testing/command_output.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;
using test_support::Headless;

// These cases call the dispatcher inside the test process, so they can take the state lock, alter
// the database and hold an export at its probe. The HeadlessReports cases below drive a separate
// program and judge it by its answers, its files and the size of its log.
class ReportCommands : public test_support::CommandTest {};

// The end is exclusive: a session opened exactly at `to` falls outside, as the February session of
// bill_january shows.
const json kJanuary = {{"from", "2026-01-01T00:00:00Z"}, {"to", "2026-02-01T00:00:00Z"}};

// Two kinds of failure are kept apart: `refusal` is the text given when an argument has the wrong
// shape, `error` is the code and message of a command that read its arguments and then rejected
// their values.
TEST_F(ReportCommands, TheFilterIsReadStrictlyAndItsOptionalMembersMayBeLeftOut) {
  open_store();
  EXPECT_EQ(ok("report", {{"filter", kJanuary}})["total"]["sessions"], 0);
  json full = kJanuary;
  full["archive_id"] = nullptr;
  full["case_id"] = "general";
  full["revision_type_ids"] = {"consultation"};
  // Strictness covers required members and their types; a member the filter does not know is
  // ignored.
  full["unknown"] = 1;
  EXPECT_EQ(ok("report", {{"filter", full}})["rows"], json::array());
  // The filter may also be an array in member order, with the trailing optional members left off.
  // nlohmann turns a braced list into an object only when every element is a pair starting with a
  // string, so these two plain strings stay an array.
  EXPECT_EQ(ok("report", {{"filter", {"2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z"}}})["changes"], json::array());

  const std::string prefix = "invalid args `filter` for command `report`: ";
  struct Case { json filter; std::string refusal; };
  // Values such as "a" and "x" are no dates, yet the refusals speak only of shape: the members'
  // types are checked before the period is. The second case also shows that the wrong type of
  // `from` is what gets reported, not the bad text in `to`.
  const Case cases[] = {
      {{{"to", "2026-02-01T00:00:00Z"}}, "missing field `from`"},
      {{{"from", 5}, {"to", "x"}}, "invalid type: integer `5`, expected a string"},
      {{{"from", "a"}, {"to", "b"}, {"revision_type_ids", "consultation"}},
       "invalid type: string \"consultation\", expected a sequence"},
      {{{"from", "a"}, {"to", "b"}, {"case_id", 3}}, "invalid type: integer `3`, expected a string"},
      {"January", "invalid type: string \"January\", expected a map"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal("report", {{"filter", c.filter}}), prefix + c.refusal) << c.filter.dump();
  EXPECT_EQ(refusal("report"), prefix + "command report missing required key filter");
  // A page of rows: offset and limit, both required, as an object or in that order.
  EXPECT_EQ(ok("report", {{"filter", kJanuary}, {"page", {0, 200}}})["offset"], 0);
  // A null page means the same as no page at all.
  EXPECT_EQ(ok("report", {{"filter", kJanuary}, {"page", nullptr}})["rows"], json::array());
  EXPECT_EQ(refusal("report", {{"filter", kJanuary}, {"page", {{"offset", 0}}}}),
            "invalid args `page` for command `report`: missing field `limit`");
  // The limit has the right type, so this passes the reading of arguments and fails in the command
  // itself; hence `error` and not `refusal`. The case above used 200, which is accepted.
  EXPECT_EQ(error("report", {{"filter", kJanuary}, {"page", {{"offset", 0}, {"limit", 1001}}}})["message"],
            "invalid input: invalid page");

  // A day without a time is a string and so well shaped, but it is not accepted as an end of the
  // period.
  EXPECT_EQ(error("report", {{"filter", {{"from", "2026-01-01"}, {"to", "2026-02-01T00:00:00Z"}}}})["message"],
            "invalid input: invalid date range");
}

TEST_F(ReportCommands, ALockedStoreIsLockedAndACancelledExportDoesNothing) {
  // Asked before open_store, because the answer depends on the store still being closed.
  EXPECT_EQ(error("report", {{"filter", kJanuary}})["code"], "locked");
  open_store();
  const json req = {{"filter", kJanuary}, {"csv", true}, {"lang", "es"}, {"title", "Informe"},
                    {"subtitle", ""}, {"file_name", "Informe-2026-01-01.csv"}};
  EXPECT_EQ(ok("export_report", {{"req", req}}), nullptr) << "the test host cancels every dialog";
  EXPECT_EQ(log_entries("report_exported"), 0);
  // Only `file_name` differs from the request answered above, so the refusal can have no other
  // cause.
  json missing = req;
  missing.erase("file_name");
  EXPECT_EQ(refusal("export_report", {{"req", missing}}),
            "invalid args `req` for command `export_report`: missing field `file_name`");
}

TEST_F(ReportCommands, AFailedDatabaseCallInTheReportAnswersTheDatabaseError) {
  open_store();
  {
    // The inner block drops the guard before the report is requested, since the command needs the
    // same lock to answer.
    auto guard = services_->state.lock();
    guard->open_db->db.exec("DROP TABLE session_line; DROP TABLE session;");
  }
  // With and without a page, so that both forms of the request are shown to pass the database's
  // failure on. `json(nullptr)` is null, while `json{0, 200}` is the array form of offset and
  // limit.
  for (const json& page : {json(nullptr), json{0, 200}}) {
    json answer = error("report", {{"filter", kJanuary}, {"page", page}});
    EXPECT_EQ(answer["code"], "database") << page.dump() << answer.dump();
    EXPECT_EQ(answer["message"], "database error: prepare: no such table: session") << page.dump();
  }
  EXPECT_FALSE(services_->state.poisoned()) << "a failed database call is a command error, no abnormal end";
}

// The file is made and stored without the state lock: while an export is held between reading
// its report and making its file, the lock is free and another command is answered.
TEST_F(ReportCommands, AnotherCommandIsAnsweredWhileAReportFileIsMade) {
  open_store();
  {
    auto guard = services_->state.lock();  // the PDF shows the lawyer's profile
    guard->open_db->db.exec(
        "INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) "
        "VALUES ('p', 'Ana Ruiz', 'ana@firm.es', 'Ruiz & Co', 'B-1', 'x', 'x')");
  }
  // Both formats run against the same store, so the log count carries over: 0 then 1 around the
  // CSV, 1 then 2 around the PDF.
  for (const bool csv : {true, false}) {
    SCOPED_TRACE(csv ? "csv" : "pdf");
    const auto target = picked_ / (csv ? "Informe.csv" : "Informe.pdf");
    host_.save_answer = target;
    // Reached by the export's probe, or by its answer when it ends before.
    auto reached = std::make_shared<std::promise<void>>();
    // The probe and the reply both call `reach`, from whichever thread they run on, and a second
    // set_value on a promise throws; the exchange lets just the first one through. The flag and
    // promise are shared because the callbacks may outlive this pass of the loop if an assertion
    // returns early.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto reach = [reached, once] {
      if (!once->exchange(true)) reached->set_value();
    };
    std::promise<void> release;
    // A shared future can be copied, which the probe needs: std::function accepts only copyable
    // callables, and a plain future would make the lambda move-only.
    std::shared_future<void> released = release.get_future().share();
    // Reporting comes before waiting; the other way round, the test would wait for the export
    // while the export waited for the test.
    set_report_export_probe([reach, released] {
      reach();
      released.wait();
    });
    // Frees the export on every way out, including a failed ASSERT that returns early, so that no
    // pool thread stays blocked in the probe. On the normal path the promise is already set below,
    // so the second set_value throws and is swallowed. It is declared after `release` and
    // therefore destroyed before it.
    struct Release {
      std::promise<void>& release;
      ~Release() {
        try {
          release.set_value();
        } catch (const std::future_error&) {
        }
        set_report_export_probe(nullptr);
      }
    } let_go{release};

    auto exported = std::make_shared<std::promise<ports::Reply>>();
    std::shared_future<ports::Reply> answer = exported->get_future().share();
    const json req = {{"filter", kJanuary}, {"csv", csv}, {"lang", "es"}, {"title", "Informe"},
                      {"subtitle", ""}, {"file_name", target.filename().string()}};
    // The reply is stored before `reach` is called. If the export ends without meeting the probe,
    // the waiting test then wakes to an answer that is already there, and the check below can tell
    // the two outcomes apart.
    dispatcher_->dispatch("export_report", Body{{"req", req}}.dump(), [exported, reach](ports::Reply reply) {
      exported->set_value(std::move(reply));
      reach();
    });
    reached->get_future().wait();
    // A zero timeout only asks whether the answer exists. The `answer.get()` calls in the message
    // are evaluated only when the check fails, that is when the answer is ready, so they cannot
    // block.
    ASSERT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the export ended before making its file: " << answer.get().text << answer.get().value.dump();

    // The lock taken here is a temporary that ends with the statement, leaving the lock free for
    // the report on the next line.
    ASSERT_TRUE(services_->state.try_lock().has_value()) << "the export holds the state lock while it makes its file";
    EXPECT_EQ(ok("report", {{"filter", kJanuary}})["total"]["sessions"], 0);
    EXPECT_EQ(log_entries("report_exported"), csv ? 0 : 1) << "logged only once the file is stored";

    // From here the export makes its file and answers; the `get` below waits for that, so the file
    // and the log are looked at only afterwards.
    release.set_value();
    const ports::Reply reply = answer.get();
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    EXPECT_EQ(reply.value, target.string());
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(log_entries("report_exported"), csv ? 1 : 2);
  }
}

// A reader of the CSV format as spreadsheets read it: quoted fields, "" for a quote, CR LF.
std::vector<std::vector<std::string>> read_csv(std::string_view text) {
  // There is always a current record with a current field, so characters can be appended without
  // checking. `"a""b","c"` and CR LF give the fields a"b and c, followed by a fresh record holding
  // one empty field.
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The doubled quote has to be tested before the single one, or the first of the pair would
      // end the field. The extra step skips its second half.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        records.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        records.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The argument is a size: the new record starts with one empty field. A CR or LF alone does
      // not end a record and is kept as text.
      records.emplace_back(1);
      ++i;
    } else {
      records.back().back() += c;
    }
  }
  // This relies on the text ending in CR LF; without it the record dropped here would be a real
  // one.
  records.pop_back();  // after the last CR LF
  return records;
}

// Read in binary so that the byte order mark and the CR LF pairs can be compared exactly. A file
// that cannot be opened gives an empty string, which then fails the comparison in the caller.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets its own program and temporary folder. Time is driven through `control`, which
// sets or advances the program's clock, and the same call supplies the save dialog's answer, so
// sessions have exact starts and lengths and exports need no user.
class HeadlessReports : public ::testing::Test {
 protected:
  HeadlessReports() {
    setenv("TZ", "UTC", 1);  // the files show local times; the program inherits the zone
    tzset();
  }

  std::string create(const std::string& name) {
    return app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", name}}}})["archive"]["id"];
  }
  // `cents` is the price of an hour when `pricing` is "hourly", and the whole charge of the line
  // when it is "flat", whatever its minutes.
  void rate(const std::string& id, const std::string& es, const std::string& en, const std::string& pricing,
            std::int64_t cents) {
    app.ok("save_revision_type", {{"input", {{"id", id}, {"name_es", es}, {"name_en", en}, {"pricing", pricing},
                                             {"rate_cents", cents}, {"active", true}}}});
  }
  // Opens the archive at `at`, works `seconds` and closes with the lines; answers the session.
  json work(const std::string& archive, const std::string& at, int seconds, const json& lines,
            const json& summary = nullptr, const json& case_id = nullptr) {
    // The clock is set before opening and advanced before closing, which makes `at` the session's
    // start and `seconds` its duration. Each call sets the clock outright, so sessions need not be
    // worked in date order.
    app.control({{"clock", at}});
    const std::string id = app.ok("open_archive", {{"id", archive}})["session"]["id"];
    app.control({{"advance", seconds}});
    return app.ok("close_session", {{"sessionId", id}, {"lines", lines}, {"summary", summary}, {"caseId", case_id}});
  }
  // The null ids and the empty list of types restrict nothing; tests narrow the result by
  // overwriting a member.
  json filter(const std::string& from, const std::string& to) {
    return {{"from", from}, {"to", to}, {"archive_id", nullptr}, {"case_id", nullptr},
            {"revision_type_ids", json::array()}};
  }
  // Counts the entries of the whole log, not just the exports, so callers compare it before and
  // after the one step they examine.
  std::int64_t log_size() { return app.ok("verify_log")["entries"]; }

  // January: Ana with two types, then on her case with a hand-changed amount; Bravo in
  // euros late on the last day of the month's third week; Bravo again in February.
  void bill_january() {
    app.control({{"clock", "2026-01-02T08:00:00Z"}});
    app.ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                                  {"bar_number", "B-1"}}},
                     {"password", "correct horse"}, {"locale", "es"}});
    ana = create("Ana Ruiz");
    bravo = create("Bravo LLC");
    rate("consultation", "Consulta", "Consultation", "hourly", 10000);
    rate("drafting", "Redacción de documentos", "Document drafting", "hourly", 12000);
    rate("admin", "Gestión administrativa", "Administrative task", "flat", 5000);

    // One hour at 100.00 plus the flat 50.00 makes 150.00, although the flat line bills no
    // minutes. The summary starts with "=" so that the CSV test can see how text resembling a
    // formula is written.
    first = work(ana, "2026-01-05T10:00:00Z", 3600,
                 {{{"revision_type_id", "consultation"}, {"billed_minutes", 60}},
                  {{"revision_type_id", "admin"}, {"billed_minutes", 0}}},
                 "=cmd|' /C calc'!A0")["id"];
    // Done step by step because the case is created while the session is open, which `work` leaves
    // no room for. Its 30 minutes at 120.00 an hour come to 60.00, until set_session_amounts
    // replaces that with 75.00.
    app.control({{"clock", "2026-01-12T09:00:00Z"}});
    const std::string open = app.ok("open_archive", {{"id", ana}})["session"]["id"];
    const std::string divorce = app.ok("create_case", {{"archiveId", ana}, {"input", {{"title", "Divorcio"},
                                       {"reference", nullptr}, {"description", nullptr}, {"status", "open"}}}})["id"];
    app.control({{"advance", 1800}});
    second = app.ok("close_session", {{"sessionId", open}, {"lines", {{{"revision_type_id", "drafting"}, {"billed_minutes", 30}}}},
                                      {"summary", "Escrito \"urgente\""}, {"caseId", divorce}})["id"];
    app.control({{"clock", "2026-01-13T09:00:00Z"}});
    app.ok("set_session_amounts", {{"sessionId", second}, {"amountsCents", {7500}}, {"reason", "urgent"}});

    // Changed only after two sessions are closed: those stay in USD and the later ones are in EUR,
    // which gives the month two currencies.
    app.ok("save_billing_settings", {{"settings", {{"currency", "EUR"}, {"increment_minutes", 6}}}});
    // The session runs past midnight and is still reported under its start, 20 January 23:30.
    third = work(bravo, "2026-01-20T23:30:00Z", 5400, {{{"revision_type_id", "consultation"}, {"billed_minutes", 90}}})["id"];
    // Opened at the very instant January ends, so a report that included its upper bound would
    // show a fourth row.
    work(bravo, "2026-02-01T00:00:00Z", 600, {{{"revision_type_id", "consultation"}}});
  }

  // The folder is declared before the program that keeps its data there, so it is created first
  // and removed last.
  pendrel::testing::TempDir dir;
  Headless app{dir / "data"};
  std::string ana, bravo, first, second, third;
};

TEST_F(HeadlessReports, AMonthOfWorkAnswersItsTotalsGroupsAndCorrections) {
  bill_january();
  // The month as a screen four hours behind UTC would not send it, and as one an hour ahead does.
  const json report = app.ok("report", {{"filter", filter("2026-01-01T01:00:00+01:00", "2026-02-01T01:00:00.000+01:00")}});
  // Rows come in order of start. The offsets in the filter shift both bounds to midnight UTC, so
  // the month is the same as with "Z", and a fraction of zero changes nothing.
  ASSERT_EQ(report["rows"].size(), 3u);
  EXPECT_EQ(report["rows"][0]["session_id"], first);
  EXPECT_EQ(report["rows"][1]["case_number"], 1);
  EXPECT_EQ(report["rows"][1]["amount_cents"], 7500);
  EXPECT_EQ(report["rows"][1]["rate_amount_cents"], 6000);
  EXPECT_EQ(report["rows"][2]["currency"], "EUR");
  // Compared as text to fix the order of the members too. The sums are 3600 + 1800 + 5400 = 10800
  // seconds and 60 + 30 + 90 = 180 minutes; USD is 15000 + 7500 = 22500 cents, and EUR is kept
  // apart, never converted or added in.
  EXPECT_EQ(report["total"].dump(),
            R"({"key":"total","label_es":"Total","label_en":"Total","sessions":3,"duration_s":10800,)"
            R"("billed_minutes":180,"amounts":{"EUR":15000,"USD":22500}})");
  EXPECT_EQ(report["by_archive"][0]["label_es"], "Ana Ruiz");
  EXPECT_EQ(report["by_archive"][1]["amounts"].dump(), R"({"EUR":15000})");
  std::vector<std::string> types;
  for (const auto& g : report["by_type"]) types.push_back(g["key"]);
  // The order of the groups is part of the check, not just their presence.
  EXPECT_EQ(types, (std::vector<std::string>{"consultation", "drafting", "admin"}));
  ASSERT_EQ(report["changes"].size(), 1u);
  EXPECT_EQ(report["changes"][0]["revision"]["reason"], "urgent");
  EXPECT_EQ(report["changes"][0]["revision"]["before"]["amount_cents"], 6000);

  // The screen's page: the second row alone, with the whole month's figures.
  const json second_page = app.ok("report", {{"filter", filter("2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z")},
                                             {"page", {{"offset", 1}, {"limit", 1}}}});
  ASSERT_EQ(second_page["rows"].size(), 1u);
  EXPECT_EQ(second_page["rows"][0]["session_id"], second);
  EXPECT_EQ(second_page["offset"], 1);
  EXPECT_EQ(second_page["total"], report["total"]);
  EXPECT_EQ(second_page["changes"], report["changes"]);
  // The change by hand counts as 7500 - 6000 = 1500 cents. EUR is absent because its session was
  // not changed, and the figure covers the month although the page holds one row.
  EXPECT_EQ(second_page["adjusted"].dump(), R"({"sessions":1,"differences":{"USD":1500}})");

  json only_drafting = filter("2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z");
  only_drafting["revision_type_ids"] = {"drafting"};
  const json drafted = app.ok("report", {{"filter", only_drafting}});
  ASSERT_EQ(drafted["rows"].size(), 1u);
  EXPECT_EQ(drafted["rows"][0]["session_id"], second);

  // A fraction past the opening second leaves that session out; an empty period is empty.
  EXPECT_EQ(app.ok("report", {{"filter", filter("2026-01-05T10:00:00.5Z", "2026-01-06T00:00:00Z")}})["rows"], json::array());
  // With no sessions there is no currency to name, so the amounts are an empty object and not
  // zeros.
  EXPECT_EQ(app.ok("report", {{"filter", filter("2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z")}})["total"]["amounts"].dump(),
            "{}");
}

TEST_F(HeadlessReports, TheCsvExportIsWrittenWhereTheDialogSaysAndLoggedOnce) {
  bill_january();
  const auto target = dir / "Informe enero";  // no extension is added
  app.control({{"dialog", {{"save", target.string()}}}});
  const json req = {{"filter", filter("2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z")}, {"csv", true}, {"lang", "en"},
                    {"title", "Report"}, {"subtitle", ""}, {"file_name", "Report-2026-01-01.csv"}};
  // Taken after the month is billed, so the difference of one below belongs to the export alone.
  const std::int64_t before = log_size();
  EXPECT_EQ(app.ok("export_report", {{"req", req}}), target.string());
  EXPECT_EQ(log_size(), before + 1);

  const std::string bytes = read_file(target);
  // The whole file is pinned down byte by byte. It opens with the UTF-8 byte order mark; the
  // summary starting with "=" gains a leading apostrophe, which keeps a spreadsheet from treating
  // it as a formula; minutes per type appear only where a session has several types; and the
  // changed session shows 75.00 beside the 60.00 its rates would give.
  EXPECT_EQ(bytes,
            "\xEF\xBB\xBF\"Date\",\"Client\",\"Case\",\"Type\",\"Duration (min)\",\"Billed (min)\",\"Rate\",\"Amount\","
            "\"Currency\",\"Description\",\"Amount at rates\"\r\n"
            "\"2026-01-05 10:00\",\"Ana Ruiz\",\"General\",\"Consultation (1 h 00 min) + Administrative task (0 min)\","
            "\"60\",\"60\",\"Consultation: $100.00/h; Administrative task: flat\",\"150.00\",\"USD\","
            "\"'=cmd|' /C calc'!A0\",\"150.00\"\r\n"
            "\"2026-01-12 09:00\",\"Ana Ruiz\",\"#1 Divorcio\",\"Document drafting\",\"30\",\"30\",\"$120.00/h\","
            "\"75.00\",\"USD\",\"Escrito \"\"urgente\"\"\",\"60.00\"\r\n"
            "\"2026-01-20 23:30\",\"Bravo LLC\",\"General\",\"Consultation\",\"90\",\"90\",\"€100.00/h\","
            "\"150.00\",\"EUR\",\"\",\"150.00\"\r\n");
  // The three bytes of the mark are skipped, since the reader would otherwise take them as the
  // start of the first field. What remains is the header and three sessions.
  const auto records = read_csv(std::string_view(bytes).substr(3));
  ASSERT_EQ(records.size(), 4u);
  for (const auto& record : records) EXPECT_EQ(record.size(), 11u);
  EXPECT_EQ(records[2][9], "Escrito \"urgente\"");
  EXPECT_EQ(records[1][7], "150.00");
  // Searching backwards from position 0 can match only at the start of the name, so this asks
  // whether a hidden sibling of the target was left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".Informe", 0), std::string::npos) << "no temporary file stays";
  }
}

// Three attempts, two failing on a missing folder and one cancelled, are measured against a single
// log size, so an entry from any of them would show at the end.
TEST_F(HeadlessReports, AnExportThatCannotBeWrittenLeavesNoEntry) {
  bill_january();
  const std::int64_t before = log_size();
  json req = {{"filter", filter("2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z")}, {"csv", true}, {"lang", "es"},
              {"title", "Informe"}, {"subtitle", ""}, {"file_name", "Informe.csv"}};
  app.control({{"dialog", {{"save", (dir / "no-such-folder" / "Informe.csv").string()}}}});
  EXPECT_EQ(app.code("export_report", {{"req", req}}), "io");

  req["csv"] = false;
  app.control({{"dialog", {{"save", (dir / "no-such-folder" / "Informe.pdf").string()}}}});
  EXPECT_EQ(app.code("export_report", {{"req", req}}), "io");

  // A null path stands for a cancelled dialog: the answer is null and no error, unlike the two
  // failed writes.
  app.control({{"dialog", {{"save", nullptr}}}});
  EXPECT_EQ(app.ok("export_report", {{"req", req}}), nullptr);
  EXPECT_EQ(log_size(), before);
}

TEST_F(HeadlessReports, APdfNamesWhatNoFaceCouldDrawAndIsWrittenAndLoggedAllTheSame) {
  bill_january();
  // A client's name and notes in scripts the embedded faces lack, drawn by installed faces,
  // and U+0378 (unassigned), which no face has.
  const std::string wang = create("王小明 \u0378");
  work(wang, "2026-02-10T10:00:00Z", 1800, {{{"revision_type_id", "consultation"}}}, "สัญญา");
  const auto target = dir / "Informe.pdf";
  app.control({{"dialog", {{"save", target.string()}}}});
  const json req = {{"filter", filter("2026-01-01T00:00:00Z", "2026-03-01T00:00:00Z")}, {"csv", false}, {"lang", "es"},
                    {"title", "Informe"}, {"subtitle", ""}, {"file_name", "Informe.pdf"}};
  const std::int64_t before = log_size();
  // The answer is an object naming the undrawn characters here, whereas an export with everything
  // drawn answers the bare path. The session lies in February, which is why the period runs to 1
  // March.
  EXPECT_EQ(app.ok("export_report", {{"req", req}}),
            json({{"path", target.string()}, {"undrawn", {"\u0378"}}, {"undrawn_count", 1}}));
  EXPECT_EQ(log_size(), before + 1);
  const std::string text = pendrel::testing::command_output("pdftotext -raw '" + target.string() + "' -");
  EXPECT_NE(text.find("王小明"), std::string::npos) << text;
  EXPECT_NE(text.find("สัญญา"), std::string::npos) << text;
}

// The text of a PDF as pdftotext reads it, one element per page: laid out as printed, or in
// the order it was drawn (a table cell's lines one after another, however its column wraps).
std::vector<std::string> pdf_pages(const std::filesystem::path& pdf, bool drawn_order = false) {
  const std::string command =
      std::string("pdftotext ") + (drawn_order ? "-raw" : "-layout") + " '" + pdf.string() + "' -";
  const std::string text = pendrel::testing::command_output(command);
  std::vector<std::string> pages;
  // pdftotext ends every page with a form feed, so a page is the text before each one: "A\fB\f"
  // gives A and B. Anything after the last form feed is left out, which avoids an empty extra
  // page.
  for (std::size_t start = 0, end; (end = text.find('\f', start)) != std::string::npos; start = end + 1) {
    pages.push_back(text.substr(start, end - start));
  }
  return pages;
}

TEST_F(HeadlessReports, ThePdfShowsTheReportInEachLanguageWithTheFooterOnEveryPage) {
  bill_january();
  // bill_january leaves the currency at EUR; setting USD again puts the forty added sessions in
  // dollars.
  app.ok("save_billing_settings", {{"settings", {{"currency", "USD"}, {"increment_minutes", 6}}}});
  for (int day = 0; day < 40; ++day) {  // enough sessions for several pages
    // The remainder keeps the day between 1 and 28: day 27 falls on the 28th, day 28 on the 1st
    // again, and day 39 on the 12th. All stay inside the exported month, and "Exp. 39", the last
    // one, is looked for in the Spanish file.
    work(ana, fmt::format("2026-01-{:02}T15:00:00Z", 1 + day % 28), 1800,
         {{{"revision_type_id", "consultation"}}}, fmt::format("Exp. {}", day));
  }
  struct Case { std::string lang; std::vector<std::string> texts; std::string page; };
  const Case cases[] = {
      {"en", {"Hours and billing report", "Ruiz & Co", "Generated ", "Ana Ruiz · Bar No. B-1 · ana@firm.es",
              "Total billed", "Time worked", "Sessions", "By type of work", "Document drafting",
              "#1 Divorcio", "$75.00 *", "* Amount changed by hand", "Change log", "Amount: $60.00 → $75.00",
              "urgent", "€150.00"},
       "Page"},
      {"es", {"Informe de horas y facturación", "Generado ", "Ana Ruiz · Colegiado núm. B-1 · ana@firm.es",
              "Total facturado", "Tiempo trabajado", "Sesiones", "Por tipo de revisión", "Redacción de documentos",
              "Registro de cambios", "Importe: $60.00 → $75.00", "Exp. 39"},
       "Página"},
  };
  for (const Case& c : cases) {
    const auto target = dir / ("report-" + c.lang + ".pdf");
    app.control({{"dialog", {{"save", target.string()}}}});
    const json req = {{"filter", filter("2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z")}, {"csv", false},
                      {"lang", c.lang}, {"title", c.lang == "en" ? "Hours and billing report" : "Informe de horas y facturación"},
                      {"subtitle", "January"}, {"file_name", "x.pdf"}};
    EXPECT_EQ(app.ok("export_report", {{"req", req}}), target.string());
    const std::vector<std::string> pages = pdf_pages(target);
    // A single page would let the footer checks pass without showing that the footer repeats. The
    // total in "Page 1 / N" is compared with the number of pages actually read.
    ASSERT_GE(pages.size(), 2u) << c.lang;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_NE(pages[i].find(fmt::format("{} {} / {}", c.page, i + 1, pages.size())), std::string::npos)
          << c.lang << " page " << i + 1;
      EXPECT_NE(pages[i].find("Ruiz & Co"), std::string::npos) << c.lang << " page " << i + 1;
    }
    // Hyphenated words come back with a soft hyphen at the line end, and a cell's text may wrap
    // within its column: compare the text in drawing order, lines joined.
    std::string all;
    for (const std::string& page : pdf_pages(target, true)) all += page;
    // The soft hyphen takes two bytes in UTF-8 and the line break one, hence the 3. This has to
    // come before line breaks become spaces, since the break is part of what is searched for; a
    // word split over two lines is thereby whole again.
    for (std::size_t at; (at = all.find("\u00AD\n")) != std::string::npos;) all.erase(at, 3);
    std::replace(all.begin(), all.end(), '\n', ' ');
    for (const std::string& text : c.texts) EXPECT_NE(all.find(text), std::string::npos) << c.lang << ": " << text;
  }
}

}  // namespace
}  // namespace pendrel::commands
