// SPDX-License-Identifier: Apache-2.0
// Binding a checked target to its file: the drive form of final paths, the
// guard applied to where a file really is, and the identity that later opens
// must prove.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/safe/binding.h"
#include "core/safe/guard.h"
#include "core/safe/status.h"
#include "core/safe/target.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;
using testing::SysError;

const std::string kSystem = "refuse system/sensitive path without --allow-system: ";
const std::string kAppData = "refuse AppData path without --allow-system: ";

TEST(DriveForm, Table) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"\\\\?\\C:\\Windows\\a.txt", "C:\\Windows\\a.txt"},
      {"\\\\?\\c:\\", "c:\\"},
      {"\\\\?\\UNC\\host\\C$\\Windows\\a.txt", "C:\\Windows\\a.txt"},
      {"\\\\?\\unc\\host\\d$", "d:\\"},
      {"\\\\?\\UNC\\host\\share\\a.txt", "\\\\host\\share\\a.txt"},
      {"\\\\host\\C$\\ProgramData\\x", "C:\\ProgramData\\x"},
      {"//host/c$/Windows", "c:/Windows"},
      {"\\\\host\\C$x\\a", "\\\\host\\C$x\\a"},  // not an administrative share
      {"\\\\host\\share\\a", "\\\\host\\share\\a"},
      {"\\\\?\\Volume{1234}\\a", "\\\\?\\Volume{1234}\\a"},  // no drive letter to give
      {"C:\\plain", "C:\\plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveForm(c.in), c.want) << c.in;
}

TEST(GuardPathAgainst, RootsInEveryForm) {
  const std::vector<std::string> roots = {"D:\\Windows", "w:\\", "E:\\Program Files\\"};
  const struct {
    const char* path;
    std::string message;
  } cases[] = {
      {"d:\\windows\\system32\\x.dll", kSystem + "d:\\windows\\system32\\x.dll"},
      {"D:\\Windows.old\\x", ""},
      // A drive letter mapped onto a protected folder: its whole drive.
      {"W:\\win.ini", kSystem + "W:\\win.ini"},
      {"W:\\", kSystem + "W:\\"},
      {"E:\\Program Files\\App\\a.exe", kSystem + "E:\\Program Files\\App\\a.exe"},
      {"E:\\Program Files (x86)\\a", ""},
      {"E:\\Users\\me\\AppData\\a", kAppData + "E:\\Users\\me\\AppData\\a"},
      {"C:\\Windows\\a", ""},  // only the roots given count
  };
  for (const auto& c : cases) EXPECT_EQ(GuardPathAgainst(c.path, roots).message(), c.message) << c.path;
}

