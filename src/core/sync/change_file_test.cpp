// Row values, records, headers and the record stream in both directions.
#include <gtest/gtest.h>

#include <cmath>

#include "core/sync/change_file.h"
#include "core/sync/row_access.h"
#include "core/util/app_error.h"
#include "testing/temp_dir.h"
#include "core/db/db.h"

namespace pendrel::sync {
namespace {

// Names the alternative the variant holds before its value, so equal-looking values of different
// types stay apart: integer 1 gives "INTEGER 1", real 1.0 gives "REAL 1.000000" (std::to_string
// prints six decimals). Blob bytes print in decimal, so hex 0a0B reads "BLOB 10 11" and an empty
// blob is just "BLOB".
std::string describe(const SqlValue& v) {
  switch (v.index()) {
    case 0: return "NULL";
    case 1: return "INTEGER " + std::to_string(std::get<std::int64_t>(v));
    case 2: return "REAL " + std::to_string(std::get<double>(v));
    case 3: return "TEXT " + std::get<std::string>(v);
    default: {
      std::string out = "BLOB";
      for (std::uint8_t b : std::get<std::vector<std::uint8_t>>(v)) out += " " + std::to_string(b);
      return out;
    }
  }
}

TEST(RowValues, JsonReadsBackAsTheSqlValueItStandsFor) {
  // 18446744073709551615 is past the signed 64-bit range, so it becomes a real and rounds up to
  // 2^64. An object with $hex or $b64 turns into a blob only when its text decodes in full: an odd
  // digit count ("0a0"), a non-hex digit or missing base64 padding ("AQI") leaves it ordinary
  // JSON, stored as compact text with its keys sorted.
  const std::pair<const char*, const char*> cases[] = {
      {"null", "NULL"},
      {"true", "INTEGER 1"},
      {"-1", "INTEGER -1"},
      {"9223372036854775807", "INTEGER 9223372036854775807"},
      {"18446744073709551615", "REAL 18446744073709551616.000000"},
      {"1.5", "REAL 1.500000"},
      {"1e2", "REAL 100.000000"},
      {"\"texto\"", "TEXT texto"},
      {"[1,\"a\"]", "TEXT [1,\"a\"]"},
      {R"({"$hex":"0a0B"})", "BLOB 10 11"},
      {R"({"$hex":""})", "BLOB"},
      {R"({"$hex":"0a0"})", R"(TEXT {"$hex":"0a0"})"},
      {R"({"$hex":"zz"})", R"(TEXT {"$hex":"zz"})"},
      {R"({"$b64":"AQID"})", "BLOB 1 2 3"},
      {R"({"$b64":"AQI"})", R"(TEXT {"$b64":"AQI"})"},
      {R"({"$hex":"zz","$b64":"AQID"})", R"(TEXT {"$b64":"AQID","$hex":"zz"})"},
      {R"({"b":1,"a":2})", R"(TEXT {"a":2,"b":1})"},
  };
  for (const auto& [json, expected] : cases) {
    EXPECT_EQ(describe(json_to_sql_value(Json::parse(json))), expected) << json;
  }
}

TEST(RowValues, ColumnsBecomeJsonAndEqualityKeepsIntegersApartFromReals) {
  testing::TempDir dir;
  db::Db db = db::Db::open(dir / "t.db");
  // 1e999 overflows to infinity, which JSON has no number for, so it is expected as null. The cast
  // makes a TEXT value that is not valid UTF-8; it must come out as the replacement character, or
  // the row could not be written as JSON.
  db::Stmt stmt = db.prepare("SELECT NULL, 7, 1e999, 'a' || char(10), x'', x'00FF', CAST(x'FF' AS TEXT)");
  ASSERT_TRUE(stmt.step());
  Json row = Json::array();
  for (int c = 0; c < 7; ++c) row.push_back(column_value_to_json(stmt, c));
  EXPECT_EQ(compact_json(row), R"([null,7,null,"a\n",{"$hex":""},{"$hex":"00FF"},"�"])");
  // A parsed 5 and one built from a signed 64-bit integer must be equal however each is held
  // inside, while 5 and 5.0 stay different.
  EXPECT_TRUE(json_equal(Json::parse("5"), Json(std::int64_t{5})));
  EXPECT_FALSE(json_equal(Json::parse("5"), Json::parse("5.0")));
  // Both have the same 64-bit pattern, so a comparison that merely cast one side to the other's
  // signedness would call them equal.
  EXPECT_FALSE(json_equal(Json::parse("-1"), Json::parse("18446744073709551615")));
  EXPECT_TRUE(json_equal(Json::parse(R"({"a":[1,{"b":null}]})"), Json::parse(R"({"a":[1,{"b":null}]})")));
}

TEST(Records, RenderInTheirFixedKeyOrderAndParseBack) {
  Record r;
  r.t = "session";
  // The row is given with id before b and renders with b first: keys inside objects come out
  // sorted, and only the record's own keys follow the fixed order.
  r.row = Json::parse(R"({"id":"s1","b":"\u0001\"\\"})");
  r.from = Json::object({{"b", nullptr}});
  r.v = "2026-01-01T00:00:00Z";
  // A child table with an empty list still makes the children object non-empty, so it is rendered.
  r.children = Json::object({{"session_line", Json::array()}});
  const std::string line = render_record(r);
  EXPECT_EQ(line, R"({"t":"session","row":{"b":"\u0001\"\\","id":"s1"},"from":{"b":null},"v":"2026-01-01T00:00:00Z","children":{"session_line":[]}})");
  Record back = parse_record("  " + line + "\t");
  EXPECT_EQ(render_record(back), line);

  // A record of a deletion: no row, and its untouched empty children object must leave no key in
  // the line.
  Record tomb;
  tomb.t = "field_default";
  tomb.gone = "city";
  tomb.at = "2026-01-02T00:00:00Z";
  EXPECT_EQ(render_record(tomb), R"({"t":"field_default","gone":"city","at":"2026-01-02T00:00:00Z"})");
  // Neither an unknown `t` nor an unknown key is a parse error; deciding what to do with such a
  // record is left to the caller.
  EXPECT_EQ(parse_record(R"({"t":"nope","extra":1})").t, "nope");
  EXPECT_EQ(compact_json(*parse_record(R"({"t":"x","row":{"a":1,"a":2}})").row), R"({"a":2})");
}

