// The fault matrix: a stream wipe and a block wipe (on a volume image the test
// owns) run through the whole command line once per operating-system call they
// make, with exactly that call failing. Every case must end in the outcome the
// failing step calls for, touch nothing when refused, save a report whenever
// the task got past its checks (unless saving itself failed), never replace a
// report file, and close every handle it opened exactly once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "core/base/json.h"
#include "core/os/os.h"
#include "core/report/report.h"
#include "support/expected_output.h"
#include "support/fake_os.h"

namespace ww::testing {
namespace {

const std::string kDir = "C:\\work\\data";
const std::string kTarget = "C:\\work\\data\\a.bin";
const std::string kReports = "C:\\work\\reports";
const std::string kVolume = "\\\\.\\C:";
constexpr std::size_t kSize = 1048576 + 1048576 / 2 + 100;  // two chunks per pass
constexpr std::uint32_t kInjected = 1117;                      // ERROR_IO_DEVICE
const std::string kSentinel = "an earlier task's report";

std::string Pattern() {
  std::string s(kSize, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

// The task identifier the fake clock yields (it starts on a whole second and
// advances a millisecond per reading, so one task stays within that second).
std::string TaskId() {
  FakeOs clock;
  return NewTaskID();
}

void Setup(FakeOs& fs, bool block) {
  fs.AddFile(kTarget, Pattern());
  fs.AddDir(kReports);
  // A report of the same identifier is already there: it must survive.
  fs.AddFile(kReports + "\\" + TaskId() + ".json", kSentinel);
  if (block) {
    fs.AddVolume(kVolume, 8 << 20);
    // 4,096-byte clusters; the file's 389 clusters in two runs.
    fs.SetRetrievalPointers(kTarget, FakeOs::RetrievalResponse(2, 0, {{200, 100}, {389, 700}}));
  }
}

struct Outcome {
  int status = 0;
  std::string out, err;
};

void Append(void* ctx, std::string_view bytes) { static_cast<std::string*>(ctx)->append(bytes); }

Outcome RunWipe(bool block) {
  Outcome o;
  app::Streams io{{&Append, &o.out}, {&Append, &o.err}};
  std::vector<std::string> args = {"wipewright", "wipe", "--yes", "--passes", "2", "--report-dir",
                                   kReports};
  if (block) {
    args.insert(args.end(), {"--block", "--ack", "JKFJM-TOSG-MDN"});
  }
  args.push_back(kTarget);
  o.status = app::Run(args, io);
  return o;
}

// What a failing call must lead to.
struct Expect {
  enum Kind { kRefused, kFailed, kCompleted, kPartial, kSaveFailed } kind = kCompleted;
  std::string message;     // the error printed or recorded
  bool verified = true;
  bool reportPartlyWritten = false;
};

std::string Quoted(const std::string& s) {
  std::string q;
  json::AppendQuoted(q, s);
  return q;
}

// The path a logged call worked on: "Write C:\x 12" -> "C:\x".
std::string LoggedPath(const std::string& line) {
  std::size_t a = line.find(' ');
  std::size_t b = line.find(' ', a + 1);
  return line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// `opened` is the last open of the clean run before this call: it tells which
// handle an identity or final-path query was asked about.
const std::string kExtentsChanged =
    "the file's extents changed during the stream pre-pass; nothing was written through the raw "
    "volume";
const std::string kUnknownFileSystem =
    "block mode supports NTFS, FAT and exFAT volumes only; the file system could not be determined";

Expect Classify(Op op, const std::string& line, const std::string& opened, int nth, bool block) {
  const std::string m = SysError(kInjected).message();
  const std::string path = line.empty() ? std::string() : LoggedPath(line);
  const bool onTarget = path == kTarget;
  const std::string prePrefix = block ? "pre block stream overwrite failed: " : "";
  const std::string bindOpen = "OpenEntry " + kTarget;  // the target, not followed
  const std::string volumeRootOpen = "OpenEntry C:\\ follow";
  Expect e;
  switch (op) {
    case Op::FullPath:
    case Op::StatNoFollow:
      return {Expect::kRefused, m};
    case Op::OpenEntry:
      if (line == bindOpen) return {Expect::kRefused, "open " + kTarget + ": " + m};
      if (line == volumeRootOpen) {
        return {Expect::kFailed, "cannot determine the serial number of volume " + kVolume + ": " + m};
      }
      return {};  // a protected root that cannot be resolved keeps its written form
    case Op::Identify:
      if (opened == bindOpen) {
        return {Expect::kRefused, "cannot determine the identity of the target: " + kTarget + ": " + m};
      }
      if (opened == volumeRootOpen) {
        return {Expect::kFailed, "cannot determine the serial number of volume " + kVolume + ": " + m};
      }
      if (opened.rfind("OpenReadWrite ", 0) == 0) return {Expect::kFailed, prePrefix + "open " + kTarget + ": " + m};
      if (opened.rfind("OpenForExtents ", 0) == 0) {
        if (!block) return {};
        return {Expect::kFailed, m};
      }
      if (opened.rfind("OpenForDelete ", 0) == 0) {
        return {Expect::kPartial, "overwrite completed but delete failed: remove " + kTarget + ": " + m};
      }
      if (opened.rfind("OpenRead ", 0) == 0) {
        e.verified = false;
        return e;
      }
      ADD_FAILURE() << "identity of an unknown handle: " << opened;
      return e;
    case Op::FinalPath:
      if (opened == bindOpen) return {Expect::kRefused, "cannot determine where the target is: " + kTarget};
      return {};
    case Op::SystemFolders:
      return {};  // the fixed roots stay in force
    case Op::OpenForDelete:
      return {Expect::kPartial, "overwrite completed but delete failed: remove " + kTarget + ": " + m};
    case Op::RenameOpen:
      return {};  // renames are best effort; the file is still removed
    case Op::DeleteOpen:
      return {Expect::kPartial,
              "overwrite completed but delete failed: remove " + path + ": " + m};
    case Op::StatFollow:
      if (onTarget) return {Expect::kRefused, m};
      // The report folder exists; failing to confirm it is a folder fails the save.
      return {Expect::kSaveFailed, "mkdir " + kReports + ": " + SysError(os::kErrAlreadyExists).message()};
    case Op::OpenReadWrite:
      return {Expect::kFailed, prePrefix + "open " + kTarget + ": " + m};
    case Op::FileSize:
      return {Expect::kFailed, prePrefix + "stat " + kTarget + ": " + m};
    case Op::Seek:
      return {Expect::kFailed, prePrefix + "seek " + kTarget + ": " + m};
    case Op::Random:
      // The stream passes draw keys first; in block mode the raw passes follow.
      if (block && nth > 4) return {Expect::kFailed, m};
      return {Expect::kFailed, prePrefix + m};
    case Op::Write:
      if (onTarget) return {Expect::kFailed, prePrefix + "write " + kTarget + ": " + m};
      e = {Expect::kSaveFailed, "write " + path + ": " + m};
      e.reportPartlyWritten = true;
      return e;
    case Op::Flush:
      if (path == kTarget) return {Expect::kFailed, prePrefix + "sync " + kTarget + ": " + m};
      return {};  // a failed flush of the raw volume is ignored
    case Op::OpenRead:
    case Op::Read:
      e.verified = false;
      return e;
    case Op::MakeDir:
      return {Expect::kSaveFailed, "mkdir " + kReports + ": " + m};
    case Op::CreateNew:
      return {Expect::kSaveFailed, "open " + path + ": " + m};
    case Op::Sha256:
      return {Expect::kSaveFailed, m};
    case Op::OpenForExtents:
    case Op::RetrievalPointers:
      // A stream wipe without an extent map goes on without the proof it gives.
      if (!block) return {};
      return {Expect::kFailed, m};
    case Op::DiskFreeSpace:
      // Two runs mapped before the pre-pass, the volume's own query, two runs
      // after: a failed per-run query leaves that run at size 0, so the maps
      // differ. A stream wipe compares clusters, which need no size.
      if (!block) return {};
      if (nth == 3) return {Expect::kFailed, m};
      return {Expect::kFailed, kExtentsChanged};
    case Op::Streams:
      return {Expect::kRefused, "cannot list the data streams of " + kTarget + ": " + m};
    case Op::FileSystemName:
      if (!block) return {};
      return {Expect::kFailed, kUnknownFileSystem};
    case Op::OpenRawVolume:
      return {Expect::kFailed, "open raw volume failed, run as Administrator? " + m};
    case Op::WriteAt:
      return {Expect::kFailed, "write " + kVolume + ": " + m};
    case Op::ReadAt:
      e.verified = false;
      return e;
    default:
      ADD_FAILURE() << "unclassified operation " << OpName(op);
      return e;
  }
}

void CheckCase(bool block, Op op, int nth, const std::string& line, const std::string& opened) {
  SCOPED_TRACE(std::string(block ? "block" : "stream") + " wipe, " + OpName(op) + " call " +
               std::to_string(nth) + (line.empty() ? "" : " (" + line + ")"));
  FakeOs fs;
  Setup(fs, block);
  const std::string before = fs.Contents(kTarget);
  const std::vector<unsigned char> imageBefore = block ? fs.Volume(kVolume) : std::vector<unsigned char>();
  const std::string sentinelName = TaskId() + ".json";
  const std::string reportPath = kReports + "\\" + TaskId() + "-2.json";
  fs.Fail(op, nth, SysError(kInjected));

  Outcome o = RunWipe(block);
  Expect want = Classify(op, line, opened, nth, block);
  const std::string warn = block ? kBlockWarning : "";

  // Handles: every one opened was closed, once.
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);
  // The earlier report is never replaced.
  EXPECT_EQ(fs.Contents(kReports + "\\" + sentinelName), kSentinel);

  std::vector<std::string> reports = fs.Names(kReports);
  switch (want.kind) {
    case Expect::kRefused:
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, warn);
      EXPECT_EQ(o.err, "wipe failed: " + want.message + "\n");
      EXPECT_EQ(reports, std::vector<std::string>{sentinelName});
      EXPECT_EQ(fs.Contents(kTarget), before);
      if (block) {
        EXPECT_EQ(fs.Volume(kVolume), imageBefore);
      }
      return;
    case Expect::kSaveFailed:
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, warn);
      EXPECT_EQ(o.err, "wipe failed: " + want.message + "\n");
      // Nothing half-written is left behind as a report.
      EXPECT_EQ(reports, std::vector<std::string>{sentinelName});
      // The wipe itself had finished: the file is gone.
      EXPECT_FALSE(fs.Exists(kTarget));
      return;
    case Expect::kFailed: {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, warn + "partial report: " + reportPath + "\n");
      EXPECT_EQ(o.err, "wipe failed: " + want.message + "\n");
      ASSERT_TRUE(fs.Exists(reportPath));
      const std::string report = fs.Contents(reportPath);
      EXPECT_NE(report.find("\"status\": \"failed\""), std::string::npos) << report;
      EXPECT_NE(report.find("\"bytes_written\": 0,"), std::string::npos) << report;
      EXPECT_NE(report.find("\"deleted\": false"), std::string::npos) << report;
      EXPECT_NE(report.find("\"errors\": [\n    " + Quoted(want.message) + "\n  ]"),
                std::string::npos)
          << report;
      // The file keeps its name: nothing is renamed or removed after a failed overwrite.
      EXPECT_TRUE(fs.Exists(kTarget));
      return;
    }
    case Expect::kCompleted:
    case Expect::kPartial: {
      const bool partial = want.kind == Expect::kPartial;
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, "");
      ASSERT_TRUE(fs.Exists(reportPath));
      const std::string report = fs.Contents(reportPath);
      std::string summary = warn + "product: Wipewright By Tallowick\nstatus: " +
                            (partial ? "partial" : "completed") + "\ntask: " + TaskId() + "\n";
      EXPECT_EQ(o.out.substr(0, summary.size()), summary);
      EXPECT_NE(o.out.find(std::string("verified: ") + (want.verified ? "true" : "false") + "\n"),
                std::string::npos)
          << o.out;
      EXPECT_NE(o.out.find(std::string("deleted: ") + (partial ? "false" : "true") + "\n"),
                std::string::npos)
          << o.out;
      EXPECT_NE(o.out.find("report: " + reportPath + "\n"), std::string::npos) << o.out;
      if (partial) {
        EXPECT_NE(report.find("\"errors\": [\n    " + Quoted(want.message) + "\n  ]"),
                  std::string::npos)
            << report;
        // Left behind overwritten: under its own name when no handle for the
        // deletion could be had, else under its last neutral name.
        const std::vector<std::string> left = fs.Names(kDir);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_NE(fs.Contents(kDir + "\\" + left[0]), before);
      } else {
        EXPECT_EQ(report.find("\"errors\""), std::string::npos) << report;
        // Deleted, and no neutral name left behind.
        EXPECT_EQ(fs.Names(kDir), std::vector<std::string>{});
      }
      return;
    }
  }
}

