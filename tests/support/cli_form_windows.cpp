// SPDX-License-Identifier: Apache-2.0
// wipewright.exe as the command-line tests see it. Windows builds only.
#ifdef _WIN32

#include <windows.h>

#include "core/os/os.h"
#include "support/cli_form.h"
#include "support/cli_output.h"
#include "support/real_windows.h"

namespace ww::testing {

const CliForm& ThisForm() {
  static const CliForm form{
      "Windows",
      "windows",
      "\\",
      "cached",
      [](const std::string& abs) {
        return "CreateFile " + abs + ": " + os::SystemMessage(ERROR_FILE_NOT_FOUND);
      },
      os::SystemMessage(ERROR_DIRECTORY),
      &WindowsFolder,
      "the Windows folder",
      // Through the Windows command line and the UTF-16 to UTF-8 conversion.
      {"a b", "\"", "\"\"", "a\\", "a\\\\", "a\\\"b", "\\\\server\\share\\", "\t", "x \\\" y\\",
       "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "-", "%PATH%"},
      [](const std::string&) { return true; },
      nullptr,
      {"\"extent_count\": 0,"},
      {"\"volume_or_device\""},
      [](const TempDir& dir) {
        // The folder must be one the guard accepts (not under an AppData folder).
        ASSERT_EQ(dir.path().find("\\AppData\\"), std::string::npos) << dir.path();
        ASSERT_EQ(dir.path().compare(1, 2, ":\\"), 0) << dir.path();
        dir.Write("a.txt", "hello");
      },
      [](const TempDir& dir) {
        dir.MakeDir("sub");
        dir.MakeDir("AppData");
        dir.Write("AppData\\x.txt", "x");
        return std::vector<RefusedTarget>{
            {dir.Join("sub"), "inspect failed: target is not a regular file: drwxrwxrwx\n"},
            {dir.Join("AppData\\x.txt"), "inspect failed: refuse AppData path without "
                                          "--allow-system: " + dir.Join("AppData\\x.txt") + "\n"},
        };
      },
      "AppData",
  };
  return form;
}

}  // namespace ww::testing

#endif  // _WIN32