TEST(Records, MalformedLinesAreSerializationErrors) {
  // In turn: a repeated top-level key, no `t`, a `t` that is not text, text after the object, a
  // row that is not an object, a child row that is not an object, a top-level array, and an object
  // cut short.
  for (const char* line : {R"({"t":"a","t":"b"})", R"({"row":{}})", R"({"t":1})", R"({"t":"a"} x)",
                           R"({"t":"a","row":[]})", R"({"t":"a","children":{"x":[1]}})", "[1]", "{"}) {
    try {
      parse_record(line);
      ADD_FAILURE() << line;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Serialization) << line;
    }
  }
}

TEST(Headers, ReadStrictlyButTolerateOrderUnknownKeysAndAMissingBaseSeq) {
  const std::string full =
      R"({"blake3":"b","key":"k","format":"pendrel-changes","version":0,"schema_version":12,"app_version":"1","device":"d","created_at":"c","full":true,"records":3,"extra":[1]})";
  std::optional<Header> h = read_change_set_header(full);
  ASSERT_TRUE(h);
  // full has no base_seq, so this is the default, and rendering the header again writes it out as
  // 0.
  EXPECT_EQ(h->base_seq, 0);
  EXPECT_EQ(h->records, 3u);
  EXPECT_TRUE(h->full);
  EXPECT_EQ(vault::render_part_header(*h),
            R"({"format":"pendrel-changes","version":0,"schema_version":12,"app_version":"1","device":"d","created_at":"c","full":true,"records":3,"base_seq":0,"key":"k","blake3":"b"})");
  // The closing brace is taken off and a second key added in its place, so the text is valid JSON
  // and only the repetition can be the reason for refusal.
  EXPECT_FALSE(read_change_set_header(full.substr(0, full.size() - 1) + R"(,"key":"again"})"));
  EXPECT_FALSE(read_change_set_header(full + " x"));
  std::string no_key = full;
  // 10 is the length of "key":"k", with its comma, so what remains is well-formed JSON that lacks
  // one required key.
  no_key.replace(no_key.find(R"("key":"k",)"), 10, "");
  EXPECT_FALSE(read_change_set_header(no_key));
  std::string wrong_type = full;
  // The first "true" is the value of `full`; a number there must not pass for a boolean.
  wrong_type.replace(wrong_type.find("true"), 4, "1");
  EXPECT_FALSE(read_change_set_header(wrong_type));
}

TEST(RecordStream, LinesComeBackOneByOneWithBlankLinesAndCarriageReturnsDropped) {
  RecordWriter writer;
  Record r;
  r.t = "note";
  // Each line is about 76 bytes, some 230 KB in all, so the reader has to refill its 8 KiB buffer
  // many times and join lines that straddle two fills. The leading number shows a lost, repeated
  // or reordered line.
  for (int i = 0; i < 3000; ++i) {
    r.gone = std::to_string(i) + std::string(50, 'x');
    writer.write(r);
  }
  std::vector<std::uint8_t> body = writer.finish();
  EXPECT_EQ(writer.records(), 3000u);
  RecordReader reader(body);
  int n = 0;
  while (std::optional<std::string> line = reader.next_line()) {
    EXPECT_EQ(parse_record(*line).gone, std::to_string(n) + std::string(50, 'x'));
    ++n;
  }
  EXPECT_EQ(n, 3000);

  // No records at all, and a stream of no bytes.
  RecordWriter empty;
  // Finishing without a record still gives a complete stream that reads as no lines; a body of
  // zero bytes counts as the same and not as truncated.
  std::vector<std::uint8_t> none = empty.finish();
  EXPECT_FALSE(RecordReader(none).next_line());
  EXPECT_FALSE(RecordReader({}).next_line());
}

