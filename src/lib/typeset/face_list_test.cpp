#include "lib/typeset/face_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pendrel::typeset {
namespace {

TEST(FaceList, ReadsOneNameALineInOrder) {
  struct Case {
    const char* name;
    const char* list;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"comments and empty lines skipped", "# faces\n\nA.otf\n  # indented comment\nB.ttf\n", {"A.otf", "B.ttf"}},
      // The order is the font index: never sorted.
      {"order kept", "Z.otf\nA.otf\n", {"Z.otf", "A.otf"}},
      {"no final line end", "A.otf\nB.ttf", {"A.otf", "B.ttf"}},
      // A list saved on another system keeps its carriage returns; blanks around a name are
      // no part of it.
      {"blanks and carriage returns", " A.otf \r\n\tB.ttf\r\n \r\n", {"A.otf", "B.ttf"}},
      {"blanks inside a name kept", "My Face.otf\n", {"My Face.otf"}},
  };
  for (const Case& c : cases) EXPECT_EQ(face_files(c.list), c.want) << c.name;
}

}  // namespace
}  // namespace pendrel::typeset
