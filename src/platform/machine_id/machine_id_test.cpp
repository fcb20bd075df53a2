/*
 * Checks the derivation on literal texts and the search through files in a temporary directory,
 * comparing derived ids with each other and not with a fixed expected value.
 */
#include "platform/machine_id/machine_id.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pendrel::platform {
namespace {

TEST(MachineId, IsSixtyFourLowerCaseHexDigits) {
  auto id = derive_machine_id("4c4c4544004a4b10804bb4c04f374d32");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 64u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  // One changed last character must give another id.
  EXPECT_NE(*id, *derive_machine_id("4c4c4544004a4b10804bb4c04f374d33"));
}

TEST(MachineId, CaseAndSurroundingBlanksDoNotChangeTheId) {
  auto id = derive_machine_id("4C4C4544-004A-4B10-804B-B4C04F374D32");
  EXPECT_EQ(id, derive_machine_id("  4c4c4544-004a-4b10-804b-b4c04f374d32\n"));
  EXPECT_EQ(id, derive_machine_id("\t4C4c4544-004A-4b10-804B-B4C04F374D32 "));
}

TEST(MachineId, PlaceholderValuesGiveNoId) {
  for (const char* raw : {"", "   ", " UNINITIALIZED \n", "uninitialized", "00000000-0000-0000-0000-000000000000",
                          "00000000000000000000000000000000", "----"}) {
    EXPECT_FALSE(derive_machine_id(raw)) << '"' << raw << '"';
  }
  // A single digit other than zero is enough.
  EXPECT_TRUE(derive_machine_id("00000000-0000-0000-0000-000000000001"));
}

TEST(MachineId, FallsBackToTheNextFileWhenTheFirstIsMissingOrEmpty) {
  testing::TempDir dir;
  // The empty file opens without error, so it is skipped for its content, unlike the missing one.
  testing::write_file(dir / "empty", "");
  testing::write_file(dir / "dbus", "0123456789abcdef0123456789abcdef\n");
  auto expected = derive_machine_id("0123456789abcdef0123456789abcdef");
  // The newline at the end of "dbus" is stripped, so both ids match.
  EXPECT_EQ(machine_id_from_files({dir / "missing", dir / "empty", dir / "dbus"}), expected);
  EXPECT_FALSE(machine_id_from_files({dir / "missing", dir / "empty"}));
}

}  // namespace
}  // namespace pendrel::platform
