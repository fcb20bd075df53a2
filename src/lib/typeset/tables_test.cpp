// Tables whose rows are looped from a list handed over apart from the data file, item by item:
// the same PDF, byte for byte, as the same list inside the data file, made while one row is held
// at a time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "lib/typeset/engine.h"
#include "lib/typeset/markup.h"
#include "lib/typeset/test_resources.h"

namespace pendrel::typeset {
namespace {

using nlohmann::json;

// A table with a header row, auto and fractional columns, rules and the page number in the
// footer; the rows' dates also listed after it, outside any table.
constexpr const char* kTemplate = R"(data "/data.json"
document(title: "T", paper: letter, margin: 2cm, size: 10pt, lang: "es") {
  footer { par(align: right) { "Page " page " / " pages } }
  par { $title }
  if $rows {
    table(columns: [auto, 1fr, auto], inset: [5pt, 4pt], align: [left, left, right],
          header-rule: 0.7pt, row-rule: 0.3pt, row-rule-grey: 220) {
      header-row { cell(bold: true) { "Date" } cell(bold: true) { "What" } cell(bold: true) { "Amount" } }
      for r in $rows { row { cell { $r.date } cell { $r.what } cell { $r.amount } } }
    }
  } else {
    par { "No rows." }
  }
  par { "Total" }
}
)";

json rows_of(int count, const std::string& what) {
  json rows = json::array();
  for (int i = 0; i < count; ++i) {
    rows.push_back({{"date", "2026-01-" + std::to_string(10 + i % 20)},
                    {"what", what + " " + std::to_string(i)},
                    {"amount", "$" + std::to_string(100 + i * 7) + ".00"}});
  }
  return rows;
}

// render_streaming with the bytes gathered into the outcome's `pdf`.
RenderOutcome render_gathered(const std::string& tmpl, std::string data, const DataStreams& streams) {
  std::string bytes;
  RenderOutcome out = render_streaming(tmpl, std::move(data), streams,
                                       [&](std::string_view piece) { bytes += piece; }, test::assets_resources);
  if (out.ok) out.pdf = std::move(bytes);
  return out;
}

// The list as a stream of its items' texts, counting how often it is read.
DataStreams stream_of(const json& rows, int& reads) {
  DataStreams streams;
  streams["rows"].count = static_cast<std::int64_t>(rows.size());
  streams["rows"].read = [rows, &reads](const std::function<void(std::string_view)>& each) {
    ++reads;
    for (const json& r : rows) each(r.dump());
  };
  return streams;
}

TEST(StreamedTable, IsTheSamePdfAsTheListInTheDataWithOneRowHeld) {
  const std::string wrapping =
      "A description long enough to wrap over several lines of its cell, with words such as "
      "responsabilidad and extraordinariamente that the hyphenation may break";
  struct Case {
    const char* name;
    json rows;
    std::size_t held_budget;  // 0: the engine's own
  };
  const Case cases[] = {
      {"no rows", json::array(), 0},
      {"one row", rows_of(1, "Filing"), 0},
      {"many pages", rows_of(150, "Filing"), 0},
      {"text that wraps", rows_of(40, wrapping), 0},
      // The widest words decide the widths when the lines do not all fit.
      {"unbreakable words", rows_of(12, "Supercalifragilisticexpialidocious" + std::string(60, 'x')), 0},
      {"a row taller than a page", rows_of(3, std::string(2000, ' ') + wrapping + std::string(40, ' ') +
                                                  [&] {
                                                    std::string s;
                                                    for (int i = 0; i < 120; ++i) s += wrapping + " ";
                                                    return s;
                                                  }()),
       0},
      // Pages beyond the budget: the body is laid out a second time, and the list read again.
      {"laid out twice", rows_of(150, wrapping), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_held_pages_budget(c.held_budget);
    json whole = {{"title", "Rows"}, {"rows", c.rows}};
    RenderOutcome expected = render(kTemplate, whole.dump(), test::assets_resources);
    ASSERT_TRUE(expected.ok) << (expected.errors.empty() ? "" : expected.errors[0]);

    int reads = 0;
    json apart = {{"title", "Rows"}};
    RenderOutcome streamed = render_gathered(kTemplate, apart.dump(), stream_of(c.rows, reads));
    set_held_pages_budget(0);
    ASSERT_TRUE(streamed.ok) << (streamed.errors.empty() ? "" : streamed.errors[0]);
    EXPECT_TRUE(streamed.pdf == expected.pdf) << "the bytes differ: " << streamed.pdf.size() << " against "
                                              << expected.pdf.size();
    EXPECT_EQ(streamed.peak_pages_held, expected.peak_pages_held);
    EXPECT_LE(peak_stream_items_held(), 1) << "a row at a time";
    // The widths, the rows; the widest words when the lines do not fit; all again for a second
    // layout. No more.
    if (!c.rows.empty()) { EXPECT_LE(reads, 6); }
  }
}

// The texts of a table's cells that come back (the same client, kind of work or figure on many
// rows) are measured and set once while they do: the same PDF, byte for byte, as each set
// anew, whatever the column, style and alignment the same text is met in, with fewer layouts;
// and what is kept for that stays bounded however many texts come back.
TEST(StreamedTable, CellTextsThatComeBackAreSetOnceToTheSameBytes) {
  constexpr const char* kCells = R"(data "/data.json"
document(title: "T", paper: letter, margin: 2cm, size: 10pt, lang: "es") {
  footer { par(align: right) { "Page " page " / " pages } }
  table(columns: [2.2cm, 1fr, auto, 3cm], inset: [5pt, 4pt], align: [left, left, right, center],
        header-rule: 0.7pt, row-rule: 0.3pt) {
    header-row { cell(bold: true) { "Cliente 0" } cell(bold: true) { "Cliente 0" } cell { "x" } cell { "y" } }
    for r in $rows {
      row { cell { $r.a } cell { $r.a } cell(bold: true) { $r.a } cell(size: 8pt) { $r.b } }
    }
  }
}
)";
  const std::string wrapping = "responsabilidad extraordinariamente contractual";
  auto rows = [](int count, int distinct, const std::string& what) {
    json out = json::array();
    for (int i = 0; i < count; ++i) {
      const std::string text = what + " " + std::to_string(i % distinct);
      out.push_back({{"a", text}, {"b", i % 2 == 0 ? text : "Consulta"}});
    }
    return out;
  };
  struct Case {
    const char* name;
    json rows;
    std::size_t held_budget;  // 0: the engine's own
    bool fewer_layouts;       // texts come back often enough to save layouts
  };
  const Case cases[] = {
      {"a few texts over many rows", rows(120, 3, "Cliente"), 0, true},
      {"long words in narrow columns", rows(60, 4, wrapping), 0, true},
      {"laid out twice", rows(150, 5, wrapping), 4096, true},
      {"every text once", rows(60, 60, "Sesión"), 0, false},
      // More texts come back than are kept: the older are let go.
      {"more texts than are kept", rows(1400, 700, "Expediente"), 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = json{{"rows", c.rows}}.dump();
    set_held_pages_budget(c.held_budget);
    set_table_work_kept(false);
    RenderOutcome each_time = render(kCells, data, test::assets_resources);
    set_table_work_kept(true);
    RenderOutcome once = render(kCells, data, test::assets_resources);
    set_held_pages_budget(0);
    ASSERT_TRUE(each_time.ok) << (each_time.errors.empty() ? "" : each_time.errors[0]);
    ASSERT_TRUE(once.ok) << (once.errors.empty() ? "" : once.errors[0]);
    EXPECT_TRUE(once.pdf == each_time.pdf) << "the bytes differ: " << once.pdf.size() << " against "
                                          << each_time.pdf.size();
    if (c.fewer_layouts) { EXPECT_LT(2 * once.layouts_made, each_time.layouts_made); }
    // At most two generations of kept lines, of one layout each, over what the pages held hold.
    EXPECT_LE(once.peak_layouts, each_time.peak_layouts + 2 * 256);
  }
}

// A document too long to hold is laid out a second time; its tables keep the column widths
// the first layout found, without measuring their rows again: the same file, byte for byte, as
// the document held whole, while what is made afresh (the running lines, numbered by page, and
// the tables inside rows from a source, one for each row) is still measured each time.
TEST(StreamedTable, ADocumentLaidOutTwiceKeepsItsTablesWidths) {
  constexpr const char* kNested = R"(data "/data.json"
document(title: "T", paper: letter, margin: 2cm, size: 10pt, lang: "es") {
  header { grid(columns: [1fr, auto], gap: 12pt) { cell { "Firma" } cell { "Page " page " / " pages } } }
  table(columns: [auto, 1fr], inset: 4pt, row-rule: 0.3pt) {
    header-row { cell(bold: true) { "Date" } cell(bold: true) { "What" } }
    for r in $rows {
      row {
        cell { $r.date }
        cell { table(columns: [auto, 1fr], inset: 2pt) { row { cell { $r.what } cell { $r.amount } } } }
      }
    }
  }
}
)";
  json rows = json::array();
  for (int i = 0; i < 400; ++i) {
    // Each row's inner table has widths of its own: a first column of 1 to 40 letters.
    rows.push_back({{"date", "2026-01-" + std::to_string(10 + i % 20)},
                    {"what", std::string(1 + i % 40, 'w')},
                    {"amount", "$" + std::to_string(100 + i * 7) + ".00"}});
  }
  int held_reads = 0, twice_reads = 0;
  set_table_work_kept(false);  // all measured each time
  RenderOutcome held = render_gathered(kNested, json::object().dump(), stream_of(rows, held_reads));
  set_table_work_kept(true);
  set_held_pages_budget(4096);
  RenderOutcome twice = render_gathered(kNested, json::object().dump(), stream_of(rows, twice_reads));
  set_held_pages_budget(0);
  ASSERT_TRUE(held.ok) << (held.errors.empty() ? "" : held.errors[0]);
  ASSERT_TRUE(twice.ok) << (twice.errors.empty() ? "" : twice.errors[0]);
  ASSERT_LT(twice.peak_pages_held, held.peak_pages_held) << "laid out twice";
  ASSERT_GE(held.peak_pages_held, 10) << "page numbers of two digits";
  EXPECT_TRUE(twice.pdf == held.pdf) << "the bytes differ: " << twice.pdf.size() << " against " << held.pdf.size();
  // The rows for the widths and for the layout, then for the second layout alone.
  EXPECT_EQ(twice_reads, held_reads + 1);
}

TEST(StreamedTable, AListLoopedOutsideATableIsReadWholeAndMisusesAreTheTemplatesFaults) {
  int reads = 0;
  const json rows = rows_of(5, "Filing");
  constexpr const char* kHead = R"(data "/data.json"
document(title: "T", paper: letter, margin: 2cm, size: 10pt, lang: "es") {
)";
  // A loop that is not a table's rows reads every item into the document.
  RenderOutcome listed =
      render_gathered(std::string(kHead) + "for r in $rows { par { $r.date } }\n}", "{}", stream_of(rows, reads));
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(peak_stream_items_held(), 5);
  RenderOutcome same = render(std::string(kHead) + "for r in $rows { par { $r.date } }\n}",
                              json{{"rows", rows}}.dump(), test::assets_resources);
  EXPECT_TRUE(listed.pdf == same.pdf);

  struct Case {
    const char* body;
    const char* error;
    std::size_t count;
  };
  // A fault in a streamed row is reported once per row, not once per pass over the rows.
  const Case cases[] = {
      {"par { $rows }", "line 3: the list \"$rows\" is read only by a loop over it", 1},
      {"par { $rows.first }", "line 3: the list \"$rows\" is read only by a loop over it", 1},
      {"table(columns: [auto]) {\n for r in $rows { row { cell { $r.missing } } } }",
       "line 4: the value \"$r.missing\" is not in the data", 5},
      {"table(columns: [auto]) {\n for r in $rows { par { $r.date } } }",
       "line 4: a table holds only \"header-row\" and \"row\"", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    RenderOutcome out = render_gathered(std::string(kHead) + c.body + "\n}", "{}", stream_of(rows, reads));
    EXPECT_FALSE(out.ok);
    ASSERT_EQ(out.errors.size(), c.count);
    EXPECT_EQ(out.errors[0], c.error);
  }
}

TEST(StreamedTable, WhatTheStreamOrTheSinkThrowsIsThrownToTheCaller) {
  DataStreams streams;
  streams["rows"].count = 3;
  streams["rows"].read = [](const std::function<void(std::string_view)>& each) {
    each(R"({"date":"d","what":"w","amount":"a"})");
    throw std::runtime_error("the rows could not be read");
  };
  EXPECT_THROW(render_gathered(kTemplate, R"({"title":"x"})", streams), std::runtime_error);
  int reads = 0;
  int pieces = 0;
  auto full_disk = [&](std::string_view) {
    ++pieces;
    throw std::runtime_error("no room left");
  };
  EXPECT_THROW(render_streaming(kTemplate, R"({"title":"x"})", stream_of(rows_of(100, "w"), reads), full_disk,
                                test::assets_resources),
               std::runtime_error);
  EXPECT_EQ(pieces, 1) << "nothing more is written once the sink has failed";
  // The engine is free for the next render.
  EXPECT_TRUE(render(kTemplate, json{{"title", "x"}, {"rows", rows_of(2, "w")}}.dump(), test::assets_resources).ok);
}

}  // namespace
}  // namespace pendrel::typeset
