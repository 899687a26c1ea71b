// SPDX-License-Identifier: Apache-2.0
// The Linux program as the command-line tests see it. Builds other than
// Windows only.
#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include "core/safe/guard.h"
#include "support/cli_form.h"

namespace ww::testing {

const CliForm& ThisForm() {
  static const CliForm form{
      "Linux",
      "linux",
      "/",
      "direct",
      [](const std::string& abs) { return "lstat " + abs + ": No such file or directory"; },
      "Not a directory",
      [] { return std::string("/opt"); },
      "/opt",
      // Bytes: they arrive as given, even where they are not UTF-8.
      {"a b", "\"", "a\\", "\\\\server\\share\\", "\t", "x \\\" y\\",
       "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "-", "$PATH", "\xff\xfe", "line\nbreak"},
      [](const std::string& dir) { return GuardLinuxPath(dir + "/x", false).ok(); },
      // The report is the user's alone to read.
      [](const std::string& path) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      },
      {"\"platform\": \"linux\",", "\"block_mode\": false,", "\"bytes_written\": 3000,",
       "\"original_size\": 3000,"},
      {},
      [](const TempDir& dir) {
        dir.Write("a.txt", "hello");
        ASSERT_EQ(chmod(dir.Join("a.txt").c_str(), 0640), 0);
      },
      [](const TempDir& dir) {
        dir.MakeDir("sub");
        EXPECT_EQ(chmod(dir.Join("sub").c_str(), 0750), 0);
        EXPECT_EQ(symlink("a.txt", dir.Join("link").c_str()), 0);
        EXPECT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
        dir.MakeDir("home/.config");
        dir.Write("home/.config/x.txt", "x");
        return std::vector<RefusedTarget>{
            {dir.Join("sub"), "inspect failed: target is not a regular file: drwxr-x---\n"},
            // Never opened: an open would wait for a writer.
            {dir.Join("fifo"), "inspect failed: target is not a regular file: prw-------\n"},
            {dir.Join("link"), "inspect failed: refuse to operate on symlink/reparse point\n"},
            {dir.Join("home/.config/x.txt"),
             "inspect failed: refuse application data path without --allow-system: " +
                 dir.Join("home/.config/x.txt") + "\n"},
        };
      },
      "home/.config",
  };
  return form;
}

}  // namespace ww::testing

#endif  // _WIN32
