// SPDX-License-Identifier: Apache-2.0
// Rename through neutral names and delete, through the seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/safe/binding.h"
#include "core/wipe/units.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;
using testing::SysError;

const std::string kDir = "C:\\data";
const std::string kPath = kDir + "\\Quarterly Report.docx";

// The clock reads 5000, 5007, 5014, ... so each name shows its own reading.
std::string Neutral(int attempt) {
  return kDir + "\\.wipewright-erased-" + std::to_string(5000 + 7 * attempt) + "-" +
         std::to_string(attempt);
}
std::string RenameLine(const std::string& from, const std::string& to) {
  return "Rename " + from + " -> " + to;
}

// Every rename and deletion asked for, failed ones included, then the fake's answer.
std::vector<std::string> g_asked;
os::Ops g_below;
Error RecordRename(os::Handle h, const std::string& from, const std::string& to) {
  g_asked.push_back(RenameLine(from, to));
  return g_below.RenameOpen(h, from, to);
}
Error RecordDelete(os::Handle h, const std::string& path, bool posix) {
  g_asked.push_back("Delete " + path + (posix ? " posix" : ""));
  return g_below.DeleteOpen(h, path, posix);
}

struct Case {
  const char* name;
  std::vector<int> failingRenames;  // 1-based calls
  bool posixSupported;
  std::uint32_t deleteError;         // every deletion fails with this, 0: none
  std::vector<std::string> asked;
  std::vector<std::string> left;     // names in the folder afterwards
  std::string error;                 // empty: success
};

TEST(RenameAndDelete, AttemptSequences) {
  const std::string denied = SysError(os::kErrAccessDenied).message();
  const Case cases[] = {
      {"all renames succeed, the name goes at once",
       {},
       true,
       0,
       {RenameLine(kPath, Neutral(0)), RenameLine(Neutral(0), Neutral(1)),
        RenameLine(Neutral(1), Neutral(2)), "Delete " + Neutral(2) + " posix"},
       {},
       ""},
      {"first rename fails: no further attempts",
       {1},
       true,
       0,
       {RenameLine(kPath, Neutral(0)), "Delete " + kPath + " posix"},
       {},
       ""},
      {"second fails, third succeeds",
       {2},
       true,
       0,
       {RenameLine(kPath, Neutral(0)), RenameLine(Neutral(0), Neutral(1)),
        RenameLine(Neutral(0), Neutral(2)), "Delete " + Neutral(2) + " posix"},
       {},
       ""},
      {"second and third fail",
       {2, 3},
       true,
       0,
       {RenameLine(kPath, Neutral(0)), RenameLine(Neutral(0), Neutral(1)),
        RenameLine(Neutral(0), Neutral(2)), "Delete " + Neutral(0) + " posix"},
       {},
       ""},
      {"no POSIX deletion (Wine, FAT): deleted when the handle closes",
       {},
       false,
       0,
       {RenameLine(kPath, Neutral(0)), RenameLine(Neutral(0), Neutral(1)),
        RenameLine(Neutral(1), Neutral(2)), "Delete " + Neutral(2) + " posix",
        "Delete " + Neutral(2)},
       {},
       ""},
      {"deletion refused after three renames: no second try",
       {},
       true,
       os::kErrAccessDenied,
       {RenameLine(kPath, Neutral(0)), RenameLine(Neutral(0), Neutral(1)),
        RenameLine(Neutral(1), Neutral(2)), "Delete " + Neutral(2) + " posix"},
       {".wipewright-erased-5014-2"},
       "remove " + Neutral(2) + ": " + denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.AddFile(kPath, "overwritten");
    fs.SetClock({5000, 3600}, 7);
    // Neutral names are full paths in the file's folder, not in the working one.
    fs.SetCwd("C:\\elsewhere");
    fs.SetPosixDelete(c.posixSupported);
    for (int nth : c.failingRenames) fs.Fail(Op::RenameOpen, nth, SysError(os::kErrAccessDenied));
    if (c.deleteError) fs.Fail(Op::DeleteOpen, 0, SysError(c.deleteError));
    g_asked.clear();
    g_below = os::Sys();
    os::OpsOverride o;
    o->RenameOpen = &RecordRename;
    o->DeleteOpen = &RecordDelete;

    Error e = RenameAndDelete(fs.Target(kPath));

    EXPECT_EQ(g_asked, c.asked);
    EXPECT_EQ(fs.Names(kDir), c.left);
    if (c.error.empty()) {
      EXPECT_TRUE(e.ok()) << e.message();
    } else {
      EXPECT_EQ(e.message(), c.error);
      EXPECT_EQ(fs.Contents(kDir + "\\" + c.left[0]), "overwritten");
    }
    // One handle for everything, opened without following a link.
    EXPECT_EQ(fs.LogOf("OpenForDelete "),
              std::vector<std::string>{"OpenForDelete " + kPath + " nofollow"});
    EXPECT_EQ(fs.OpenHandles(), 0);
    EXPECT_EQ(fs.BadCloses(), 0);
  }
}

TEST(RenameAndDelete, LockedFileKeepsItsNameAndReportsTheRemoval) {
  FakeOs fs;
  fs.AddFile(kPath, "overwritten");
  fs.Lock(kPath);
  Error e = RenameAndDelete(fs.Target(kPath));
  EXPECT_EQ(e.message(),
            "remove " + kPath + ": " + SysError(os::kErrSharingViolation).message());
  EXPECT_EQ(fs.Calls(Op::RenameOpen), 0);
  EXPECT_EQ(fs.Names(kDir), std::vector<std::string>{"Quarterly Report.docx"});
}

// The folder swapped for a junction into a protected folder that holds a file
// of the same name: before the handle is opened, and after the first rename.
TEST(RenameAndDelete, SwappedFolderNeverReachesAnotherFile) {
  const std::string victim = "C:\\Windows\\sys\\Quarterly Report.docx";
  for (int renameCall : {0, 2}) {
    SCOPED_TRACE(renameCall);
    FakeOs fs;
    fs.SetClock({5000, 3600}, 7);
    fs.AddFile(kPath, "overwritten");
    fs.AddFile(victim, "system data");
    const CheckedTarget target = fs.Target(kPath);
    auto swap = [&fs] {
      fs.Move(kDir, "C:\\moved");
      fs.AddJunction(kDir, "C:\\Windows\\sys");
    };
    if (renameCall == 0) {
      swap();
    } else {
      fs.OnCall(Op::RenameOpen, renameCall, swap);
    }

    Error e = RenameAndDelete(target);

    EXPECT_EQ(fs.Contents(victim), "system data");
    EXPECT_EQ(fs.Names("C:\\Windows\\sys"), std::vector<std::string>{"Quarterly Report.docx"});
    if (renameCall == 0) {
      EXPECT_EQ(e.message(), "target changed after it was checked: " + kPath);
      EXPECT_EQ(fs.Contents("C:\\moved\\Quarterly Report.docx"), "overwritten");
    } else {
      // The handle kept the checked file: it went on being renamed and was deleted.
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(fs.Names("C:\\moved"), std::vector<std::string>{});
    }
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace ww
