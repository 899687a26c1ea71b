// Rename through neutral names and delete, through the seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wipe/wipe.h"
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

// Every rename and removal asked for, failed ones included, then the fake's answer.
std::vector<std::string> g_asked;
os::Ops g_below;
Error RecordRename(const std::string& from, const std::string& to) {
  g_asked.push_back(RenameLine(from, to));
  return g_below.Rename(from, to);
}
Error RecordRemove(const std::string& path) {
  g_asked.push_back("Remove " + path);
  return g_below.Remove(path);
}

struct Case {
  const char* name;
  std::vector<int> failingRenames;  // 1-based calls
  bool removeFails;
  std::vector<std::string> renames;  // then the removal
  std::string removedAs;
  std::vector<std::string> left;  // names in the folder afterwards
};

TEST(RenameAndDelete, AttemptSequences) {
  const Case cases[] = {
      {"all renames succeed",
       {},
       false,
       {RenameLine(kPath, Neutral(0)), RenameLine(Neutral(0), Neutral(1)),
        RenameLine(Neutral(1), Neutral(2))},
       Neutral(2),
       {}},
      {"first rename fails: no further attempts",
       {1},
       false,
       {RenameLine(kPath, Neutral(0))},
       kPath,
       {}},
      {"second fails, third succeeds",
       {2},
       false,
       {RenameLine(kPath, Neutral(0)), RenameLine(Neutral(0), Neutral(1)),
        RenameLine(Neutral(0), Neutral(2))},
       Neutral(2),
       {}},
      {"second and third fail",
       {2, 3},
       false,
       {RenameLine(kPath, Neutral(0)), RenameLine(Neutral(0), Neutral(1)),
        RenameLine(Neutral(0), Neutral(2))},
       Neutral(0),
       {}},
      {"removal fails after three renames",
       {},
       true,
       {RenameLine(kPath, Neutral(0)), RenameLine(Neutral(0), Neutral(1)),
        RenameLine(Neutral(1), Neutral(2))},
       Neutral(2),
       {".wipewright-erased-5014-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.AddFile(kPath, "overwritten");
    fs.SetClock({5000, 3600}, 7);
    for (int nth : c.failingRenames) fs.Fail(Op::Rename, nth, SysError(os::kErrAccessDenied));
    if (c.removeFails) fs.Fail(Op::Remove, 1, SysError(os::kErrAccessDenied));
    g_asked.clear();
    g_below = os::Sys();
    os::OpsOverride o;
    o->Rename = &RecordRename;
    o->Remove = &RecordRemove;

    Error e = RenameAndDelete(kPath);

    std::vector<std::string> expected = c.renames;
    expected.push_back("Remove " + c.removedAs);
    EXPECT_EQ(g_asked, expected);
    EXPECT_EQ(fs.Names(kDir), c.left);
    if (c.removeFails) {
      EXPECT_EQ(e.message(),
                "remove " + c.removedAs + ": " + SysError(os::kErrAccessDenied).message());
      EXPECT_EQ(fs.Contents(c.removedAs), "overwritten");
    } else {
      EXPECT_TRUE(e.ok()) << e.message();
    }
  }
}

TEST(RenameAndDelete, LockedFileKeepsItsNameAndReportsTheRemoval) {
  FakeOs fs;
  fs.AddFile(kPath, "overwritten");
  fs.Lock(kPath);
  Error e = RenameAndDelete(kPath);
  EXPECT_EQ(fs.Calls(Op::Rename), 1);
  EXPECT_EQ(e.message().rfind("remove " + kPath + ": ", 0), 0u) << e.message();
  EXPECT_EQ(fs.Names(kDir), std::vector<std::string>{"Quarterly Report.docx"});
}

}  // namespace
}  // namespace ww