// The spellings of one protected file that the text of a path does not give
// away, through BindTarget: each is refused with where the file really is.
TEST(BindTarget, EverySpellingOfAProtectedFileIsRefused) {
  struct Case {
    const char* name;
    std::string path;
    std::string message;
    void (*arrange)(FakeOs&);
  };
  const std::string victim = "C:\\Windows\\Temp\\victim.txt";
  const Case cases[] = {
      {"junction in a parent folder", "C:\\data\\j\\victim.txt", kSystem + victim,
       [](FakeOs& fs) { fs.AddJunction("C:\\data\\j", "C:\\Windows\\Temp"); }},
      {"drive letter mapped onto C:", "S:\\Windows\\Temp\\victim.txt", kSystem + victim,
       [](FakeOs& fs) { fs.AddJunction("S:", "C:"); }},
      {"8.3 short name", "C:\\WINDOW~1\\Temp\\victim.txt", kSystem + victim,
       [](FakeOs& fs) { fs.AddJunction("C:\\WINDOW~1", "C:\\Windows"); }},
      {"administrative share", "\\\\host\\share\\victim.txt", kSystem + "c:\\Windows\\Temp\\victim.txt",
       [](FakeOs& fs) {
         fs.AddFile("\\\\host\\share\\victim.txt", "x");
         fs.SetFinalPath("\\\\host\\share\\victim.txt", "UNC\\host\\c$\\Windows\\Temp\\victim.txt");
       }},
      // Wine names C:\Windows after a drive letter mapped onto it: the root
      // resolves to that drive as well, and so does the file.
      {"a protected folder that resolves to a drive of its own", "W:\\Temp\\victim.txt",
       kSystem + "W:\\Temp\\victim.txt",
       [](FakeOs& fs) {
         fs.AddDir("C:\\Windows");
         fs.SetFinalPath("C:\\Windows", "W:\\");
         fs.AddFile("W:\\Temp\\victim.txt", "x");
       }},
      {"Windows on another drive: its program folders", "D:\\Program Files\\App\\a.exe",
       kSystem + "D:\\Program Files\\App\\a.exe",
       [](FakeOs& fs) {
         fs.SetSystemFolders("D:\\Windows", {});
         fs.AddFile("D:\\Program Files\\App\\a.exe", "x");
       }},
      {"a known folder the system moved", "E:\\Shared\\ProgramData\\x.db",
       kSystem + "E:\\Shared\\ProgramData\\x.db",
       [](FakeOs& fs) {
         fs.SetSystemFolders("C:\\Windows", {"E:\\Shared\\ProgramData"});
         fs.AddFile("E:\\Shared\\ProgramData\\x.db", "x");
       }},
      {"AppData behind a junction", "C:\\data\\cfg\\x.json",
       kAppData + "C:\\Users\\me\\AppData\\Roaming\\x.json",
       [](FakeOs& fs) {
         fs.AddFile("C:\\Users\\me\\AppData\\Roaming\\x.json", "x");
         fs.AddJunction("C:\\data\\cfg", "C:\\Users\\me\\AppData\\Roaming");
       }},
      {"final path cannot be had", "C:\\data\\odd.txt",
       "cannot determine where the target is: C:\\data\\odd.txt",
       [](FakeOs& fs) {
         fs.AddFile("C:\\data\\odd.txt", "x");
         fs.SetFinalPath("C:\\data\\odd.txt", "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.AddFile(victim, "system data");
    c.arrange(fs);
    std::string abs;
    FileStatus st;
    ASSERT_TRUE(NormalizeTarget(c.path, &abs, &st).ok());
    // The text of the path gives nothing away.
    ASSERT_TRUE(GuardPath(abs, false).ok());
    CheckedTarget t;
    t.AbsPath = "stale";
    EXPECT_EQ(BindTarget(abs, st, false, &t).message(), c.message);
    EXPECT_EQ(t.AbsPath, "");
    // --allow-system turns the whole guard off.
    EXPECT_TRUE(BindTarget(abs, st, true, &t).ok());
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

TEST(BindTarget, RecordsTheIdentityAndHowToOpenTheData) {
  FakeOs fs;
  fs.AddFile("C:\\data\\a.bin", "data");
  os::EntryStatus dedup;
  dedup.Attributes = os::kAttrReparsePoint;
  dedup.ReparseTag = os::kReparseTagDedup;
  fs.AddSpecial("C:\\data\\dedup.bin", dedup, dedup);

  CheckedTarget t;
  ASSERT_TRUE(BindTarget("C:\\data\\a.bin", FileStatus{4, 0666}, false, &t).ok());
  EXPECT_TRUE(os::SameFile(t.Identity, fs.IdentityOf("C:\\data\\a.bin")));
  EXPECT_EQ(t.Identity.Links, 1u);
  EXPECT_EQ(t.RealPath, "C:\\data\\a.bin");
  EXPECT_EQ(t.DataFlags, os::kOpenNoFollow);
  EXPECT_EQ(t.Status.Size, 4);
  // The entry is opened as itself, never followed.
  EXPECT_EQ(fs.LogOf("OpenEntry C:\\data"), std::vector<std::string>{"OpenEntry C:\\data\\a.bin"});

  // A de-duplicated file's data is served by its filter: its opens follow it.
  ASSERT_TRUE(BindTarget("C:\\data\\dedup.bin", FileStatus{}, false, &t).ok());
  EXPECT_EQ(t.DataFlags, 0u);
}

TEST(BindTarget, AnEntryThatChangedSinceTheChecksIsRefused) {
  FakeOs fs;
  os::EntryStatus link;
  link.Attributes = os::kAttrReparsePoint;
  link.ReparseTag = os::kReparseTagSymlink;
  fs.AddSpecial("C:\\data\\a.bin", link, os::EntryStatus{});
  fs.AddDir("C:\\data\\d");
  CheckedTarget t;
  for (const char* path : {"C:\\data\\a.bin", "C:\\data\\d"}) {
    EXPECT_EQ(BindTarget(path, FileStatus{}, true, &t).message(),
              std::string("target changed after it was checked: ") + path);
  }
  EXPECT_EQ(fs.OpenHandles(), 0);
}

TEST(BindTarget, SystemErrorsAreWorded) {
  const Error denied = SysError(os::kErrAccessDenied);
  const struct {
    Op op;
    std::string message;
  } cases[] = {
      {Op::OpenEntry, "open C:\\data\\a.bin: " + denied.message()},
      {Op::Identify,
       "cannot determine the identity of the target: C:\\data\\a.bin: " + denied.message()},
      {Op::FinalPath, "cannot determine where the target is: C:\\data\\a.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::OpName(c.op));
    FakeOs fs;
    fs.AddFile("C:\\data\\a.bin", "data");
    fs.Fail(c.op, 1, denied);
    CheckedTarget t;
    EXPECT_EQ(BindTarget("C:\\data\\a.bin", FileStatus{}, false, &t).message(), c.message);
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

TEST(OpenChecked, ProvesTheSameFileForEveryAccess) {
  for (TargetAccess access :
       {TargetAccess::Read, TargetAccess::ReadWrite, TargetAccess::Extents, TargetAccess::Delete}) {
    SCOPED_TRACE(static_cast<int>(access));
    FakeOs fs;
    fs.AddFile("C:\\data\\a.bin", "checked");
    const CheckedTarget t = fs.Target("C:\\data\\a.bin");
    os::UniqueHandle h;
    ASSERT_TRUE(OpenChecked(t, access, "open", &h).ok());
    h.reset();
    // Replaced by another file of the same name: refused, handle closed.
    fs.AddFile("C:\\data\\a.bin", "another");
    EXPECT_EQ(OpenChecked(t, access, "open", &h).message(),
              "target changed after it was checked: C:\\data\\a.bin");
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(fs.OpenHandles(), 0);
    // The open's own failure is worded with the operation, or left as it is.
    fs.Lock("C:\\data\\a.bin");
    const std::string sharing = SysError(os::kErrSharingViolation).message();
    EXPECT_EQ(OpenChecked(t, access, "open", &h).message(), "open C:\\data\\a.bin: " + sharing);
    EXPECT_EQ(OpenChecked(t, access, "", &h).message(), sharing);
  }
}

}  // namespace
}  // namespace ww
