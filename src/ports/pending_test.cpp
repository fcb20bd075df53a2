/*
 * Checks the staged batch from token to JSON. Tokens must stay within the range a JavaScript
 * number holds exactly, names must be valid UTF-8, and a batch can be taken once, by its own token
 * only.
 */
#include "ports/pending.h"

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pendrel::ports {
namespace {

TEST(PendingToken, IsAlwaysBelowTwoToThe53AndVaries) {
  std::uint64_t first = draw_pending_token();
  bool varied = false;
  for (int i = 0; i < 200; ++i) {
    std::uint64_t token = draw_pending_token();
    EXPECT_LT(token, std::uint64_t{1} << 53);
    // One repeated value is no failure; the test fails only if all 200 draws equal the first.
    varied = varied || token != first;
  }
  EXPECT_TRUE(varied);
}

TEST(PendingFileName, IsTheLastComponentWithInvalidBytesReplaced) {
  struct Case {
    std::string path;
    std::string name;
  };
  // A sequence cut short becomes one U+FFFD. An encoded surrogate becomes three, because A0 may
  // not follow ED, so each byte is invalid alone. A trailing slash leaves no last component.
  const Case cases[] = {
      {"/home/ana/Contrato final.pdf", "Contrato final.pdf"},
      {"/home/ana/año/ñandú.txt", "ñandú.txt"},
      {"/tmp/bad\xFFname.txt", "bad\xEF\xBF\xBDname.txt"},
      {"/tmp/cut\xE2\x82", "cut\xEF\xBF\xBD"},             // truncated 3-byte sequence
      {"/tmp/\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // encoded surrogate
      {"/tmp/folder/", ""},
      {"/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pending_file_name(c.path), c.name) << c.path;
}

TEST(Pending, ANewBatchReplacesTheEarlierOneAndOnlyItsTokenTakesIt) {
  Pending pending;
  PickedFiles first = new_pending_token(pending, {"/a/one.pdf", "/a/two.png"});
  EXPECT_EQ(first.names, (std::vector<std::string>{"one.pdf", "two.png"}));
  PickedFiles second = new_pending_token(pending, {"/b/three.txt"});
  // With equal tokens the stale one would take the new batch, and the checks below would mean
  // nothing.
  ASSERT_NE(first.token, second.token);

  EXPECT_FALSE(pending.take(first.token).has_value());
  ASSERT_TRUE(pending.current().has_value()) << "a wrong token leaves the batch in place";
  std::optional<PendingFiles> taken = pending.take(second.token);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->paths, (std::vector<std::filesystem::path>{"/b/three.txt"}));
  EXPECT_FALSE(pending.current().has_value());
}

TEST(PendingFilesJson, HasTokenThenNamesAsANumberAndTexts) {
  // 2^53 - 1 is the largest token that can be drawn; it must appear digit for digit, not as a
  // floating-point number.
  PickedFiles picked{(std::uint64_t{1} << 53) - 1, {"a \"quoted\".pdf", "ñ.txt"}};
  std::string text = write_pending_files_json(picked);
  EXPECT_EQ(text, "{\"token\":9007199254740991,\"names\":[\"a \\\"quoted\\\".pdf\",\"ñ.txt\"]}");
  EXPECT_TRUE(nlohmann::json::parse(text)["token"].is_number_unsigned());
}

}  // namespace
}  // namespace pendrel::ports