TEST(RecordStream, DamagedOrTruncatedStreamsAreIoErrors) {
  RecordWriter writer;
  Record r;
  r.t = "note";
  r.gone = std::string(5000, 'y');
  for (int i = 0; i < 10; ++i) writer.write(r);
  std::vector<std::uint8_t> body = writer.finish();
  // Half the bytes lack the stream's end marker, so the reader must report an error instead of a
  // normal end.
  std::vector<std::uint8_t> cut(body.begin(), body.begin() + body.size() / 2);
  std::vector<std::uint8_t> trailing = body;
  trailing.push_back(0);
  // The low three bits of 0xFF announce a final block of type 3, which DEFLATE reserves, so the
  // stream is invalid from its first byte.
  std::vector<std::uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0xFF};
  for (const auto* bytes : {&cut, &trailing, &garbage}) {
    try {
      // The reader is built inside the try, and lines are drained to the end, because damage may
      // show only after some good lines were returned.
      RecordReader reader(*bytes);
      while (reader.next_line()) {
      }
      ADD_FAILURE() << "read to the end";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Io);
    }
  }
}

TEST(RowAccess, KeyTextsSplitAndBindPerTable) {
  const SyncTableRule& field_value = *find_rule("archive_field_value");
  // The key columns are joined with byte 0x1F. The expected literal is written in two pieces
  // because a hex escape takes every hex digit that follows: in one piece the c of "city" would
  // become part of it.
  EXPECT_EQ(row_key_text(field_value, Json::parse(R"({"archive_id":"a1","key":"city","value":"x"})")),
            std::string("a1\x1f" "city"));
  EXPECT_EQ(key_conditions(field_value), "archive_id = ?1 AND key = ?2");
  // The second argument is the number of the first placeholder, which lets the conditions follow
  // parameters already used in a statement.
  EXPECT_EQ(key_conditions(field_value, 3), "archive_id = ?3 AND key = ?4");
  // A trailing separator means an empty second key column, which must survive as an empty text and
  // not shorten the list.
  std::vector<SqlValue> parts = split_key_text("archive_field_value", "a1\x1f");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(describe(parts[1]), "TEXT ");
  // The table decides the type: an event_log key becomes an integer only if the whole text is a
  // number, and a note id stays text even when it is all digits.
  EXPECT_EQ(describe(split_key_text("event_log", "42")[0]), "INTEGER 42");
  EXPECT_EQ(describe(split_key_text("event_log", "4x")[0]), "TEXT 4x");
  EXPECT_EQ(describe(split_key_text("note", "42")[0]), "TEXT 42");
  EXPECT_EQ(row_key_text(*find_rule("event_log"), Json::parse(R"({"seq":42})")), "42");
  // A key column that is absent, null, a boolean or an array cannot name a row, and all four give
  // the same error.
  for (const char* row : {R"({"note":"x"})", R"({"id":null})", R"({"id":true})", R"({"id":[1]})"}) {
    try {
      row_key_text(*find_rule("session"), Json::parse(row));
      ADD_FAILURE() << row;
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), "invalid input: a session row without its key");
    }
  }
}

TEST(RowAccess, VersionsCompareAsInstantsOrElseAsText) {
  // 10:00 at +02:00 is 08:00 UTC, hence equal, and half a second is enough to be later. When
  // either side is not a timestamp, both compare as plain text: "2025…" sorts before "zzz", and an
  // empty version before everything non-empty.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"2025-01-02T10:00:00+02:00", "2025-01-02T08:00:00Z", 0},
      {"2025-01-02T08:00:00.5Z", "2025-01-02T08:00:00Z", 1},
      {"", "a", -1},
      {"abc", "abcd", -1},
      {"2025-01-02T08:00:00Z", "zzz", -1},
      {"2026-01-01T00:00:00Z", "", 1},
  };
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(compare_versions(a, b), expected) << a << " vs " << b;
    // Swapping the arguments must flip the sign; otherwise two computers comparing the same pair
    // could each keep a different row.
    EXPECT_EQ(compare_versions(b, a), -expected) << b << " vs " << a;
  }
}

TEST(RowAccess, ChildRowTextsIgnoreRowOrder) {
  // The same two rows with both row order and key order reversed. Each row becomes one line, table
  // name first and keys sorted, and the lines are then put in a fixed order, so equal contents
  // give equal text.
  const Json one = Json::parse(R"({"session_line":[{"id":"1","p":1},{"id":"2","p":2}]})");
  const Json other = Json::parse(R"({"session_line":[{"p":2,"id":"2"},{"p":1,"id":"1"}]})");
  EXPECT_EQ(child_rows_text(one), child_rows_text(other));
  EXPECT_EQ(child_rows_text(one), "session_line:{\"id\":\"1\",\"p\":1}\nsession_line:{\"id\":\"2\",\"p\":2}");
  EXPECT_EQ(child_rows_text(Json::parse(R"({"session_line":[]})")), "");
}

}  // namespace
}  // namespace pendrel::sync
