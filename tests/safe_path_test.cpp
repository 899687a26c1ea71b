// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "core/safe/path.h"


namespace ww {
namespace {

struct CleanCase {
  const char* path;
  const char* volume;
  const char* clean;
};

// Every kind of volume name, then the cleaning of what follows it.
const CleanCase kCleanCases[] = {
    // Drives.
    {"C:\\a\\b", "C:", "C:\\a\\b"},
    {"c:/a//b/./c/../d/", "c:", "c:\\a\\b\\d"},
    {"C:", "C:", "C:."},
    {"C:\\", "C:", "C:\\"},
    {"C:\\..\\..\\x", "C:", "C:\\x"},
    {"C:a\\..\\..\\b", "C:", "C:..\\b"},
    {"a:b", "a:", "a:b"},
    // No volume: relative and rooted.
    {"", "", "."},
    {".", "", "."},
    {"a/b/../../..", "", ".."},
    {"..\\..\\a\\.\\b\\..", "", "..\\..\\a"},
    {"a\\..\\..\\b", "", "..\\b"},
    {"dir\\file.txt\\", "", "dir\\file.txt"},
    {"\\a\\..\\..", "", "\\"},
    {"/", "", "\\"},
    // UNC.
    {"\\\\host\\share\\x\\..\\y", "\\\\host\\share", "\\\\host\\share\\y"},
    {"//host/share/", "\\\\host\\share", "\\\\host\\share\\"},
    {"\\\\host\\share", "\\\\host\\share", "\\\\host\\share"},
    {"\\\\host\\share\\..\\..", "\\\\host\\share", "\\\\host\\share\\"},
    {"\\\\host", "\\\\host", "\\\\host"},
    {"\\\\.x\\a\\b", "\\\\.x\\a", "\\\\.x\\a\\b"},
    // Device and root-local-device forms.
    {"\\\\?\\C:\\x\\..\\y", "\\\\?\\C:", "\\\\?\\C:\\y"},
    {"//?/c:/x", "\\\\?\\c:", "\\\\?\\c:\\x"},
    {"\\\\.\\C:", "\\\\.\\C:", "\\\\.\\C:"},
    {"\\\\.\\C:\\", "\\\\.\\C:", "\\\\.\\C:\\"},
    {"\\\\.\\pipe\\name", "\\\\.\\pipe", "\\\\.\\pipe\\name"},
    {"\\??\\C:\\a\\.\\b", "\\??\\C:", "\\??\\C:\\a\\b"},
    {"\\\\.", "\\\\.", "\\\\."},
    {"\\\\?", "\\\\?", "\\\\?"},
    {"\\\\.\\", "\\\\.\\", "\\\\.\\"},
    {"\\\\.\\UNC\\host\\share\\a\\..\\b", "\\\\.\\UNC\\host\\share", "\\\\.\\UNC\\host\\share\\b"},
    {"//./unc/host/share/a", "\\\\.\\unc\\host\\share", "\\\\.\\unc\\host\\share\\a"},
    {"\\\\.\\UNC\\host", "\\\\.\\UNC\\host", "\\\\.\\UNC\\host"},
    {"\\\\.\\UNC", "\\\\.\\UNC", "\\\\.\\UNC"},
    // "UNC" only counts as a whole element.
    {"\\\\.\\UNCX\\a\\b", "\\\\.\\UNCX", "\\\\.\\UNCX\\a\\b"},
    // Non-ASCII elements pass through byte for byte.
    {"C:\\Dat\xC3\xA9n\\..\\\xE6\x97\xA5\\a", "C:", "C:\\\xE6\x97\xA5\\a"},
};

TEST(CleanPath, VolumeNameAndCleaningTable) {
  for (const CleanCase& c : kCleanCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VolumeName(c.path), c.volume);
    EXPECT_EQ(CleanPath(c.path), c.clean);
  }
}

TEST(CleanPath, CleaningACleanPathChangesNothing) {
  for (const CleanCase& c : kCleanCases) {
    SCOPED_TRACE(c.path);
    const std::string once = CleanPath(c.path);
    EXPECT_EQ(CleanPath(once), once);
  }
}

TEST(PathParts, DirPartTable) {
  const struct {
    const char* path;
    const char* dir;
  } cases[] = {
      {"C:\\dir\\a.txt", "C:\\dir"},
      {"C:\\a.txt", "C:\\"},
      {"C:/x//y/a.txt", "C:\\x\\y"},
      {"a.txt", "."},
      {"sub\\a.txt", "sub"},
      {"\\\\host\\share\\a.txt", "\\\\host\\share\\"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\?\\C:\\dir\\a.txt", "\\\\?\\C:\\dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirPart(c.path), c.dir);
  }
}

TEST(PathParts, JoinPathTable) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\dir", ".wipewright-erased-1-0", "C:\\dir\\.wipewright-erased-1-0"},
      {"C:\\", "a.txt", "C:\\a.txt"},
      {"C:\\dir\\", "\\a.txt", "C:\\dir\\a.txt"},
      {"C:", "a.txt", "C:a.txt"},
      {"C:\\dir", "..\\x", "C:\\x"},
      {"\\\\host\\share", "a", "\\\\host\\share\\a"},
      // An empty first element must not turn a relative name into a rooted one.
      {"", "a/b", "a\\b"},
      {"C:/d/", "", "C:\\d"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    EXPECT_EQ(JoinPath(c.dir, c.name), c.joined);
  }
}

