/*
 * Checks the report queries on a small database that each test fills through World.
 * query_report_sessions gives the whole report and query_report_page a window of its rows; the
 * central check is that a page carries the same totals, groups, corrections and adjusted figures
 * as the whole, and that the pages joined give its rows in order. Many comparisons go through
 * report_to_json, so member order and the marks of damaged or overflowing figures are checked with
 * the values. Later tests share two fillers, one regular and one of odd rows, and change the data
 * between two calls to see that a page follows it.
 */
#include "core/reports/report.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/reports/report_data.h"
#include "core/reports/test_world.h"

namespace pendrel::reports {
namespace {

using test::NewSession;
using test::World;

// January 2026 by default, with `from` included and `to` left out. Client and case are unset and
// the type list is empty, which filters nothing; tests narrow the returned value by its fields.
ReportFilter period(std::string from = "2026-01-01T00:00:00Z", std::string to = "2026-02-01T00:00:00Z") {
  return ReportFilter{std::move(from), std::move(to), std::nullopt, std::nullopt, {}};
}

// Keeps the order of the rows, so comparing with a list checks the sorting as well as which
// sessions are in.
std::vector<std::string> ids(const ReportResult& r) {
  std::vector<std::string> out;
  for (const ReportRow& row : r.rows) out.push_back(row.session_id);
  return out;
}

// Gives "code: message", so one comparison covers both parts. `locked` passes a null database,
// which the query answers as a locked store. Another kind of exception is not caught and fails the
// test.
std::string error_text(World& w, const ReportFilter& filter, bool locked = false) {
  try {
    query_report_sessions(locked ? nullptr : &w.db(), filter);
  } catch (const AppError& e) {
    return std::string(error_code(e)) + ": " + e.what();
  }
  return "no error";
}

// The report's summary (everything but its rows) as the command answers it.
std::string summary_json(const ReportResult& r) {
  // A page differs from the whole report in its rows and its offset alone; without those two
  // members, equal texts mean equal totals, groups, corrections and adjusted figures, in the same
  // order.
  nlohmann::ordered_json out = report_to_json(r);
  out.erase("rows");
  out.erase("offset");
  return out.dump();
}

// Compares the complete text, which fixes the order of the top members and that empty parts are []
// or {} and not null. The total keeps its key and labels even with no session behind it.
TEST(Report, AnEmptyPeriodAnswersEmptyListsAndAZeroTotal) {
  World w;
  EXPECT_EQ(report_to_json(query_report_sessions(&w.db(), period())).dump(),
            R"({"rows":[],"by_archive":[],"by_type":[],"total":{"key":"total","label_es":"Total",)"
            R"("label_en":"Total","sessions":0,"duration_s":0,"billed_minutes":0,"amounts":{}},"changes":[],)"
            R"("offset":0,"adjusted":{"sessions":0,"differences":{}}})");
}

TEST(Report, RefusesABadPeriodThenTooManyTypesThenALockedStore) {
  World w;
  // Wrong in three ways at once: a date without a time, 201 types and, in the call below, no
  // database. Only the date error comes back, which shows that the period is checked first.
  ReportFilter bad = period("2026-01-01", "2026-02-01T00:00:00Z");
  bad.revision_type_ids.assign(201, "x");
  EXPECT_EQ(error_text(w, bad, true), "validation: invalid input: invalid date range");
  EXPECT_EQ(error_text(w, period("2026-01-01T00:00:00Z", "soon")), "validation: invalid input: invalid date range");
  ReportFilter many = period();
  many.revision_type_ids.assign(201, "x");
  // With the period now good, the type count is refused before the missing database is noticed; a
  // list of 200 types is the longest accepted.
  EXPECT_EQ(error_text(w, many, true), "validation: invalid input: too many types");
  many.revision_type_ids.resize(200);
  EXPECT_EQ(error_text(w, many), "no error");
  EXPECT_EQ(error_text(w, period(), true), "locked: the database is locked");
}

// The period is half open: a session opened exactly at `from` is in, one at `to` is out. Open
// sessions are left out, recovered ones are kept and flagged, and rows come in order of opening
// and not of insertion.
TEST(Report, ThePeriodIsDecidedByTheOpeningTimeWithBoundsReadAsInstants) {
  World w;
  w.add_session({.id = "at-from", .archive_id = "A", .opened_at = "2026-01-05T10:00:00Z"});
  w.add_session({.id = "at-to", .archive_id = "A", .opened_at = "2026-01-05T12:00:00Z"});
  w.add_session({.id = "between", .archive_id = "A", .opened_at = "2026-01-05T11:00:00Z"});
  w.add_session({.id = "open", .archive_id = "A", .opened_at = "2026-01-05T11:30:00Z", .closed = false});
  w.add_session({.id = "recovered", .archive_id = "A", .opened_at = "2026-01-05T11:40:00Z", .close_reason = "recovered"});

  struct Case { const char* from; const char* to; std::vector<std::string> rows; };
  // Bounds with a fraction move up to the next whole second. From 10:00:00.500 becomes 10:00:01
  // and drops "at-from"; to 12:00:00.001 becomes 12:00:01 and lets in "at-to", opened at 12:00:00.
  // In the offset case 11:00:00.25+01:00 is 10:00:00.25 UTC, so 10:00:01, and the upper bound
  // becomes 11:00:01, leaving "between" alone.
  const Case cases[] = {
      {"2026-01-05T10:00:00Z", "2026-01-05T12:00:00Z", {"at-from", "between", "recovered"}},
      // The same instants with other offsets.
      {"2026-01-05T06:00:00-04:00", "2026-01-05T14:00:00+02:00", {"at-from", "between", "recovered"}},
      // Milliseconds as the screen sends them.
      {"2026-01-05T10:00:00.000Z", "2026-01-05T12:00:00.000Z", {"at-from", "between", "recovered"}},
      // A fraction past the second leaves out the session opened at that second ...
      {"2026-01-05T10:00:00.500Z", "2026-01-05T12:00:00.001Z", {"between", "recovered", "at-to"}},
      // ... and a fraction in an offset bound is read the same way.
      {"2026-01-05T11:00:00.25+01:00", "2026-01-05T11:00:00.999999+00:00", {"between"}},
      // From after to: nothing, and no error.
      {"2026-01-06T00:00:00Z", "2026-01-05T00:00:00Z", {}},
      // The widest bounds.
      {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", {"at-from", "between", "recovered", "at-to"}},
      {"0000-01-01T00:00:00+01:00", "9999-12-31T23:59:59-01:00", {"at-from", "between", "recovered", "at-to"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(query_report_sessions(&w.db(), period(c.from, c.to))), c.rows) << c.from << " " << c.to;
  }
  const ReportResult r = query_report_sessions(&w.db(), period());
  // The rows are at-from, between, recovered, at-to, so index 2 is the recovered session and index
  // 0 an ordinary one.
  EXPECT_TRUE(r.rows[2].recovered);
  EXPECT_FALSE(r.rows[0].recovered);
}

TEST(NormalisedBound, IsTheUtcSecondAtOrAfterTheInstant) {
  // Two hours back from midnight on 1 March crosses into February, which has 28 days in 2026.
  EXPECT_EQ(normalised_bound("2026-03-01T00:00:00+02:00"), "2026-02-28T22:00:00Z");
  // One nanosecond is enough to round up, and the carry runs through minute, hour, day and month.
  EXPECT_EQ(normalised_bound("2026-02-28T23:59:59.000000001Z"), "2026-03-01T00:00:00Z");
  EXPECT_EQ(normalised_bound("2026-02-28T23:59:59.000Z"), "2026-02-28T23:59:59Z");
  // The instant itself is 23:30 in the year before 0000, which four digits cannot write, so the
  // bound is held at the first second of year 0.
  EXPECT_EQ(normalised_bound("0000-01-01T00:30:00+01:00"), "0000-01-01T00:00:00Z");
  // This instant lies half an hour into year 10000. Whatever text stands for it must sort after
  // the last second of 9999, or a session opened in that second would fall out of the widest
  // period.
  EXPECT_GT(*normalised_bound("9999-12-31T23:30:00-01:00"), std::string("9999-12-31T23:59:59Z"));
  EXPECT_EQ(normalised_bound("2026-02-28"), std::nullopt);
}

// The case filter "general" means sessions without a case. An id that names no case, or one of
// another client, gives no rows and no error. Sessions of a deleted client are missing even when
// no filter is set.
TEST(Report, FiltersByClientCaseAndDeletedArchives) {
  World w;
  w.add_archive("C", "Gone", true);
  w.add_case("case-1", "A", 3, true);  // a deleted case still names its sessions
  w.add_session({.id = "a-general", .archive_id = "A", .opened_at = "2026-01-02T10:00:00Z"});
  w.add_session({.id = "a-case", .archive_id = "A", .opened_at = "2026-01-03T10:00:00Z", .case_id = "case-1"});
  w.add_session({.id = "b-general", .archive_id = "B", .opened_at = "2026-01-04T10:00:00Z"});
  w.add_session({.id = "gone", .archive_id = "C", .opened_at = "2026-01-05T10:00:00Z"});

  struct Case { std::optional<std::string> archive, case_id; std::vector<std::string> rows; };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"a-general", "a-case", "b-general"}},
      {"A", std::nullopt, {"a-general", "a-case"}},
      {std::nullopt, "general", {"a-general", "b-general"}},
      {"A", "general", {"a-general"}},
      {std::nullopt, "case-1", {"a-case"}},
      {"B", "case-1", {}},
      {std::nullopt, "no-such-case", {}},
  };
  for (const Case& c : cases) {
    ReportFilter f = period();
    f.archive_id = c.archive;
    f.case_id = c.case_id;
    EXPECT_EQ(ids(query_report_sessions(&w.db(), f)), c.rows) << c.archive.value_or("-") << " " << c.case_id.value_or("-");
  }
  // Row 1 is "a-case". Its case is deleted, yet number and title are still filled in, unlike a
  // deleted client, which takes its sessions out of the report.
  const ReportRow row = query_report_sessions(&w.db(), period()).rows[1];
  EXPECT_EQ(row.case_number, 3);
  EXPECT_EQ(row.case_title, "Case");
}

// A type list chooses lines, not just sessions: the row's minutes, amounts and type come from the
// kept lines, while the worked time remains that of the session.
TEST(Report, ATypeListKeepsTheListedLinesAndTheWholeDuration) {
  World w;
  w.add_session({.id = "two", .archive_id = "A", .opened_at = "2026-01-02T10:00:00Z", .duration_s = 5400});
  w.add_line("two", 1, test::consultation(60, 10000));
  w.add_line("two", 2, test::drafting(30, 6500));  // 500 above the rates
  w.add_session({.id = "other", .archive_id = "A", .opened_at = "2026-01-03T10:00:00Z"});
  w.add_line("other", 1, test::consultation(60, 10000));
  w.add_session({.id = "untyped", .archive_id = "B", .opened_at = "2026-01-04T10:00:00Z"});
  w.add_line("untyped", 1, {std::nullopt, "Antiguo", "Old", "hourly", 6000, 30, 3000});

  ReportFilter f = period();
  // Session "two" keeps only its drafting line: 30 minutes charged at 6500. The rates give 6000
  // for it, so the row counts as adjusted by 500.
  f.revision_type_ids = {"drafting"};
  const ReportResult r = query_report_sessions(&w.db(), f);
  ASSERT_EQ(ids(r), std::vector<std::string>{"two"});
  const ReportRow& row = r.rows[0];
  EXPECT_EQ(row.lines.size(), 1u);
  EXPECT_EQ(row.billed_minutes, 30);
  EXPECT_EQ(row.amount_cents, 6500);
  EXPECT_EQ(row.rate_amount_cents, 6000);
  EXPECT_TRUE(row.adjusted());
  EXPECT_EQ(row.revision_type_id, "drafting");
  EXPECT_EQ(row.revision_type_name_en, "Document drafting");
  EXPECT_EQ(row.duration_s, 5400);
  EXPECT_EQ(r.total.duration_s, 5400);
  EXPECT_EQ(r.by_archive[0].duration_s, 5400);
  ASSERT_EQ(r.by_type.size(), 1u);
  // The time is divided over the kept lines, so the single drafting line takes all 5400 seconds
  // and not a third of them, its share of the 90 minutes.
  EXPECT_EQ(r.by_type[0].duration_s, 5400);

  // Without a list: the untyped line has its own group keyed by the empty text.
  const ReportResult all = query_report_sessions(&w.db(), period());
  // With both lines kept the row's name joins the two type names with " + ", while its type id is
  // that of the first line.
  EXPECT_EQ(all.rows[0].revision_type_name_es, "Consulta + Redacción de documentos");
  EXPECT_EQ(all.rows[0].revision_type_id, "consultation");
  std::vector<std::string> keys;
  for (const ReportGroup& g : all.by_type) keys.push_back(g.key);
  // Groups come with the largest amount first: consultation 20000, drafting 6500, untyped 3000.
  EXPECT_EQ(keys, (std::vector<std::string>{"consultation", "drafting", ""}));
  // The type groups count 2, 1 and 1 sessions, four together, because "two" stands in both
  // consultation and drafting. Group counts therefore must not be added up to get the total.
  EXPECT_EQ(all.by_type[0].sessions, 2);
  EXPECT_EQ(all.total.sessions, 3) << "a session with two lines counts once in the total";
}

// A session with no line rows gets one line made from its own columns, so totals and type groups
// need no separate path for it. A missing currency is reported as USD.
TEST(Report, ASessionWithoutReportedLinesStandsAsOneLineOfItsOwnSnapshot) {
  World w;
  w.add_session({.id = "bare", .archive_id = "A", .opened_at = "2026-01-02T10:00:00Z", .currency = std::nullopt,
                 .type_id = "admin", .pricing = "FLAT", .rate_cents = 10000, .billed_minutes = 7, .amount_cents = 1167});
  const ReportRow row = query_report_sessions(&w.db(), period()).rows[0];
  EXPECT_EQ(row.currency, "USD");
  // The row shows the stored text as it is, while the line made from it reads "FLAT" as hourly.
  // The 7 minutes are then priced: (70000 + 30) / 60 = 1167, equal to the stored amount, so
  // nothing is adjusted.
  EXPECT_EQ(row.pricing, "FLAT");
  ASSERT_EQ(row.lines.size(), 1u);
  EXPECT_EQ(row.lines[0].pricing, billing::Pricing::Hourly) << "only \"flat\" is flat";
  EXPECT_EQ(row.rate_amount_cents, 1167) << "(10000 x 7 + 30) / 60";
  EXPECT_FALSE(row.adjusted());
}

// Hourly amounts round to the nearest cent by adding 30 before dividing by 60, and minutes below
// zero price as 0. A flat line is its rate, whatever the minutes.
TEST(LineRateAmount, PricesHourlyLinesByMinutesAndFlatLinesByTheirRate) {
  struct Case { billing::Pricing pricing; std::int64_t rate, minutes; std::uint8_t damaged; db::Figure expected; };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const db::Figure damaged = db::Figure::damaged();
  // Damage spreads only through a figure the price uses. Damaged minutes spoil an hourly line,
  // even where the number beside them is 0, but not a flat one; a damaged amount spoils neither.
  // With max and 60 minutes the product passes 64 bits on the way and still gives exactly max, so
  // the product has to be formed in a wider type.
  const Case cases[] = {{billing::Pricing::Hourly, 10000, 7, 0, 1167},
                        {billing::Pricing::Hourly, 10000, 0, 0, 0},
                        {billing::Pricing::Hourly, 10000, -5, 0, 0},
                        {billing::Pricing::Flat, 5000, 0, 0, 5000},
                        {billing::Pricing::Flat, 5000, 90, 0, 5000},
                        // Beyond the 64-bit range: an overflow, never the largest amount.
                        {billing::Pricing::Hourly, max, max, 0, db::Figure::of_wide((static_cast<__int128>(max) * max + 30) / 60)},
                        {billing::Pricing::Hourly, max, 60, 0, max},
                        // A figure of a damaged row makes what depends on it damaged.
                        {billing::Pricing::Hourly, 0, 7, billing::kDamagedRate, damaged},
                        {billing::Pricing::Hourly, 10000, 0, billing::kDamagedMinutes, damaged},
                        {billing::Pricing::Flat, 0, 0, billing::kDamagedRate, damaged},
                        {billing::Pricing::Flat, 5000, 0, billing::kDamagedMinutes, 5000},
                        {billing::Pricing::Hourly, 10000, 7, billing::kDamagedAmount, 1167}};
  for (const Case& c : cases) {
    // The amount is 0 in each case, to show that the price is worked out from rate and minutes and
    // not from what was charged.
    SessionLine line{std::nullopt, "", "", c.pricing, c.rate, c.minutes, 0, c.damaged};
    EXPECT_EQ(line_rate_amount(line), c.expected) << c.rate << " x " << c.minutes << " damaged " << int(c.damaged);
  }
  // Asks for the state directly, as the table above compares two figures that both went through a
  // wide value.
  EXPECT_EQ(line_rate_amount({std::nullopt, "", "", billing::Pricing::Hourly, max, max, 0}).state(),
            db::Figure::State::Overflow);
}

// Time is shared by the lines' minutes, or evenly when no line has minutes. Whole seconds are
// handed out so that the shares give back exactly the session's duration.
TEST(Report, SplitsWorkedTimeOverTypesSoThatTheSharesAddUp) {
  World w;
  w.add_session({.id = "by-minutes", .archive_id = "A", .opened_at = "2026-01-02T10:00:00Z", .duration_s = 100});
  w.add_line("by-minutes", 1, test::consultation(1, 0));
  w.add_line("by-minutes", 2, test::drafting(2, 0));
  w.add_session({.id = "even", .archive_id = "B", .opened_at = "2026-01-03T10:00:00Z", .duration_s = 100});
  w.add_line("even", 1, {"review", "Revisión", "Review", "hourly", 0, 0, 0});
  w.add_line("even", 2, {"research", "Investigación", "Research", "hourly", 0, 0, 0});
  w.add_line("even", 3, {"meeting", "Reunión", "Meeting", "hourly", 0, 0, 0});

  std::map<std::string, std::int64_t> seconds;
  // Reading number() without a check is fine here because these small durations are ordinary
  // numbers. The map drops the order of the groups, which this test does not look at.
  for (const ReportGroup& g : query_report_sessions(&w.db(), period()).by_type) seconds[g.key] = *g.duration_s.number();
  // By minutes, 100 seconds over 1 and 2 give 33 and 66 with one left, which goes to the first
  // line: 34 and 66. Evenly over three lines it is 34, 33 and 33, again with the odd second first.
  EXPECT_EQ(seconds, (std::map<std::string, std::int64_t>{
                         {"consultation", 34}, {"drafting", 66}, {"review", 34}, {"research", 33}, {"meeting", 33}}));
}

// Dollars and euros are summed under separate codes and not converted, in the total and inside a
// group. Groups with equal amounts fall back to the order of their names.
TEST(Report, KeepsCurrenciesApartAndOrdersGroupsByAmountThenName) {
  World w;
  w.add_archive("Z", "Zeta");
  w.add_session({.id = "usd", .archive_id = "A", .opened_at = "2026-01-02T10:00:00Z"});
  w.add_line("usd", 1, test::consultation(60, 10000));
  w.add_session({.id = "eur", .archive_id = "B", .opened_at = "2026-01-03T10:00:00Z", .currency = "EUR"});
  w.add_line("eur", 1, test::consultation(60, 20000, 20000));
  w.add_session({.id = "zeta", .archive_id = "Z", .opened_at = "2026-01-04T10:00:00Z"});
  w.add_line("zeta", 1, test::consultation(60, 10000));

  const ReportResult r = query_report_sessions(&w.db(), period());
  EXPECT_EQ(r.total.amounts, (Amounts{{"EUR", 20000}, {"USD", 20000}}));
  std::vector<std::string> order;
  for (const ReportGroup& g : r.by_archive) order.push_back(g.label_es);
  // Bravo leads with 20000; Ana and Zeta have 10000 each, so their names decide. In the total, USD
  // 20000 is those two sessions and EUR 20000 is Bravo's one.
  EXPECT_EQ(order, (std::vector<std::string>{"Bravo LLC", "Ana Ruiz", "Zeta"}));
  EXPECT_EQ(r.by_type.size(), 1u);
  EXPECT_EQ(r.by_type[0].amounts, (Amounts{{"EUR", 20000}, {"USD", 20000}}));
}

// Sums are added in a wider type: one beyond the 64-bit range is answered as an overflow, in the
// rows, the groups, the total and the adjusted differences, by the whole report and its pages
// alike, and one that comes back into range is its exact number (saturated, the largest, the
// largest and the smallest amount made a total of -1).
TEST(Report, SumsBeyondTheRangeAreOverflowsNeverWrongNumbers) {
  World w;
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The second character of the id doubles as the second of the opening time, 10:00:01 and
  // 10:00:02, which fixes the order of the rows.
  for (const char* id : {"s1", "s2"}) {
    w.add_session({.id = id, .archive_id = "A", .opened_at = std::string("2026-01-02T10:00:0") + id[1] + "Z",
                   .duration_s = max});
    // Two lines of max each already put the row's own sums at twice max, so the overflow shows in
    // the row before any group or total is formed.
    w.add_line(id, 1, test::consultation(max, max, max));
    w.add_line(id, 2, test::consultation(max, max, max));
  }
  // Runs the same checks on the whole report and on a page holding both rows, since a page must
  // mark an overflow exactly as the whole report does.
  for (const ReportResult& r : {query_report_sessions(&w.db(), period()), query_report_page(&w.db(), period(), {0, 10})}) {
    EXPECT_EQ(r.rows[0].amount_cents.state(), db::Figure::State::Overflow);
    EXPECT_EQ(r.rows[0].billed_minutes.state(), db::Figure::State::Overflow);
    EXPECT_EQ(r.rows[0].rate_amount_cents.state(), db::Figure::State::Overflow);
    EXPECT_EQ(r.total.amounts.at("USD").state(), db::Figure::State::Overflow);
    EXPECT_EQ(r.total.duration_s.state(), db::Figure::State::Overflow);
    EXPECT_EQ(r.by_type[0].duration_s.state(), db::Figure::State::Overflow);
    EXPECT_EQ(r.by_archive[0].billed_minutes.state(), db::Figure::State::Overflow);
    const nlohmann::ordered_json answer = report_to_json(r);
    EXPECT_EQ(answer["total"]["amounts"]["USD"], "overflow");
    EXPECT_EQ(answer["total"]["duration_s"], "overflow");
    EXPECT_EQ(answer["rows"][0]["amount_cents"], "overflow");
    EXPECT_EQ(answer["rows"][0]["lines"][0]["amount_cents"], max) << "each line is its own number";
    EXPECT_EQ(answer["adjusted"]["sessions"], 2) << "(max x max + 30) / 60 per line is not max";
    // Each line's price by its rate is about max squared over 60, so the difference from the
    // charged max does not fit 64 bits either and is marked the same way.
    EXPECT_EQ(answer["adjusted"]["differences"]["USD"], "overflow");
  }

  // The largest, the largest and the smallest amount: beyond the range on the way, then exact
  // (saturated: -1).
  World v;
  int second = 0;
  // No lines are added, so each session's amount counts as its own line. Worked through: max + max
  // leaves the range, and adding min, which is -max - 1, brings it back to max - 1.
  for (std::int64_t cents : {max, max, min}) {
    const std::string id = "m" + std::to_string(second);
    v.add_session({.id = id, .archive_id = "A", .opened_at = fmt::format("2026-01-02T10:00:0{}Z", second++),
                   .rate_cents = 0, .billed_minutes = 0, .amount_cents = cents});
  }
  // The page holds one row of three, so its total cannot have come from the rows it returns.
  for (const ReportResult& r : {query_report_sessions(&v.db(), period()), query_report_page(&v.db(), period(), {0, 1})}) {
    EXPECT_EQ(r.total.amounts.at("USD"), max - 1);
    EXPECT_EQ(report_to_json(r)["total"]["amounts"]["USD"], max - 1);
  }
  // One more smallest amount: max + max + min + min = -2, exactly.
  v.add_session({.id = "m3", .archive_id = "A", .opened_at = "2026-01-02T10:00:03Z", .rate_cents = 0,
                 .billed_minutes = 0, .amount_cents = min});
  EXPECT_EQ(query_report_sessions(&v.db(), period()).total.amounts.at("USD"), -2);
  // The same page was asked for before "m3" was added. The total must follow the new row, not
  // repeat max - 1.
  EXPECT_EQ(query_report_page(&v.db(), period(), {0, 1}).total.amounts.at("USD"), -2);
}

// One rule for a session whose opened_at is not a readable time (not a text, or a text of
// another form): it has no time to be left out of a period by, so it is in every report whose
// other choices it meets, after the rows of the period in id order, counted in the totals as the
// archive list counts it, and shown with its opened_at as stored (damaged: U+FFFD).
TEST(Report, ASessionWithoutAReadableTimeIsInEveryReportAfterThoseOfItsPeriod) {
  World w;
  // One readable session in each of two months, to show that the period still divides those while
  // the unreadable ones appear in both reports.
  w.add_session({.id = "d-jan", .archive_id = "A", .opened_at = "2026-01-02T10:00:00Z"});
  w.add_session({.id = "d-feb", .archive_id = "B", .opened_at = "2026-02-02T10:00:00Z"});
  // Written as plain SQL to store a blob and malformed texts in the time column. "u3" has a space
  // in place of the T, which is enough to make its time unreadable.
  w.exec("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, duration_s, billed_minutes, "
         "amount_cents, rate_cents, pricing, currency) VALUES "
         "('u1', 'A', x'00ff', 'x', 'x', 60, 1, 100, 100, 'flat', 'USD'), "
         "('u2', 'B', 'garbage', 'x', 'x', 60, 1, 100, 100, 'flat', 'USD'), "
         "('u3', 'A', '2026-01-05 10:00:00', 'x', 'x', 60, 1, 100, 100, 'flat', 'USD'), "
         "('u4', 'A', '', 'x', 'x', 60, 1, 100, 100, 'flat', 'USD'), "
         "('u5', 'A', 'late', 'x', NULL, 60, 1, 100, 100, 'flat', 'USD')");  // still open: never reported
  struct Case {
    const char* name;
    ReportFilter filter;
    std::vector<std::string> rows;
  };
  ReportFilter only_b = period();
  only_b.archive_id = "B";
  const Case cases[] = {
      {"January", period(), {"d-jan", "u1", "u2", "u3", "u4"}},
      {"February", period("2026-02-01T00:00:00Z", "2026-03-01T00:00:00Z"), {"d-feb", "u1", "u2", "u3", "u4"}},
      {"a period of no dated session", period("2030-01-01T00:00:00Z", "2030-02-01T00:00:00Z"), {"u1", "u2", "u3", "u4"}},
      {"one client", only_b, {"u2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportResult whole = query_report_sessions(&w.db(), c.filter);
    EXPECT_EQ(ids(whole), c.rows);
    EXPECT_EQ(whole.total.sessions, static_cast<std::int64_t>(c.rows.size()));
    std::vector<std::string> paged;
    // Pages of two rows cut the January list as d-jan u1, u2 u3, u4, and then nothing. One page
    // spans the step from the dated rows to the undated ones, and the last offset lies past the
    // end; the summary must be whole on all of them.
    for (std::int64_t offset = 0; offset < 8; offset += 2) {
      const ReportResult page = query_report_page(&w.db(), c.filter, {offset, 2});
      EXPECT_EQ(summary_json(page), summary_json(whole)) << offset;
      for (const std::string& id : ids(page)) paged.push_back(id);
    }
    EXPECT_EQ(paged, c.rows);
  }
  const ReportResult jan = query_report_sessions(&w.db(), period());
  ASSERT_EQ(jan.rows.size(), 5u);
  // A blob is shown as the damaged mark, while "garbage" is a real text and is shown as stored,
  // though neither can be read as a time.
  EXPECT_EQ(jan.rows[1].opened_at, std::string(db::kDamagedValue));
  EXPECT_EQ(jan.rows[2].opened_at, "garbage");
  // The dated session brings 10000 and the four undated ones 100 each. The open "u5" adds nothing.
  EXPECT_EQ(jan.total.amounts.at("USD"), 10000 + 4 * 100);
}

// Rows written before values were checked may hold a value of another type in any column the
// report reads: each is shown as damaged (a text as U+FFFD, a figure as "damaged", a sum with a
// damaged term as damaged), by the whole report, its pages and its files' rows; no value of
// another type fails the report.
TEST(Report, AValueOfAnotherTypeIsShownAsDamagedAndNeverFailsTheReport) {
  // `sql` spoils the one session "s" or its client, case or lines in a fresh database; `check`
  // reads the answer made from it. A new column of the report deserves a case here.
  struct Case {
    const char* name;
    const char* sql;
    std::function<void(const nlohmann::ordered_json& answer)> check;
  };
  const std::string mark(db::kDamagedValue);
  const Case cases[] = {
      {"a text amount", "UPDATE session SET amount_cents = 'abc' WHERE id = 's'",
       [](const auto& a) {
         // The session has no lines, so the damaged amount shows in the row and again in the line
         // made from it, then in the sums it enters.
         EXPECT_EQ(a["rows"][0]["amount_cents"], "damaged");
         EXPECT_EQ(a["rows"][0]["lines"][0]["amount_cents"], "damaged");
         EXPECT_EQ(a["total"]["amounts"]["USD"], "damaged");
         EXPECT_EQ(a["by_archive"][0]["amounts"]["USD"], "damaged");
         EXPECT_EQ(a["adjusted"]["sessions"], 0) << "not known to differ from the rates";
       }},
      {"a real amount", "UPDATE session SET amount_cents = 1.5 WHERE id = 's'",
       [](const auto& a) { EXPECT_EQ(a["total"]["amounts"]["USD"], "damaged"); }},
      {"a blob amount", "UPDATE session SET amount_cents = x'01' WHERE id = 's'",
       [](const auto& a) { EXPECT_EQ(a["rows"][0]["amount_cents"], "damaged"); }},
      {"a text duration", "UPDATE session SET duration_s = 'long' WHERE id = 's'",
       [](const auto& a) {
         // Damage stays with the figure it belongs to: the durations are marked, while the amount
         // of the same session still sums to 10000.
         EXPECT_EQ(a["rows"][0]["duration_s"], "damaged");
         EXPECT_EQ(a["total"]["duration_s"], "damaged");
         EXPECT_EQ(a["by_type"][0]["duration_s"], "damaged");
         EXPECT_EQ(a["total"]["amounts"]["USD"], 10000);
       }},
      {"a blob rate", "UPDATE session SET rate_cents = x'01' WHERE id = 's'",
       [](const auto& a) {
         EXPECT_EQ(a["rows"][0]["rate_cents"], "damaged");
         // The price by the rate cannot be worked out without the rate, but the charged amount is
         // stored on its own and remains usable.
         EXPECT_EQ(a["rows"][0]["rate_amount_cents"], "damaged");
         EXPECT_EQ(a["total"]["amounts"]["USD"], 10000);
       }},
      {"a blob client name", "UPDATE archive SET display_name = x'00ff' WHERE id = 'A'",
       [&](const auto& a) {
         EXPECT_EQ(a["rows"][0]["archive_name"], mark);
         EXPECT_EQ(a["by_archive"][0]["label_es"], mark);
       }},
      {"a blob summary, currency and type name",
       "UPDATE session SET summary = x'01', currency = x'02', revision_type_name_es = x'03' WHERE id = 's'",
       [&](const auto& a) {
         EXPECT_EQ(a["rows"][0]["summary"], mark);
         EXPECT_EQ(a["rows"][0]["currency"], mark);
         EXPECT_EQ(a["by_type"][0]["label_es"], mark);
       }},
      {"a blob case title and a text case number",
       "UPDATE legal_case SET title = x'01', number = 'seven' WHERE id = 'c'",
       [&](const auto& a) {
         EXPECT_EQ(a["rows"][0]["case_title"], mark);
         EXPECT_EQ(a["rows"][0]["case_number"], "damaged");
       }},
      {"a line of blob amount and text minutes",
       "PRAGMA foreign_keys = OFF; "  // a type id of another type names no type
       "INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es, "
       "revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents) VALUES "
       "('l', 's', 1, x'01', x'02', 'x', 'hourly', 100, 'sixty', x'04')",
       [&](const auto& a) {
         // As soon as one line exists the row's figures are sums over the lines, so text minutes
         // in that line damage the row and the total although the session's own minutes are good.
         EXPECT_EQ(a["rows"][0]["lines"][0]["billed_minutes"], "damaged");
         EXPECT_EQ(a["rows"][0]["lines"][0]["amount_cents"], "damaged");
         EXPECT_EQ(a["rows"][0]["lines"][0]["revision_type_name_es"], mark);
         EXPECT_EQ(a["rows"][0]["billed_minutes"], "damaged");
         EXPECT_EQ(a["total"]["billed_minutes"], "damaged");
         // The group's key is the line's type id as read, and a blob id reads as the mark, not as
         // the empty key of an untyped line.
         EXPECT_EQ(a["by_type"][0]["key"], mark);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.add_case("c", "A", 3);
    // The session is tied to case "c" so that the statement damaging the case's title and number
    // reaches a reported row.
    w.add_session({.id = "s", .archive_id = "A", .opened_at = "2026-01-02T10:00:00Z", .case_id = "c"});
    w.exec(c.sql);
    const ReportResult whole = query_report_sessions(&w.db(), period());
    ASSERT_EQ(whole.rows.size(), 1u);
    const nlohmann::ordered_json answer = report_to_json(whole);
    c.check(answer);
    const ReportResult page = query_report_page(&w.db(), period(), {0, 10});
    // With offset 0 and room for the one row, the page must equal the whole report as text, rows
    // included.
    EXPECT_EQ(report_to_json(page).dump(), answer.dump());
    // The rows of the exported files take another path than the JSON answer, so they are built in
    // both languages to see that damaged values pass there as well.
    for (Lang lang : {Lang::Es, Lang::En}) EXPECT_NO_THROW(report_row_data(whole.rows[0], lang));
  }
}

// The period chooses sessions, not corrections: "r2" was made in March and is listed because its
// session is of January, while "r4" was made in January on a session of December and is not.
TEST(Report, ListsAllCorrectionsOfReportedSessionsNewestFirst) {
  World w;
  w.add_session({.id = "in", .archive_id = "A", .opened_at = "2026-01-02T10:00:00Z"});
  w.add_session({.id = "in2", .archive_id = "B", .opened_at = "2026-01-03T10:00:00Z", .currency = "EUR"});
  w.add_session({.id = "out", .archive_id = "A", .opened_at = "2025-12-02T10:00:00Z"});
  w.add_revision("r1", "in", "2026-01-10T09:00:00Z", R"({"amount_cents":1})", R"({"amount_cents":2})", "typo");
  w.add_revision("r2", "in", "2026-03-10T09:00:00Z", "not json", "{}");  // made after the period
  w.add_revision("r3", "in2", "2026-01-10T09:00:00Z", "{}", "{}");
  w.add_revision("r4", "out", "2026-01-11T09:00:00Z", "{}", "{}");

  const ReportResult r = query_report_sessions(&w.db(), period());
  std::vector<std::string> order;
  for (const ReportChange& c : r.changes) order.push_back(c.revision.id);
  // Newest first gives r2; r3 and r1 share their edit time, and r3 is expected ahead of r1.
  EXPECT_EQ(order, (std::vector<std::string>{"r2", "r3", "r1"}));
  // The stored "before" of r2 is not JSON, and it is given as null without failing the report.
  EXPECT_EQ(r.changes[0].revision.before, nullptr);
  EXPECT_EQ(r.changes[1].currency, "EUR");
  EXPECT_EQ(r.changes[1].archive_name, "Bravo LLC");
  // Row 0 is "in", the earlier opened session, with r1 and r2 made on it.
  EXPECT_EQ(r.rows[0].edit_count, 2);
  EXPECT_EQ(report_to_json(r)["changes"][2].dump(),
            R"({"session_id":"in","archive_name":"Ana Ruiz","opened_at":"2026-01-02T10:00:00Z","currency":"USD",)"
            R"("revision":{"id":"r1","edited_at":"2026-01-10T09:00:00Z","before":{"amount_cents":1},)"
            R"("after":{"amount_cents":2},"reason":"typo"}})");
}

// Compares a row's exact text, as the interface relies on these names and this order. Note the mix
// of sources: pricing "hourly" and rate 10000 are the session's own, while type, minutes and
// amount come from its flat line of 5000.
TEST(Report, RowsAnswerTheirMembersInDeclaredOrder) {
  World w;
  w.add_session({.id = "s", .archive_id = "A", .opened_at = "2026-01-02T10:00:00Z", .summary = "Call"});
  w.add_line("s", 1, test::admin(5000));
  EXPECT_EQ(report_to_json(query_report_sessions(&w.db(), period()))["rows"][0].dump(),
            R"({"session_id":"s","archive_id":"A","archive_name":"Ana Ruiz","case_id":null,"case_number":null,)"
            R"("case_title":null,"opened_at":"2026-01-02T10:00:00Z","duration_s":3600,"billed_minutes":0,)"
            R"("revision_type_id":"admin","revision_type_name_es":"Gestión administrativa",)"
            R"("revision_type_name_en":"Administrative task","pricing":"hourly","rate_cents":10000,)"
            R"("amount_cents":5000,"currency":"USD","summary":"Call","recovered":false,"lines":[)"
            R"({"revision_type_id":"admin","revision_type_name_es":"Gestión administrativa",)"
            R"("revision_type_name_en":"Administrative task","pricing":"flat","rate_cents":5000,)"
            R"("billed_minutes":0,"amount_cents":5000}],"rate_amount_cents":5000,"edit_count":0})");
}

// Sessions one minute apart from 1 January, alternately Ana's in dollars and Bravo's in euros;
// session i has the lines consultation (i minutes) and, every third one, drafting; every fifth
// one is charged 1 cent more than its rates give, and every seventh one was corrected.
void add_many(World& w, int count) {
  // One transaction around the inserts; without it SQLite would commit each statement separately,
  // which is slow for hundreds of sessions.
  w.exec("BEGIN");
  for (int i = 0; i < count; ++i) {
    // Starting at 100000 keeps the ids equally long, so their order as texts is also their order
    // by number and by time.
    const std::string id = "m" + std::to_string(100000 + i);
    const bool ana = i % 2 == 0;
    w.add_session({.id = id, .archive_id = ana ? "A" : "B",
                   .opened_at = fmt::format("2026-01-01T{:02}:{:02}:00Z", i / 60 % 24, i % 60),
                   .duration_s = 60 * i + 7, .currency = ana ? "USD" : "EUR"});
    const std::int64_t extra = i % 5 == 0 ? 1 : 0;
    // The charge is the rounded price by the rate plus the extra cent. For i = 7 it is (70000 +
    // 30) / 60 = 1167 with no extra; for i = 5 it is 833 + 1 = 834.
    w.add_line(id, 1, test::consultation(i, (i * 10000 + 30) / 60 + extra));
    // Six minutes of drafting at 1200 is just what the rates give, so this line adds no difference
    // and the adjusted figures depend on the extra cent alone.
    if (i % 3 == 0) w.add_line(id, 2, test::drafting(6, 1200));
    if (i % 7 == 0) w.add_revision("r-" + id, id, "2026-02-01T00:00:00Z", "{}", "{}");
  }
  w.exec("COMMIT");
}

TEST(ReportPage, AWindowHoldsItsRowsWhileTotalsGroupsAndCorrectionsStayWhole) {
  World w;
  constexpr int kCount = 600;  // more rows than a chunk of lines
  add_many(w, kCount);
  ReportFilter day = period("2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z");
  const ReportResult whole = query_report_sessions(&w.db(), day);
  ASSERT_EQ(whole.rows.size(), static_cast<std::size_t>(kCount));
  // Every row got its own lines, across the chunks of lines.
  for (std::size_t i = 0; i < whole.rows.size(); ++i) {
    // Since row i was built from i, its line count, minutes and corrections are known in advance.
    // A line attached to the wrong row would show here even if the totals still came out right.
    const ReportRow& r = whole.rows[i];
    ASSERT_EQ(r.session_id, "m" + std::to_string(100000 + i));
    ASSERT_EQ(r.lines.size(), i % 3 == 0 ? 2u : 1u) << r.session_id;
    ASSERT_EQ(r.lines[0].billed_minutes, static_cast<std::int64_t>(i)) << r.session_id;
    ASSERT_EQ(r.edit_count, i % 7 == 0 ? 1 : 0) << r.session_id;
  }
  // Counts the multiples of 7 below 600, rounding up: (600 + 6) / 7 = 86, from 0 to 595.
  EXPECT_EQ(whole.changes.size(), static_cast<std::size_t>((kCount + 6) / 7));
  // Adjusted: every fifth row, +1 cent each; the first is Ana's (dollars), then Bravo's.
  EXPECT_EQ(whole.adjusted.sessions, kCount / 5);
  // Of the 120 adjusted sessions the 60 with an even number are in dollars and the 60 with an odd
  // one in euros, one cent each. The list keeps the order in which the currencies first appear in
  // the rows.
  EXPECT_EQ(whole.adjusted.differences,
            (std::vector<std::pair<std::string, db::Figure>>{{"USD", 60}, {"EUR", 60}}));

  auto summary_of = [](const ReportResult& r) {
    nlohmann::ordered_json out = report_to_json(r);
    out.erase("rows");
    out.erase("offset");
    return out.dump();
  };
  struct Case { std::int64_t offset; std::int64_t limit; std::size_t rows; };
  // Windows past the end answer no rows and no error. The largest offset is there because adding
  // the limit to it would leave the 64-bit range.
  const Case cases[] = {
      {0, 200, 200},      // the first page
      {500, 200, 100},    // the last, partial page
      {600, 200, 0},      // just past the end
      {5000, 1000, 0},    // far past it
      {510, 10, 10},      // across the boundary of two chunks of lines
      {599, 1, 1},
      {std::numeric_limits<std::int64_t>::max(), 1000, 0},
  };
  const nlohmann::ordered_json whole_rows = report_to_json(whole)["rows"];
  for (const Case& c : cases) {
    const ReportResult page = query_report_page(&w.db(), day, {c.offset, c.limit});
    ASSERT_EQ(page.rows.size(), c.rows) << c.offset;
    // The offset comes back as it was asked for, even when it lies past the last row.
    EXPECT_EQ(page.offset, c.offset);
    EXPECT_EQ(summary_of(page), summary_of(whole)) << "the groups and totals of page " << c.offset;
    const nlohmann::ordered_json rows = report_to_json(page)["rows"];
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
      // Row i of the page is row offset + i of the whole report, compared member by member, so its
      // lines and correction count are covered too.
      EXPECT_EQ(rows[i], whole_rows[static_cast<std::size_t>(c.offset) + i]);
    }
  }
  // The pages together are the whole report, in its order.
  std::vector<std::string> all;
  // Two pages of 300 make up the 600 rows, so a row repeated or lost where they meet would show in
  // the joined list.
  for (std::int64_t offset = 0; offset < kCount; offset += 300) {
    for (const ReportRow& r : query_report_page(&w.db(), day, {offset, 300}).rows) all.push_back(r.session_id);
  }
  EXPECT_EQ(all, ids(whole));
}

// The offset may not be negative and the limit must lie between 1 and kMaxReportPage, both
// included. A window over the limit is refused, not cut down to it.
TEST(ReportPage, RefusesAWindowOutsideItsBoundsAfterTheFilter) {
  World w;
  struct Case { std::int64_t offset; std::int64_t limit; const char* error; };
  const Case cases[] = {
      {-1, 10, "validation: invalid input: invalid page"},
      {0, 0, "validation: invalid input: invalid page"},
      {0, kMaxReportPage + 1, "validation: invalid input: invalid page"},
      {0, kMaxReportPage, "no error"},
  };
  // Takes the database as a pointer so that a null one, standing for a locked store, can be
  // passed.
  auto error_of = [&](const ReportFilter& filter, RowWindow window, db::Db* db) -> std::string {
    try {
      query_report_page(db, filter, window);
    } catch (const AppError& e) {
      return std::string(error_code(e)) + ": " + e.what();
    }
    return "no error";
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(period(), {c.offset, c.limit}, &w.db()), c.error) << c.offset << " " << c.limit;
  // Both the period and the window are wrong here, and the period's error is the one given, so the
  // filter is checked before the window.
  EXPECT_EQ(error_of(period("x", "y"), {-1, 0}, &w.db()), "validation: invalid input: invalid date range");
  EXPECT_EQ(error_of(period(), {0, 10}, nullptr), "locked: the database is locked");
  // An empty report answers no rows and zero totals for any window.
  const ReportResult empty = query_report_page(&w.db(), period(), {0, 200});
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.total.sessions, 0);
}


// Every page of `limit` rows from the first on, until one comes back short.
std::vector<ReportResult> all_pages(db::Db& db, const ReportFilter& filter, std::int64_t limit) {
  // A page shorter than `limit` ends the walk. When the rows divide evenly a last empty page is
  // fetched as well: 194 rows by 97 give pages of 97, 97 and 0. An empty report gives one page.
  // The limit has to be positive, as the offset grows by it.
  std::vector<ReportResult> pages;
  for (std::int64_t offset = 0;; offset += limit) {
    pages.push_back(query_report_page(&db, filter, {offset, limit}));
    if (static_cast<std::int64_t>(pages.back().rows.size()) < limit) return pages;
  }
}

// Beside add_many's day: on 2 January sessions that stand for themselves (no lines), lines
// without a type, a null currency, a case, a deleted client and a session still open; on 3
// January 300 sessions opened in the same second (more than the rows between two of the
// points a page is found from); in February two sessions whose sums saturate.
void add_quirks(World& w) {
  w.add_archive("D", "Deleted", true);
  w.add_case("c1", "B", 7);
  w.add_session({.id = "q-own", .archive_id = "A", .opened_at = "2026-01-02T09:00:00Z", .type_id = "review"});
  // Charged 900 against a flat rate of 700, so this session counts as adjusted by its own columns,
  // without any line.
  w.add_session({.id = "q-own-flat", .archive_id = "B", .opened_at = "2026-01-02T09:01:00Z", .type_id = std::nullopt,
                 .pricing = "flat", .rate_cents = 700, .amount_cents = 900});
  w.add_session({.id = "q-untyped", .archive_id = "A", .opened_at = "2026-01-02T09:02:00Z", .currency = std::nullopt});
  w.add_line("q-untyped", 1, test::NewLine{std::nullopt, "Otro", "Other", "hourly", 6000, 30, 3000});
  // A line of no minutes and no money beside a real one: drafting must still form a group that
  // counts this session.
  w.add_line("q-untyped", 2, test::drafting(0, 0));
  w.add_session({.id = "q-case", .archive_id = "B", .opened_at = "2026-01-02T09:03:00Z", .currency = "EUR", .case_id = "c1"});
  // The two lines have different pricing: a flat 4500, and 12 minutes at 10000 an hour, which is
  // 2000. The session also carries a case and a correction, so several sources meet in one row.
  w.add_line("q-case", 1, test::admin(4500));
  w.add_line("q-case", 2, test::consultation(12, 2000));
  w.add_revision("r-q-case", "q-case", "2026-01-20T00:00:00Z", "{}", "{}", "late");
  w.add_session({.id = "q-deleted", .archive_id = "D", .opened_at = "2026-01-02T09:04:00Z"});
  w.add_session({.id = "q-open", .archive_id = "A", .opened_at = "2026-01-02T09:05:00Z", .closed = false});
  w.exec("BEGIN");
  for (int i = 0; i < 300; ++i) {
    // The opening second is shared by these rows, so their order rests on the id. Three padded
    // digits make "t010" sort after "t009".
    const std::string id = fmt::format("t{:03}", i);
    w.add_session({.id = id, .archive_id = i % 3 == 0 ? "B" : "A", .opened_at = "2026-01-03T00:00:00Z", .duration_s = i});
    // Every fourth session has no lines and stands for itself. Drafting is charged 10 cents a
    // minute where the rates give 200, so for i = 2 it is 20 against 400, which fills the adjusted
    // differences with many uneven terms.
    if (i % 4 != 0) w.add_line(id, 1, i % 2 == 0 ? test::drafting(i, 10 * i) : test::admin(100 + i));
  }
  w.exec("COMMIT");
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  for (const char* id : {"f1", "f2"}) {
    w.add_session({.id = id, .archive_id = "A", .opened_at = std::string("2026-02-02T10:00:0") + id[1] + "Z",
                   .duration_s = max});
    // The two amounts, max and -max, cancel to 0 while the minutes add up to twice max. In one row
    // an exact sum thus stands beside an overflow.
    w.add_line(id, 1, test::consultation(max, max, max));
    w.add_line(id, 2, test::drafting(max, -max, max));
  }
  // Sessions of no period (opened_at not a readable time), in every report after the rows of its
  // period; one of them with a figure of another type.
  w.exec("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, duration_s, billed_minutes, "
         "amount_cents, rate_cents, pricing, currency) VALUES "
         "('u-blob', 'A', x'00ff', 'x', 'x', 60, 1, 100, 100, 'flat', 'USD'), "
         "('u-late', 'B', 'late', 'x', 'x', 60, 1, 'abc', 200, 'flat', 'EUR')");
  // Times that fall between the bounds of January as texts: two that are not readable (no
  // period, one of them corrected) and one readable up to a NUL, as SQLite's pattern reads it
  // (of the period).
  w.exec("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, duration_s, amount_cents) VALUES "
         "('u-offset', 'A', '2026-01-02T09:09:00+01:00', 'x', 'x', 60, 100), "
         "('u-spaced', 'B', '2026-01-02 09:10:00', 'x', 'x', 60, 100), "
         "('q-nul', 'A', '2026-01-02T09:11:00Z' || char(0) || 'x', 'x', 'x', 60, 100)");
  // Corrections must follow the rule for rows without a readable time: this one belongs in the
  // list of each report that holds its session.
  w.add_revision("r-u-spaced", "u-spaced", "2026-01-21T00:00:00Z", "{}", "{}", "moved");
  // Sessions whose client is no live archive although something resembles one: an id given as
  // the bytes of a live archive's id, an id of no archive, and an archive deleted with a mark of
  // another type. None is in any report.
  w.exec("PRAGMA foreign_keys = OFF; "
         "INSERT INTO archive (id, kind, display_name, created_at, updated_at, deleted_at) "
         "VALUES ('E', 'person', 'Erased', 'x', 'x', 0); "
         "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, duration_s, amount_cents) VALUES "
         "('q-blob-client', x'41', '2026-01-02T09:06:00Z', 'x', 'x', 60, 100), "
         "('q-no-client', 'Z', '2026-01-02T09:07:00Z', 'x', 'x', 60, 100), "
         "('q-zero-deleted', 'E', '2026-01-02T09:08:00Z', 'x', 'x', 60, 100); "
         "PRAGMA foreign_keys = ON;");
  // Live clients whose ids are stored as bytes (damaged data), each with sessions of the same
  // bytes: all such ids read alike, so they make one group, named as the first of its rows.
  w.exec("PRAGMA foreign_keys = OFF; "
         "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
         "(x'43', 'person', 'Bytes', 'x', 'x'), (x'4400', 'person', 'Other bytes', 'x', 'x'); "
         "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, duration_s, amount_cents) VALUES "
         "('q-bytes-2', x'4400', '2026-01-02T09:12:30Z', 'x', 'x', 60, 100), "
         "('q-bytes', x'43', '2026-01-02T09:12:00Z', 'x', 'x', 60, 100), "
         "('u-bytes', x'43', 'later', 'x', 'x', 60, 100); "
         "PRAGMA foreign_keys = ON;");
  // The corrected session names its client by bytes, so the correction has to find its client's
  // name by those bytes too.
  w.add_revision("r-q-bytes-2", "q-bytes-2", "2026-01-22T00:00:00Z", "{}", "{}", "bytes");
}

// For each filter the pages are walked to the end and compared with the whole report in two ways:
// the summary of each page, and sums worked out again here from the rows themselves.
TEST(ReportPage, PagesAddUpToTheWholeReportForEveryKindOfFilter) {
  World w;
  add_many(w, 600);
  add_quirks(w);
  struct Case {
    const char* name;
    ReportFilter filter;
  };
  // Takes the filter by value, so each case changes its own copy and keeps the period it was
  // given.
  auto with = [](ReportFilter f, std::optional<std::string> archive, std::optional<std::string> case_id,
                 std::vector<std::string> types) {
    f.archive_id = std::move(archive);
    f.case_id = std::move(case_id);
    f.revision_type_ids = std::move(types);
    return f;
  };
  // The filters are chosen to cut add_quirks' data differently: "one second" holds the 300
  // sessions with one opening time, "overflowing sums" the two of February. "nothing" has no
  // session of its period, but those without a readable time are still in it.
  const Case cases[] = {
      {"January", period()},
      {"one day, offset bounds", period("2026-01-01T01:00:00+01:00", "2026-01-02T00:00:00.5Z")},
      {"the second of the month", period("2026-01-02T00:00:00Z", "2026-01-03T00:00:00Z")},
      {"one second", period("2026-01-03T00:00:00Z", "2026-01-03T00:00:01Z")},
      {"one client", with(period(), "B", std::nullopt, {})},
      {"one case", with(period(), std::nullopt, "c1", {})},
      {"general", with(period(), "A", "general", {})},
      {"two types", with(period(), std::nullopt, std::nullopt, {"drafting", "admin"})},
      {"an unknown type", with(period(), std::nullopt, std::nullopt, {"none-such", ""})},
      {"overflowing sums", period("2026-02-01T00:00:00Z", "2026-03-01T00:00:00Z")},
      {"nothing", period("2030-01-01T00:00:00Z", "2030-02-01T00:00:00Z")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportResult whole = query_report_sessions(&w.db(), c.filter);
    const nlohmann::ordered_json whole_rows = report_to_json(whole)["rows"];
    std::vector<std::string> seen;
    db::Figure duration, billed;  // exact: the rows' figures add up to the totals even beyond 64 bits
    Amounts amounts;
    std::map<std::string, std::int64_t> per_client;
    // 97 divides neither 300 nor 600, so page edges fall inside the run of sessions with the same
    // opening time, where a place found by time alone would repeat or skip rows.
    for (const ReportResult& page : all_pages(w.db(), c.filter, 97)) {
      ASSERT_EQ(summary_json(page), summary_json(whole)) << "at " << page.offset;
      const nlohmann::ordered_json rows = report_to_json(page)["rows"];
      for (std::size_t i = 0; i < page.rows.size(); ++i) {
        // `seen` holds the rows met so far, so its size is the place of this row in the whole
        // report.
        ASSERT_EQ(rows[i], whole_rows[seen.size()]) << "row " << seen.size();
        const ReportRow& r = page.rows[i];
        seen.push_back(r.session_id);
        ++per_client[r.archive_id];
        duration += r.duration_s;
        billed += r.billed_minutes;
        // A currency not met before starts from a default figure, and the sum goes through
        // Figure's own addition. The text amount of "u-late" damages its currency's sum here just
        // as it must in the total.
        amounts[r.currency] += r.amount_cents;
      }
    }
    EXPECT_EQ(seen, ids(whole));
    EXPECT_EQ(static_cast<std::int64_t>(seen.size()), whole.total.sessions);
    // Counted by the row's client id as read. Ids stored as different bytes read as the same text,
    // so they add up under one key here and must do so in the group.
    for (const ReportGroup& g : whole.by_archive) EXPECT_EQ(per_client[g.key], g.sessions) << g.key;
    EXPECT_EQ(duration, whole.total.duration_s);
    EXPECT_EQ(billed, whole.total.billed_minutes);
    EXPECT_EQ(amounts, whole.total.amounts);
  }
}

// A client whose id is stored as bytes is live for the sessions that name it by the same bytes,
// and for no session that names it by the same text, as SQL compares them.
TEST(ReportPage, AClientOfAnIdOfBytesCountsTheSessionsOfTheSameBytes) {
  World w;
  // Foreign keys are off for the insert, since "by-text" names a client "C" that does not exist.
  // The byte 43 is the letter C, yet SQLite does not hold a blob equal to a text.
  w.exec("PRAGMA foreign_keys = OFF; "
         "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (x'43', 'person', 'Bytes', 'x', 'x'); "
         "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, duration_s, amount_cents) VALUES "
         "('by-bytes', x'43', '2026-01-02T09:00:00Z', 'x', 'x', 60, 100), "
         "('by-text', 'C', '2026-01-02T09:01:00Z', 'x', 'x', 60, 200), "
         "('untimed-by-bytes', x'43', 'late', 'x', 'x', 60, 300); "
         "PRAGMA foreign_keys = ON;");
  const ReportResult page = query_report_page(&w.db(), period(), {0, 10});
  EXPECT_EQ(ids(page), (std::vector<std::string>{"by-bytes", "untimed-by-bytes"}));
  EXPECT_EQ(page.total.sessions, 2);
  // 100 and 300 make 400. The 200 of "by-text" would raise it to 600 if the two kinds of id were
  // compared as the same letters.
  EXPECT_EQ(page.total.amounts, (Amounts{{"USD", db::Figure(400)}}));
  const ReportResult whole = query_report_sessions(&w.db(), period());
  EXPECT_EQ(page.total.sessions, whole.total.sessions);
  ASSERT_EQ(page.by_archive.size(), 1u);
  EXPECT_EQ(page.by_archive[0].label_es, "Bytes");
  EXPECT_EQ(summary_json(page), summary_json(whole));
}

// The first page is read, then the data changes, then the second page is read. The second must
// describe the data as it is now, in its summary and in its rows, even though the first was
// answered from the older state.
TEST(ReportPage, AChangeBetweenTwoPagesIsInTheSecond) {
  struct Case {
    const char* name;
    std::function<void(World&)> change;
  };
  const Case cases[] = {
      {"a session closed", [](World& w) {
         // Opened 30 seconds after the first row, so it becomes row 1 and moves each later row one
         // place on; a second page cut at the old places would begin one row too late.
         w.add_session({.id = "new", .archive_id = "B", .opened_at = "2026-01-01T00:00:30Z", .currency = "GBP"});
       }},
      {"an amount corrected", [](World& w) {
         // Session m100450 is row 450, outside the second page, so the correction shows only in
         // the totals and the list of changes. It has two lines, hence 10 cents in all.
         w.exec("UPDATE session_line SET amount_cents = amount_cents + 5 WHERE session_id = 'm100450'");
         w.add_revision("r-new", "m100450", "2026-03-01T00:00:00Z", "{}", "{}", "fix");
       }},
      {"a client renamed", [](World& w) { w.exec("UPDATE archive SET display_name = 'Zulu SA' WHERE id = 'B'"); }},
      {"a client deleted", [](World& w) { w.exec("UPDATE archive SET deleted_at = '2026-03-01T00:00:00Z' WHERE id = 'A'"); }},
      {"a type renamed on its lines", [](World& w) {
         w.exec("UPDATE session_line SET revision_type_name_es = 'Redacción' WHERE revision_type_id = 'drafting'");
       }},
      {"a write by another connection", [](World& w) {
         // Opens the same database file by its path. The write does not pass through the
         // connection that reads the pages, so noticing only that connection's own writes would
         // not be enough.
         db::Db other = db::Db::open(sqlite3_db_filename(w.db().handle(), "main"));
         other.exec("UPDATE session_line SET amount_cents = 1 WHERE session_id = 'm100007'");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    add_many(w, 600);
    const ReportResult first = query_report_page(&w.db(), period(), {0, 200});
    ASSERT_EQ(first.total.sessions, 600);
    c.change(w);
    const ReportResult whole = query_report_sessions(&w.db(), period());
    // Makes sure the change is visible in the summary; otherwise the comparison with the second
    // page would hold even for an answer left over from before.
    ASSERT_NE(summary_json(whole), summary_json(first));
    const ReportResult second = query_report_page(&w.db(), period(), {200, 200});
    EXPECT_EQ(summary_json(second), summary_json(whole));
    const std::vector<std::string> all = ids(whole);
    // Deleting Ana leaves 300 of the 600 sessions, so the second page then has 100 rows, and the
    // end of the range is held to the size of the list.
    EXPECT_EQ(ids(second), std::vector<std::string>(all.begin() + 200, all.begin() + std::min<std::size_t>(400, all.size())));
    const nlohmann::ordered_json whole_rows = report_to_json(whole)["rows"];
    const nlohmann::ordered_json rows = report_to_json(second)["rows"];
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], whole_rows[200 + i]);
  }
}

// A page read inside an open transaction sees that transaction's rows, but nothing worked out from
// them may outlive the rollback.
TEST(ReportPage, WritesNotYetCommittedAreNeitherKeptNorServedAfterARollBack) {
  World w;
  add_many(w, 300);
  const ReportResult before = query_report_page(&w.db(), period(), {0, 100});
  w.exec("BEGIN");
  // Falls between the first two rows, so it would change the rows of this page and not just its
  // total of 301.
  w.add_session({.id = "undone", .archive_id = "A", .opened_at = "2026-01-01T00:00:30Z"});
  EXPECT_EQ(query_report_page(&w.db(), period(), {0, 100}).total.sessions, 301);
  w.exec("ROLLBACK");
  const ReportResult after = query_report_page(&w.db(), period(), {0, 100});
  EXPECT_EQ(summary_json(after), summary_json(before));
  // Compares the ids as well, because a total back at 300 does not show whether "undone" still
  // takes a place among the 100 rows.
  EXPECT_EQ(ids(after), ids(before));
}

}  // namespace
}  // namespace pendrel::reports