void RunMatrix(bool block) {
  // A clean run first: it tells how often each operation is called, and which
  // path each call worked on.
  std::vector<std::string> log;
  int calls[kOpCount] = {};
  {
    FakeOs fs;
    Setup(fs, block);
    Outcome o = RunWipe(block);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    ASSERT_EQ(o.err, "");
    ASSERT_EQ(fs.OpenHandles(), 0);
    log = fs.Log();
    for (int i = 0; i < kOpCount; ++i) calls[i] = fs.Calls(static_cast<Op>(i));
    if (block) {
      // Both runs were overwritten twice through the volume, and nothing else.
      const std::vector<unsigned char>& img = fs.Volume(kVolume);
      for (std::size_t i = 0; i < img.size(); ++i) {
        bool inFile = (i >= 100 * 4096 && i < 300 * 4096) || (i >= 700 * 4096 && i < 889 * 4096);
        if (!inFile) {
          ASSERT_EQ(img[i], 0) << "byte " << i << " outside the file's extents";
        }
      }
    }
  }
  int cases = 0;
  for (int i = 0; i < kOpCount; ++i) {
    Op op = static_cast<Op>(i);
    if (op == Op::Close || op == Op::Now) continue;  // cannot fail
    const std::string prefix = std::string(OpName(op)) + " ";
    std::vector<std::string> lines, opens;
    std::string lastOpen;
    for (const std::string& l : log) {
      if (l.compare(0, prefix.size(), prefix) == 0) {
        lines.push_back(l);
        opens.push_back(lastOpen);
      }
      if (l.rfind("Open", 0) == 0) lastOpen = l;
    }
    for (int n = 1; n <= calls[i]; ++n) {
      const bool logged = n <= static_cast<int>(lines.size());
      CheckCase(block, op, n, logged ? lines[n - 1] : std::string(),
                logged ? opens[n - 1] : std::string());
      ++cases;
    }
  }
  // The matrix must actually reach every stage of the task.
  EXPECT_GT(cases, block ? 30 : 20);
  std::printf("%s wipe: %d fault cases\n", block ? "block" : "stream", cases);
}

TEST(FaultMatrix, StreamWipe) { RunMatrix(false); }

TEST(FaultMatrix, BlockWipeOnAVolumeImage) { RunMatrix(true); }

}  // namespace
}  // namespace ww::testing
