// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/warnings.h"
#include "core/safe/guard.h"


namespace ww {
namespace {

const std::string kSystem = "refuse system/sensitive path without --allow-system: ";
const std::string kAppData = "refuse AppData path without --allow-system: ";

TEST(GuardPath, Table) {
  const struct {
    const char* path;
    std::string message;  // empty: allowed
  } cases[] = {
      {"C:\\Windows", kSystem + "C:\\Windows"},
      {"C:\\Windows\\System32\\drivers\\etc\\hosts", kSystem + "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      // Case only matters for the message, which keeps the path as written.
      {"C:\\WINDOWS\\notepad.exe", kSystem + "C:\\WINDOWS\\notepad.exe"},
      {"c:\\windows\\notepad.exe", kSystem + "c:\\windows\\notepad.exe"},
      {"C:\\Program Files (x86)\\App\\a.dll", kSystem + "C:\\Program Files (x86)\\App\\a.dll"},
      {"C:\\Program Files\\App\\a.exe", kSystem + "C:\\Program Files\\App\\a.exe"},
      {"C:\\ProgramData\\x", kSystem + "C:\\ProgramData\\x"},
      {"C:\\Users\\Public\\Documents\\a.txt", kSystem + "C:\\Users\\Public\\Documents\\a.txt"},
      {"C:\\Users\\Default\\NTUSER.DAT", kSystem + "C:\\Users\\Default\\NTUSER.DAT"},
      // Roots come before the AppData marker.
      {"C:\\Users\\Default\\AppData\\Local\\a.txt", kSystem + "C:\\Users\\Default\\AppData\\Local\\a.txt"},
      {"C:\\Users\\someone\\AppData\\Local\\Temp\\a.txt",
       kAppData + "C:\\Users\\someone\\AppData\\Local\\Temp\\a.txt"},
      {"D:\\Backup\\APPDATA\\a.txt", kAppData + "D:\\Backup\\APPDATA\\a.txt"},
      // The message shows the cleaned path.
      {"c:/windows//x/../notepad.exe", kSystem + "c:\\windows\\notepad.exe"},
      {"C:\\Temp\\..\\Windows\\a.txt", kSystem + "C:\\Windows\\a.txt"},
      {"C:\\Windows\\", kSystem + "C:\\Windows"},
      // Non-ASCII capitals fold too: U+0130 lower-cases to an ASCII i.
      {"C:\\W\xC4\xB0NDOWS\\a", kSystem + "C:\\W\xC4\xB0NDOWS\\a"},
      {"D:\\x\\AppData\\a", kAppData + "D:\\x\\AppData\\a"},
      // Siblings that only start like a root.
      {"C:\\Windows.old\\a.txt", ""},
      {"C:\\WindowsApps\\a.txt", ""},
      {"C:\\ProgramDataBackup\\a.txt", ""},
      {"C:\\Users\\someone\\Documents\\a.txt", ""},
      {"C:\\Users\\Defaults\\a.txt", ""},
      // The marker needs a backslash after the name.
      {"D:\\data\\AppData", ""},
      // Every root is on drive C:.
      {"D:\\Windows\\a.txt", ""},
      {"D:\\Program Files\\a.exe", ""},
      {"\\\\?\\C:\\Windows\\a.txt", ""},
      {"Windows\\a.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Error e = GuardPath(c.path, false);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.ok(), c.message.empty());
    EXPECT_TRUE(GuardPath(c.path, true).ok());
  }
}

TEST(WarningsForCommonLimits, TwoFixedSentencesInAFreshListEachTime) {
  const std::vector<std::string> expected = {
      "File-level wiping cannot guarantee removal of old copies, snapshots, cloud copies, journal "
      "entries, backups, or prior versions.",
      "On SSD/NVMe media, logical overwrites may not map to the same physical NAND cells due to "
      "wear leveling.",
  };
  std::vector<std::string> first = WarningsForCommonLimits();
  EXPECT_EQ(first, expected);
  first.push_back("Block mode is experimental.");
  first[0] = "changed";
  EXPECT_EQ(WarningsForCommonLimits(), expected);
}

}  // namespace
}  // namespace ww
