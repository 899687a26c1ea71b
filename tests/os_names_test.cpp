// SPDX-License-Identifier: Apache-2.0
// The DOS path of a file's NT object name, for when the final-path query
// cannot answer: exact mappings only, never a guess.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/os/os.h"

namespace ww::os {
namespace {

TEST(DosPathFromNtName, Table) {
  const std::vector<std::pair<char, std::string>> drives = {
      {'C', "\\Device\\HarddiskVolume1"},
      {'D', "\\Device\\HarddiskVolume10"},
      {'E', "\\Device\\HarddiskVolume1\\Nested"},  // a longer device name wins
      {'F', "\\Device\\HarddiskVolume1"},          // the same device again: C comes first
      {'S', "\\??\\C:\\subst"},                     // a substituted drive names no device
      {'T', "\\Device\\Trailing\\"},               // no separator at the end of a device
  };
  const struct {
    const char* nt;
    const char* dos;  // empty: no answer
  } cases[] = {
      // Wine's names are in the DOS device directory already.
      {"\\??\\Z:\\tmp\\a b\\file.txt", "\\\\?\\Z:\\tmp\\a b\\file.txt"},
      {"\\??\\z:", "\\\\?\\z:\\"},
      {"\\GLOBAL??\\C:\\x", "\\\\?\\C:\\x"},
      {"\\??\\UNC\\host\\share\\x", "\\\\?\\UNC\\host\\share\\x"},
      {"\\??\\Volume{0b1d}\\x", ""},
      {"\\??\\C:x", ""},
      {"\\??\\UNC\\", ""},
      // Windows: the volume's device, mapped to the drive that names it.
      {"\\Device\\HarddiskVolume1\\Windows\\win.ini", "\\\\?\\C:\\Windows\\win.ini"},
      {"\\device\\harddiskvolume1\\a", "\\\\?\\C:\\a"},
      {"\\Device\\HarddiskVolume1", "\\\\?\\C:\\"},
      {"\\Device\\HarddiskVolume10\\a", "\\\\?\\D:\\a"},
      {"\\Device\\HarddiskVolume1\\Nested\\a", "\\\\?\\E:\\a"},
      {"\\Device\\HarddiskVolume1\\Nestedx\\a", "\\\\?\\C:\\Nestedx\\a"},
      {"\\Device\\HarddiskVolume2\\a", ""},
      {"\\Device\\HarddiskVolume\\a", ""},
      {"\\Device\\Trailing\\a", ""},
      {"\\Device\\Mup\\host\\share\\a", "\\\\?\\UNC\\host\\share\\a"},
      {"\\Device\\Mup\\;LanmanRedirector\\;Z:1\\host\\share", ""},
      {"\\Device\\Mup\\", ""},
      {"", ""},
      {"C:\\a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nt);
    std::string out = "stale";
    EXPECT_EQ(DosPathFromNtName(c.nt, drives, &out), *c.dos != '\0');
    EXPECT_EQ(out, c.dos);
  }
}

}  // namespace
}  // namespace ww::os