// Below a folder, as the walk of a folder run on Windows decides where an
// entry really is: volume first, then element by element by Windows' case
// rules, never by the text's prefix alone.
TEST(WindowsPathBelow, ElementByElementOnTheSameVolume) {
  const struct {
    const char* path;
    const char* folder;
    bool below;
  } cases[] = {
      {"C:\\t\\x", "C:\\t", true},
      {"C:\\t\\sub\\deeper\\x", "C:\\t", true},
      {"C:\\x", "C:\\", true},
      // A separator ends the folder's name: a longer name is another folder.
      {"C:\\t2", "C:\\t", false},
      {"C:\\t2\\x", "C:\\t", false},
      {"C:\\t.x\\y", "C:\\t", false},
      // The folder itself, and what lies above it or beside it.
      {"C:\\t", "C:\\t", false},
      {"C:\\", "C:\\t", false},
      {"C:\\u\\x", "C:\\t", false},
      {"C:\\t", "C:\\t\\x", false},
      // Another volume with the same folders.
      {"D:\\t\\x", "C:\\t", false},
      {"\\\\host\\share\\t\\x", "C:\\t", false},
      {"\\\\host\\share\\t\\x", "\\\\host\\share\\t", true},
      {"\\\\host\\other\\t\\x", "\\\\host\\share\\t", false},
      {"\\\\HOST\\Share\\t\\x", "\\\\host\\share\\t", true},
      // Windows' case rules: letters of any script, upper-cased one by one.
      {"c:\\T\\x", "C:\\t", true},
      {"Z:\\TMP\\\xC3\x84RGER\\x", "z:\\tmp\\\xC3\xA4rger", true},
      {"Z:\\\xCE\xA3\xCE\xB1\\x", "Z:\\\xCF\x83\xCE\x91", true},
      // The Kelvin sign is no K to Windows, though it lower-cases to k.
      {"C:\\\xE2\x84\xAA\\x", "C:\\k", false},
      // Beyond the Basic Multilingual Plane names compare as they are.
      {"C:\\\xF0\x90\x90\x80\\x", "C:\\\xF0\x90\x90\xA8", false},
      // Bytes that are no UTF-8 compare as bytes.
      {"C:\\a\xFF\\x", "C:\\a\xFF", true},
      {"C:\\a\xFF\\x", "C:\\a\xFE", false},
      // Either separator; what is not a cleaned absolute path is below nothing.
      {"C:/t/x", "C:\\t", true},
      {"C:\\t\\..\\u\\x", "C:\\t", false},
      {"C:\\t\\.\\x", "C:\\t", false},
      {"t\\x", "t", false},
      {"C:t\\x", "C:t", false},
      {"", "C:\\t", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " below " + c.folder);
    EXPECT_EQ(WindowsPathBelow(c.path, c.folder), c.below);
  }
}

// An entry of a folder where it really is: one name below the folder, and
// that name its own, so a link leads nowhere, not even elsewhere inside.
TEST(WindowsPathBelow, AnEntryIsItsOwnNameInItsFolder) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
    bool entry;
  } cases[] = {
      {"C:\\t\\a.txt", "C:\\t", "a.txt", true},
      {"C:\\T\\A.TXT", "c:\\t", "a.txt", true},
      {"C:\\x", "C:\\", "x", true},
      // Another name in the same folder, a deeper one, the folder itself.
      {"C:\\t\\b.txt", "C:\\t", "a.txt", false},
      {"C:\\t\\sub\\a.txt", "C:\\t", "a.txt", false},
      {"C:\\t", "C:\\t", "t", false},
      // Elsewhere by the same name.
      {"C:\\u\\a.txt", "C:\\t", "a.txt", false},
      {"C:\\t2\\a.txt", "C:\\t", "a.txt", false},
      {"D:\\t\\a.txt", "C:\\t", "a.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder + " as " + c.name);
    EXPECT_EQ(WindowsPathIsEntry(c.path, c.folder, c.name), c.entry);
  }
}

}  // namespace
}  // namespace ww
