// SPDX-License-Identifier: Apache-2.0
// The fault matrix: a stream wipe and a block wipe (on a volume image the test
// owns) run through the whole command line once per operating-system call they
// make, with exactly that call failing. Every case must end in the outcome the
// failing step calls for, touch nothing when refused, save a report whenever
// the task got past its checks (unless saving itself failed), never replace a
// report file, and close every handle it opened exactly once. The same two
// wipes are then interrupted at every one of those calls (see below).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <set>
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

// The two machines the matrix runs on: the file, its folder, the report
// folder, the raw volume or block device, and the error every failing call
// gives.
struct Machine {
  bool onLinux;
  std::string dir, target, reports, volume, sep;
  Error injected;
};
constexpr std::uint32_t kInjected = 1117;  // ERROR_IO_DEVICE

const Machine& WindowsMachine() {
  static const Machine m{false, "C:\\work\\data", "C:\\work\\data\\a.bin", "C:\\work\\reports",
                         "\\\\.\\C:", "\\", SysError(kInjected)};
  return m;
}
const Machine& LinuxMachine() {
  static const Machine m{true, "/mnt/usb/data", "/mnt/usb/data/a.bin", "/home/user/reports",
                         "/dev/loop0", "/", LinuxError(lx::kEIO)};
  return m;
}
// The machine of the running test: set by the fixture of each matrix from
// its parameter, read by the helpers below.
const Machine* M = &WindowsMachine();
os::Platform Flavor() { return M->onLinux ? os::Platform::Linux : os::Platform::Windows; }

constexpr std::size_t kSize = 1048576 + 1048576 / 2 + 100;  // two chunks per pass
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

// Linux: the file on ext4 on /dev/loop0, its bytes on the device image in
// two extents (the second ends on a block past the end of the file), with
// protected folders and a users' place for the guard to look at.
const std::vector<std::pair<std::size_t, std::size_t>> kLinuxExtents = {
    {1048576, 1048576}, {4194304, 528384}};  // physical offset, length

void Setup(FakeOs& fs, bool block, unsigned char imageByte = 0) {
  if (M->onLinux) {
    fs.Mount("/mnt/usb", 0x700, kMagicExt4);
    fs.AddBlockDevice(M->volume, 0x700, 5 << 20);
    std::fill(fs.Volume(M->volume).begin(), fs.Volume(M->volume).end(), imageByte);
    fs.AddDir("/etc");
    fs.AddDir("/var/tmp");
    fs.AddFile(M->target, Pattern());
    fs.SetExtents(M->target, {{0, kLinuxExtents[0].first, kLinuxExtents[0].second, 0, ""},
                              {1048576, kLinuxExtents[1].first, kLinuxExtents[1].second, 0, ""}});
    fs.AddDir(M->reports);
    fs.AddFile(M->reports + "/" + TaskId() + ".json", kSentinel);
    return;
  }
  fs.AddFile(M->target, Pattern());
  fs.AddDir(M->reports);
  // A report of the same identifier is already there: it must survive.
  fs.AddFile(M->reports + "\\" + TaskId() + ".json", kSentinel);
  if (block) {
    fs.AddVolume(M->volume, 8 << 20);
    // 4,096-byte clusters; the file's 389 clusters in two runs.
    fs.SetRetrievalPointers(M->target, FakeOs::RetrievalResponse(2, 0, {{200, 100}, {389, 700}}));
  }
}

struct Outcome {
  int status = 0;
  std::string out, err;
};

void Append(void* ctx, std::string_view bytes) { static_cast<std::string*>(ctx)->append(bytes); }

Outcome RunWipe(bool block, const app::Interactive* session = nullptr, bool zero = false) {
  Outcome o;
  app::Streams io{{&Append, &o.out}, {&Append, &o.err}, session};
  std::vector<std::string> args = {"wipewright", "wipe", "--yes", "--passes", "2", "--report-dir",
                                   M->reports};
  if (zero) args.insert(args.end(), {"--mode", "zero"});
  if (block) {
    args.insert(args.end(), {"--block", "--ack", "JKFJM-TOSG-MDN"});
    if (M->onLinux) args.insert(args.end(), {"--device", M->volume});
  }
  args.push_back(M->target);
  o.status = app::Run(args, io);
  return o;
}

// What a failing call must lead to.
constexpr std::uint64_t kFromLog = ~std::uint64_t{0};
struct Expect {
  enum Kind { kRefused, kFailed, kCompleted, kPartial, kSaveFailed } kind = kCompleted;
  std::string message;     // the error printed or recorded
  bool verified = true;
  // A failed report's bytes_written: by default what the clean run had
  // written before the failing call.
  std::uint64_t written = kFromLog;
};

// The bytes the clean run had written before log line `at`: through the file
// (stream mode) or the volume (block mode, where bytes_written counts only
// the raw passes); all of them when `at` is past the end.
std::uint64_t WrittenBefore(const std::vector<std::string>& log, std::size_t at, bool block,
                            const std::string& target) {
  const std::string prefix = block ? "WriteAt " : "Write " + target + " ";
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < log.size() && i < at; ++i) {
    if (log[i].rfind(prefix, 0) == 0) n += std::stoull(log[i].substr(log[i].rfind(' ') + 1));
  }
  return n;
}
std::uint64_t WrittenAll(const std::vector<std::string>& log, bool block, const std::string& target) {
  return WrittenBefore(log, log.size(), block, target);
}
// What the random source's call `nth` draws: a key per pass of the stream
// overwrite (the pre-pass in block mode), then in block mode one per raw
// pass, then the sample's places. Its failure ends the task there.
Expect RandomFailure(const std::vector<std::string>& log, int nth, bool block) {
  const std::string m = M->injected.message();
  const std::uint64_t all = WrittenAll(log, block, M->target);
  if (!block) {
    if (nth <= 2) return {Expect::kFailed, m, true, all / 2 * static_cast<std::uint64_t>(nth - 1)};
    return {Expect::kFailed, m, true, all};
  }
  if (nth <= 2) return {Expect::kFailed, "pre block stream overwrite failed: " + m, true, 0};
  if (nth <= 4) return {Expect::kFailed, m, true, all / 2 * static_cast<std::uint64_t>(nth - 3)};
  return {Expect::kFailed, m, true, all};
}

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

Expect ClassifyLinux(Op op, const std::string& line, const std::vector<std::string>& log,
                     std::size_t at, int nth, bool block);

// The calls that make and write the report file. It is made, and its room
// written out, before the first write to the target: a failure there refuses
// the task with nothing changed. Once the wipe is done a failure is the
// save's, and the message says what was done to the file.
bool ReportCall(Op op, const std::string& line, const std::vector<std::string>& log, std::size_t at,
                Expect* out) {
  const std::string m = M->injected.message();
  const std::string path = line.empty() ? std::string() : LoggedPath(line);
  const std::string reportPath = M->reports + M->sep + TaskId() + "-2.json";
  const std::string saved = "the file was overwritten and deleted, but the report could not be saved: ";
  bool saving = false;
  for (std::size_t k = 0; k < at && k < log.size(); ++k) saving = saving || log[k] == "Seek " + reportPath + " 0";
  switch (op) {
    case Op::Sha256:
      *out = {Expect::kSaveFailed, saved + m};
      return true;
    case Op::MakeDir:
      *out = {Expect::kRefused, "mkdir " + M->reports + ": " + m};
      return true;
    case Op::CreateNew:
      *out = {Expect::kRefused, "open " + path + ": " + m};
      return true;
    case Op::Write:
      if (path != reportPath) return false;
      *out = saving ? Expect{Expect::kSaveFailed, saved + "write " + path + ": " + m}
                    : Expect{Expect::kRefused, "write " + path + ": " + m};
      return true;
    case Op::Seek:
      if (path != reportPath) return false;
      *out = {Expect::kSaveFailed, saved + "seek " + path + ": " + m};
      return true;
    case Op::Truncate:
      *out = {Expect::kSaveFailed, saved + "truncate " + path + ": " + m};
      return true;
    default:
      return false;
  }
}

Expect Classify(Op op, const std::string& line, const std::string& opened, int nth, bool block,
                const std::vector<std::string>& log, std::size_t at) {
  if (Expect report; ReportCall(op, line, log, at, &report)) return report;
  if (M->onLinux) return ClassifyLinux(op, line, log, at, nth, block);
  const std::string m = M->injected.message();
  const std::string path = line.empty() ? std::string() : LoggedPath(line);
  const bool onTarget = path == M->target;
  const std::string prePrefix = block ? "pre block stream overwrite failed: " : "";
  const std::string bindOpen = "OpenEntry " + M->target;  // the target, not followed
  const std::string volumeRootOpen = "OpenEntry C:\\ follow";
  Expect e;
  switch (op) {
    case Op::FullPath:
    case Op::StatNoFollow:
      return {Expect::kRefused, m};
    case Op::OpenEntry:
      if (line == bindOpen) return {Expect::kRefused, "open " + M->target + ": " + m};
      if (line == volumeRootOpen) {
        return {Expect::kFailed, "cannot determine the serial number of volume " + M->volume + ": " + m};
      }
      return {};  // a protected root that cannot be resolved keeps its written form
    case Op::Identify:
      if (opened == bindOpen) {
        return {Expect::kRefused, "cannot determine the identity of the target: " + M->target + ": " + m};
      }
      if (opened == volumeRootOpen) {
        return {Expect::kFailed, "cannot determine the serial number of volume " + M->volume + ": " + m};
      }
      if (opened.rfind("OpenReadWrite ", 0) == 0) return {Expect::kFailed, prePrefix + "open " + M->target + ": " + m};
      if (opened.rfind("OpenForExtents ", 0) == 0) {
        if (!block) return {};
        return {Expect::kFailed, m};
      }
      if (opened.rfind("OpenForDelete ", 0) == 0) {
        return {Expect::kPartial, "overwrite completed but delete failed: remove " + M->target + ": " + m};
      }
      // The read-back goes through the cache instead, and says so.
      if (opened.rfind("OpenReadDirect ", 0) == 0) return {};
      ADD_FAILURE() << "identity of an unknown handle: " << opened;
      return e;
    case Op::FinalPath:
      if (opened == bindOpen) return {Expect::kRefused, "cannot determine where the target is: " + M->target};
      return {};
    case Op::OpenReadDirect:
    case Op::DirectAlignment:
    case Op::DropCache:
    case Op::CachedPages:
    case Op::WaitWriteback:
    case Op::StartWriteback:
      return {};  // the read-back goes through the cache; cache hints are hints
    case Op::SystemFolders:
      return {};  // the fixed roots stay in force
    case Op::OpenForDelete:
      return {Expect::kPartial, "overwrite completed but delete failed: remove " + M->target + ": " + m};
    case Op::RenameOpen:
      return {};  // renames are best effort; the file is still removed
    case Op::DeleteOpen:
      return {Expect::kPartial,
              "overwrite completed but delete failed: remove " + path + ": " + m};
    case Op::StatFollow:
      if (onTarget) return {Expect::kRefused, m};
      // The report folder exists; failing to confirm it is a folder refuses the task.
      return {Expect::kRefused, "mkdir " + M->reports + ": " + SysError(os::kErrAlreadyExists).message()};
    case Op::OpenReadWrite:
      return {Expect::kFailed, prePrefix + "open " + M->target + ": " + m};
    case Op::FileSize:
      return {Expect::kFailed, prePrefix + "stat " + M->target + ": " + m};
    case Op::Seek:
      return {Expect::kFailed, prePrefix + "seek " + M->target + ": " + m};
    case Op::Random:
      return RandomFailure(log, nth, block);
    case Op::Write:
      return {Expect::kFailed, prePrefix + "write " + M->target + ": " + m};
    case Op::Flush:
      if (path == M->target) return {Expect::kFailed, prePrefix + "sync " + M->target + ": " + m};
      return {};  // a failed flush of the raw volume is ignored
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
      return {Expect::kRefused, "cannot list the data streams of " + M->target + ": " + m};
    case Op::FileSystemName:
      if (!block) return {};
      return {Expect::kFailed, kUnknownFileSystem};
    case Op::OpenRawVolume:
      return {Expect::kFailed, "open raw volume failed, run as Administrator? " + m};
    case Op::WriteAt:
      return {Expect::kFailed, "write " + M->volume + ": " + m};
    case Op::ReadAt:
    case Op::ReadAtMany:
      // The read-back: the task fails, the file is kept.
      return {Expect::kFailed, "read " + (block ? M->volume : M->target) + ": " + m};
    case Op::OpenVolumeForQuery:
    case Op::StorageProperty:
    case Op::ProgramFile:
      return {};  // the report says less of the medium and the tool, and the wipe goes on
    default:
      ADD_FAILURE() << "unclassified operation " << OpName(op);
      return e;
  }
}

// Linux: which step a call belongs to follows from where it stands in the
// clean run's log.
std::size_t LastOpenAt(const std::vector<std::string>& log, std::size_t at) {
  for (std::size_t k = at; k-- > 0;) {
    if (log[k].rfind("Open", 0) == 0) return k;
  }
  return std::string::npos;
}

// Lines that begin with `prefix` in log(from, to].
int CountBetween(const std::vector<std::string>& log, std::size_t from, std::size_t to,
                 const std::string& prefix) {
  int n = 0;
  for (std::size_t k = from + 1; k <= to && k < log.size(); ++k) n += log[k].rfind(prefix, 0) == 0;
  return n;
}

Expect ClassifyLinux(Op op, const std::string& line, const std::vector<std::string>& log,
                     std::size_t at, int nth, bool block) {
  const std::string m = M->injected.message();
  const std::string& t = M->target;
  const std::string& dev = M->volume;
  const std::string path = line.empty() ? std::string() : LoggedPath(line);
  const std::string pre = block ? "pre block stream overwrite failed: " : "";
  const std::size_t openAt = at == std::string::npos ? std::string::npos : LastOpenAt(log, at);
  const std::string opened = openAt == std::string::npos ? std::string() : log[openAt];
  // The call's place among its kind since the last open (1 for the first).
  const int sinceOpen = openAt == std::string::npos ? 0 : CountBetween(log, openAt, at, line.substr(0, line.find(' ') + 1));
  const bool inOverwrite = opened.rfind("OpenReadWrite ", 0) == 0;
  const bool rawWritten = at != std::string::npos && CountBetween(log, 0, at, "WriteAt ") > 0;
  // A folder above the file: the guard must know it, or refuse.
  auto above = [&t](const std::string& p) { return p == "/" || t.rfind(p + "/", 0) == 0; };
  const std::string where = "cannot determine where the target is: " + t;
  Expect e;
  switch (op) {
    case Op::FullPath:
    case Op::StatNoFollow:
      return {Expect::kRefused, m};
    case Op::StatFollow:
      if (path == t) return {Expect::kRefused, m};
      return {Expect::kRefused, "mkdir " + M->reports + ": File exists"};
    case Op::OpenEntry:
      if (line == "OpenEntry " + t) return {Expect::kRefused, "open " + t + ": " + m};
      if (above(path)) return {Expect::kRefused, where};
      return {};  // a root or users' place that cannot be had guards nothing here
    case Op::FinalPath:
    case Op::MountTable:
    case Op::MountId:
      return {Expect::kRefused, where};
    case Op::MountOf:
      return {};  // the two readings of the mount table decide alone
    case Op::Identify:
      if (opened == "OpenEntry " + t) {
        return {Expect::kRefused, "cannot determine the identity of the target: " + t + ": " + m};
      }
      if (opened.rfind("OpenEntry ", 0) == 0) {
        if (above(LoggedPath(opened))) return {Expect::kRefused, where};
        return {};
      }
      if (opened.rfind("OpenForExtents ", 0) == 0) {
        // The checks' map and the stream proof's go without; block mode needs its own.
        if (!block || CountBetween(log, 0, openAt, "OpenForExtents ") == 1) return {};
        return {Expect::kFailed, m};
      }
      if (inOverwrite) {
        if (sinceOpen == 1) return {Expect::kFailed, pre + "open " + t + ": " + m};
        return {Expect::kFailed, pre + "stat " + t + ": " + m};  // the write times
      }
      if (opened.rfind("OpenRead ", 0) == 0) {
        return {Expect::kFailed, "open " + t + ": " + m, true, 0};  // the proof on the device
      }
      if (opened.rfind("OpenReadDirect ", 0) == 0) return {};  // read back through the cache
      if (opened.rfind("OpenForDelete ", 0) == 0) {
        // The folder's name proven after the open, and again before the unlink.
        return {Expect::kPartial, "overwrite completed but delete failed: remove " +
                                      (sinceOpen == 1 ? t : path) + ": " + m};
      }
      ADD_FAILURE() << "identity of an unknown handle: " << opened;
      return e;
    case Op::UserAttributes:
      return {Expect::kRefused, "cannot list the extended attributes of " + t + ": " + m};
    case Op::FileSystem:
      if (!block) return {};
      return {Expect::kFailed,
              "block mode supports ext2/3/4 and xfs file systems only; the file system could not "
              "be determined"};
    case Op::OpenForExtents:
    case Op::Fiemap:
      if (!block || nth == 1) return {};
      return {Expect::kFailed, m};
    case Op::Device:
      return {nth == 1 ? Expect::kRefused : Expect::kFailed, "stat " + dev + ": " + m};
    case Op::OpenRawVolume:
      return {Expect::kFailed, "open block device failed, run as root? " + m};
    case Op::OpenReadWrite:
      return {Expect::kFailed, pre + "open " + t + ": " + m};
    case Op::TakeWriteLease:
      return {};  // the wipe goes on without one
    case Op::HoldsWriteLease:
      return {Expect::kFailed, pre + "lease " + t + ": " + m};
    case Op::FileSize:
      return {Expect::kFailed, pre + "stat " + t + ": " + m};
    case Op::AllocatedRanges:
      return {Expect::kFailed, pre + "allocated ranges " + t + ": " + m};
    case Op::Seek:
      return {Expect::kFailed, (inOverwrite ? pre : std::string()) + "seek " + t + ": " + m};
    case Op::OpenRead:
    case Op::Read:
      // Block mode's proof that the map counts on the device: before anything is written.
      return {Expect::kFailed, (op == Op::Read ? "read " : "open ") + t + ": " + m, true, 0};
    case Op::OpenReadDirect:
    case Op::DirectAlignment:
    case Op::DropCache:
    case Op::CachedPages:
    case Op::WaitWriteback:
    case Op::StartWriteback:
      return {};  // the read-back goes through the cache; cache hints are hints
    case Op::ReadAt:
    case Op::ReadAtMany:
      // The read-back (of the raw passes through the device, or of the file),
      // or before the raw passes the proof of the map.
      if (!block) return {Expect::kFailed, "read " + t + ": " + m};
      return {Expect::kFailed, "read " + dev + ": " + m, true, rawWritten ? kFromLog : 0};
    case Op::Random:
      return RandomFailure(log, nth, block);
    case Op::Write:
      return {Expect::kFailed, pre + "write " + t + ": " + m};
    case Op::Flush:
      if (path == t) return {Expect::kFailed, pre + "sync " + t + ": " + m};
      return {Expect::kFailed, "sync " + dev + ": " + m};  // the fsync of a raw pass
    case Op::WriteAt:
      return {Expect::kFailed, "write " + dev + ": " + m};
    case Op::OpenForDelete:
      return {Expect::kPartial, "overwrite completed but delete failed: remove " + t + ": " + m};
    case Op::RenameOpen:
      return {};
    case Op::DeleteOpen:
      return {Expect::kPartial, "overwrite completed but delete failed: remove " + path + ": " + m};
    case Op::DeviceName:
    case Op::ReadSmallFile:
    case Op::RealPath:
    case Op::ListNames:
    case Op::ProgramFile:
      return {};  // the report says less of the medium and the tool, and the wipe goes on
    default:
      ADD_FAILURE() << "unclassified operation " << OpName(op);
      return e;
  }
}

void CheckCase(bool block, Op op, int nth, const std::string& line, const std::string& opened,
               const std::vector<std::string>& log, std::size_t at) {
  SCOPED_TRACE(std::string(M->onLinux ? "Linux " : "") + (block ? "block" : "stream") + " wipe, " +
               OpName(op) + " call " + std::to_string(nth) + (line.empty() ? "" : " (" + line + ")"));
  FakeOs fs(Flavor());
  Setup(fs, block);
  const std::string before = fs.Contents(M->target);
  const std::vector<unsigned char> imageBefore = block ? fs.Volume(M->volume) : std::vector<unsigned char>();
  const std::string sentinelName = TaskId() + ".json";
  const std::string reportPath = M->reports + M->sep + TaskId() + "-2.json";
  fs.Fail(op, nth, M->injected);

  Outcome o = RunWipe(block);
  Expect want = Classify(op, line, opened, nth, block, log, at);
  const std::string warn = block ? kBlockWarning : "";

  // Handles: every one opened was closed, once.
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);
  // The earlier report is never replaced.
  EXPECT_EQ(fs.Contents(M->reports + M->sep + sentinelName), kSentinel);

  std::vector<std::string> reports = fs.Names(M->reports);
  switch (want.kind) {
    case Expect::kRefused:
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, warn);
      EXPECT_EQ(o.err, "wipe failed: " + want.message + "\n");
      EXPECT_EQ(reports, std::vector<std::string>{sentinelName});
      EXPECT_EQ(fs.Contents(M->target), before);
      if (block) {
        EXPECT_EQ(fs.Volume(M->volume), imageBefore);
      }
      return;
    case Expect::kSaveFailed:
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, warn);
      EXPECT_EQ(o.err, "wipe failed: " + want.message + "\n");
      // Nothing half-written is left behind as a report.
      EXPECT_EQ(reports, std::vector<std::string>{sentinelName});
      // The wipe itself had finished: the file is gone.
      EXPECT_FALSE(fs.Exists(M->target));
      return;
    case Expect::kFailed: {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, warn + "partial report: " + reportPath + "\n");
      EXPECT_EQ(o.err, "wipe failed: " + want.message + "\n");
      ASSERT_TRUE(fs.Exists(reportPath));
      const std::string report = fs.Contents(reportPath);
      EXPECT_NE(report.find("\"status\": \"failed\""), std::string::npos) << report;
      const std::uint64_t written = want.written != kFromLog ? want.written
                                    : at == std::string::npos ? 0
                                                              : WrittenBefore(log, at, block, M->target);
      EXPECT_NE(report.find("\"bytes_written\": " + std::to_string(written) + ","), std::string::npos)
          << report;
      EXPECT_NE(report.find("\"deleted\": false"), std::string::npos) << report;
      EXPECT_NE(report.find("\"errors\": [\n    " + Quoted(want.message) + "\n  ]"),
                std::string::npos)
          << report;
      // The file keeps its name: nothing is renamed or removed after a failed overwrite.
      EXPECT_TRUE(fs.Exists(M->target));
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
        const std::vector<std::string> left = fs.Names(M->dir);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_NE(fs.Contents(M->dir + M->sep + left[0]), before);
      } else {
        EXPECT_EQ(report.find("\"errors\""), std::string::npos) << report;
        // Deleted, and no neutral name left behind.
        EXPECT_EQ(fs.Names(M->dir), std::vector<std::string>{});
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
    FakeOs fs(Flavor());
    Setup(fs, block);
    Outcome o = RunWipe(block);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    ASSERT_EQ(o.err, "");
    ASSERT_EQ(fs.OpenHandles(), 0);
    log = fs.Log();
    for (int i = 0; i < kOpCount; ++i) calls[i] = fs.Calls(static_cast<Op>(i));
    if (block) {
      // Both runs were overwritten twice through the volume, and nothing else.
      const std::vector<unsigned char>& img = fs.Volume(M->volume);
      for (std::size_t i = 0; i < img.size(); ++i) {
        bool inFile = M->onLinux ? (i >= 1048576 && i < 2097152) || (i >= 4194304 && i < 4194304 + 528384)
                                 : (i >= 100 * 4096 && i < 300 * 4096) || (i >= 700 * 4096 && i < 889 * 4096);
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
    std::vector<std::size_t> positions;
    std::string lastOpen;
    for (std::size_t k = 0; k < log.size(); ++k) {
      const std::string& l = log[k];
      if (l.compare(0, prefix.size(), prefix) == 0) {
        lines.push_back(l);
        opens.push_back(lastOpen);
        positions.push_back(k);
      }
      if (l.rfind("Open", 0) == 0) lastOpen = l;
    }
    for (int n = 1; n <= calls[i]; ++n) {
      const bool logged = n <= static_cast<int>(lines.size());
      CheckCase(block, op, n, logged ? lines[n - 1] : std::string(),
                logged ? opens[n - 1] : std::string(), log,
                logged ? positions[n - 1] : std::string::npos);
      ++cases;
    }
  }
  // The matrix must actually reach every stage of the task.
  EXPECT_GT(cases, block ? 30 : 20);
  std::printf("%s%s wipe: %d fault cases\n", M->onLinux ? "Linux " : "", block ? "block" : "stream",
              cases);
}

// One matrix run: the machine, and stream or block mode.
struct Variant {
  const char* name;
  const Machine& (*machine)();
  bool block;
};
const Variant kVariants[] = {
    {"StreamWipe", &WindowsMachine, false},
    {"BlockWipeOnAVolumeImage", &WindowsMachine, true},
    {"LinuxStreamWipe", &LinuxMachine, false},
    {"LinuxBlockWipeOnADeviceImage", &LinuxMachine, true},
};
std::string VariantName(const ::testing::TestParamInfo<Variant>& info) { return info.param.name; }
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class OnEachMachine : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { M = &GetParam().machine(); }
  void TearDown() override { M = &WindowsMachine(); }
};

using FaultMatrix = OnEachMachine;
TEST_P(FaultMatrix, Wipe) { RunMatrix(GetParam().block); }
INSTANTIATE_TEST_SUITE_P(Machines, FaultMatrix, ::testing::ValuesIn(kVariants), VariantName);

// --- Interruptions: the same two wipes (in zero mode, so every written byte
// shows), with Ctrl+C pressed as each system call of a clean run begins, and
// the console closed as each write begins. Whatever the moment, the task must
// stop at the next chunk boundary: with nothing changed and no report before
// the first chunk, with a failed report and the file in place after it, and
// not at all once the last chunk is on its way.

std::atomic<int> g_stop{kKeepGoing};
std::vector<std::string> g_sessionCalls;

const app::Interactive kSession{
    [] { return 0; },  // standard error is not a console here
    []() -> std::int64_t { return 0; },
    []() -> const std::atomic<int>* { return &g_stop; },
    [] { g_sessionCalls.push_back("task over"); },
};

constexpr unsigned char kImageByte = 0xEE;

Op OpNamed(const std::string& name) {
  for (int i = 0; i < kOpCount; ++i) {
    if (name == OpName(static_cast<Op>(i))) return static_cast<Op>(i);
  }
  ADD_FAILURE() << "no operation " << name;
  return Op::kCount;
}

// The size a logged write wrote: its last word.
std::uint64_t LoggedSize(const std::string& line) {
  return std::stoull(line.substr(line.rfind(' ') + 1));
}

void CheckInterruption(bool block, int level, const std::vector<std::string>& log, std::size_t k) {
  const std::string& line = log[k];
  const std::string name = line.substr(0, line.find(' '));
  int nth = 0;
  for (std::size_t i = 0; i <= k; ++i) nth += log[i].compare(0, name.size() + 1, name + " ") == 0;
  SCOPED_TRACE(std::string(M->onLinux ? "Linux " : "") + (block ? "block" : "stream") +
               (level == kStopNow ? " wipe, console closed" : " wipe, Ctrl+C") + " at " + line +
               " (call " + std::to_string(nth) + ")");

  // What the clean run had written when the stop came: a chunk whose write
  // began by then was past its boundary.
  const std::string fileWrite = "Write " + M->target + " ";
  int streamDone = 0, streamAll = 0, rawDone = 0, rawAll = 0;
  std::uint64_t streamBytes = 0, rawBytes = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rawWritten;  // offset, size
  for (std::size_t i = 0; i < log.size(); ++i) {
    const bool done = i <= k;
    if (log[i].compare(0, fileWrite.size(), fileWrite) == 0) {
      ++streamAll;
      if (done) {
        ++streamDone;
        streamBytes += LoggedSize(log[i]);
      }
    } else if (log[i].compare(0, 8, "WriteAt ") == 0) {
      ++rawAll;
      if (done) {
        ++rawDone;
        rawBytes += LoggedSize(log[i]);
        const std::string rest = log[i].substr(8 + M->volume.size() + 1);
        rawWritten.emplace_back(std::stoull(rest.substr(0, rest.find(' '))), LoggedSize(log[i]));
      }
    }
  }
  const int streamPerPass = streamAll / 2, rawPerPass = rawAll / 2;
  // The read-back's reads (of the file, or in block mode through the device
  // after the raw passes), and the bytes each compares.
  std::size_t lastWrite = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].compare(0, fileWrite.size(), fileWrite) == 0 || log[i].compare(0, 8, "WriteAt ") == 0) {
      lastWrite = i;
    }
  }
  // Reads issued together ("ReadAtMany NAME COUNT", then each read) all
  // begin with their batch.
  const std::string readPrefix = "ReadAt ";
  const std::string batchPrefix = "ReadAtMany ";
  std::size_t lastRead = 0;
  std::uint64_t comparedBefore = 0;  // by the reads that began before the stop
  std::size_t batchAt = 0;
  std::uint64_t batchLeft = 0;
  for (std::size_t i = lastWrite; i < log.size(); ++i) {
    if (log[i].compare(0, batchPrefix.size(), batchPrefix) == 0) {
      batchAt = i;
      batchLeft = LoggedSize(log[i]);
      continue;
    }
    if (log[i].compare(0, readPrefix.size(), readPrefix) != 0) continue;
    const std::size_t began = batchLeft > 0 ? batchAt : i;
    if (batchLeft > 0) --batchLeft;
    lastRead = began;
    if (began <= k) {
      const std::string rest = log[i].substr(log[i].find(' ', readPrefix.size()) + 1);
      const std::uint64_t offset = std::stoull(rest.substr(0, rest.find(' ')));
      const std::uint64_t n = LoggedSize(log[i]);
      comparedBefore += block ? n : std::min<std::uint64_t>(offset + n, kSize) - offset;
    }
  }
  enum { kUnchanged, kInterrupted, kVerifyStopped, kCompleted } want;
  std::string message;
  std::uint64_t reported = block ? rawBytes : streamBytes;  // bytes_written of a failed report
  if (k >= lastRead) {
    // The last read has begun: no boundary is left where the stop is taken.
    want = kCompleted;
  } else if (block ? rawDone == rawAll : streamDone == streamAll) {
    // Overwritten, not yet proven: the read-back takes the stop before its next read.
    want = kVerifyStopped;
    message = "interrupted during verification after " + std::to_string(comparedBefore) + " bytes";
  } else if (streamDone == 0) {
    want = kUnchanged;
    message = "interrupted before anything was changed";
  } else {
    want = kInterrupted;
    if (streamDone < streamAll) {
      message = std::string(block ? "pre block stream overwrite failed: " : "") +
                "interrupted in pass " + std::to_string(streamDone / streamPerPass + 1) +
                " of 2 after " + std::to_string(streamBytes) + " bytes";
      if (block) reported = 0;  // the raw passes wrote nothing yet
    } else {
      message = "interrupted in pass " + std::to_string(rawDone / rawPerPass + 1) + " of 2 after " +
                std::to_string(rawBytes) + " bytes";
    }
  }

  FakeOs fs(Flavor());
  Setup(fs, block, kImageByte);
  if (block && !M->onLinux) {
    std::vector<unsigned char>& img = fs.Volume(M->volume);
    std::fill(img.begin(), img.end(), kImageByte);
  }
  // Linux: the file's own bytes are on the image too, where its extents are.
  const std::vector<unsigned char> imageBefore = block ? fs.Volume(M->volume) : std::vector<unsigned char>();
  const std::string before = Pattern();
  const std::string reportPath = M->reports + M->sep + TaskId() + "-2.json";
  g_stop = kKeepGoing;
  g_sessionCalls.clear();
  fs.OnCall(OpNamed(name), nth, [level] { g_stop = level; });
  Outcome o = RunWipe(block, &kSession, /*zero=*/true);
  const std::string warn = block ? kBlockWarning : "";

  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);
  EXPECT_EQ(fs.Contents(M->reports + M->sep + TaskId() + ".json"), kSentinel);
  // The task is over, report saved, before a closing console may end the process.
  EXPECT_EQ(g_sessionCalls, std::vector<std::string>{"task over"});
  switch (want) {
    case kUnchanged:
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, warn);
      EXPECT_EQ(o.err, "wipe failed: " + message + "\n");
      EXPECT_EQ(fs.Names(M->reports), std::vector<std::string>{TaskId() + ".json"});
      EXPECT_EQ(fs.Contents(M->target), before);
      if (block) {
        EXPECT_TRUE(fs.Volume(M->volume) == imageBefore);
      }
      return;
    case kVerifyStopped:
    case kInterrupted: {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, warn + "partial report: " + reportPath + "\n");
      EXPECT_EQ(o.err, "wipe failed: " + message + "\n");
      ASSERT_TRUE(fs.Exists(reportPath));
      const std::string report = fs.Contents(reportPath);
      EXPECT_NE(report.find("\"status\": \"failed\""), std::string::npos) << report;
      EXPECT_NE(report.find("\"bytes_written\": " + std::to_string(reported) + ","),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("\"verified\": false"), std::string::npos) << report;
      EXPECT_NE(report.find("\"deleted\": false"), std::string::npos) << report;
      EXPECT_NE(report.find("\"errors\": [\n    " + Quoted(message) + "\n  ]"),
                std::string::npos)
          << report;
      // The file keeps its name, and holds exactly what was written before the stop.
      EXPECT_EQ(fs.Names(M->dir), std::vector<std::string>{"a.bin"});
      const std::size_t zeroed = std::min<std::uint64_t>(streamBytes, kSize);
      EXPECT_TRUE(fs.Contents(M->target) == std::string(zeroed, '\0') + before.substr(zeroed))
          << "the file does not hold " << zeroed << " zero bytes and then its own";
      if (block && M->onLinux) {
        // The file system writes the file's bytes back to its extents; only
        // the raw writes go anywhere else, and they stopped at the boundary.
        const std::vector<unsigned char>& img = fs.Volume(M->volume);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < img.size(); ++i) {
          bool inFile = false;
          for (const auto& [offset, size] : kLinuxExtents) inFile = inFile || (i >= offset && i < offset + size);
          wrong += !inFile && img[i] != kImageByte;
        }
        for (const auto& [offset, size] : rawWritten) {
          for (std::size_t i = offset; i < offset + size; ++i) wrong += img[i] != 0;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(fs.LogOf("WriteAt ").size(), static_cast<std::size_t>(rawDone));
      } else if (block) {
        const std::vector<unsigned char>& img = fs.Volume(M->volume);
        std::size_t wrong = 0;
        for (const auto& [offset, size] : rawWritten) {
          for (std::size_t i = offset; i < offset + size; ++i) wrong += img[i] != 0;
        }
        const auto zeros = static_cast<std::uint64_t>(std::count(img.begin(), img.end(), 0));
        EXPECT_EQ(wrong, 0u);
        std::set<std::uint64_t> regions;
        std::uint64_t regionBytes = 0;
        for (const auto& [offset, size] : rawWritten) {
          if (regions.insert(offset).second) regionBytes += size;
        }
        EXPECT_EQ(zeros, regionBytes);  // nothing else on the image changed
      }
      if (level == kStopNow && want == kInterrupted) {
        // The report came first: no flush of the file after the stop.
        std::size_t flushes = 0;
        for (const std::string& l : fs.Log()) flushes += l == "Flush " + M->target;
        std::size_t flushesBefore = 0;
        for (std::size_t i = 0; i <= k; ++i) flushesBefore += log[i] == "Flush " + M->target;
        EXPECT_EQ(flushes, flushesBefore);
      }
      return;
    }
    case kCompleted:
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.out.rfind(warn + "product: Wipewright By Tallowick\nstatus: completed\n", 0), 0u)
          << o.out;
      EXPECT_TRUE(fs.Exists(reportPath));
      EXPECT_FALSE(fs.Exists(M->target));
      return;
  }
}

void RunInterruptions(bool block) {
  std::vector<std::string> log;
  {
    FakeOs fs(Flavor());
    Setup(fs, block);
    Outcome o = RunWipe(block, nullptr, /*zero=*/true);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    log = fs.Log();
    // Every call logs one line, so a line's position names the call.
    int lines[kOpCount] = {};
    for (const std::string& l : log) ++lines[static_cast<int>(OpNamed(l.substr(0, l.find(' '))))];
    for (int i = 0; i < kOpCount; ++i) {
      const Op op = static_cast<Op>(i);
      if (op == Op::Now || op == Op::Random || op == Op::Sha256) continue;  // not logged
      ASSERT_EQ(lines[i], fs.Calls(op)) << OpName(op);
    }
  }
  int cases = 0;
  for (std::size_t k = 0; k < log.size(); ++k) {
    CheckInterruption(block, kStopRequested, log, k);
    ++cases;
    if (log[k].compare(0, 6, "Write ") == 0 || log[k].compare(0, 8, "WriteAt ") == 0 ||
        log[k].compare(0, 6, "Flush ") == 0) {
      CheckInterruption(block, kStopNow, log, k);
      ++cases;
    }
  }
  std::printf("%s%s wipe: %d interruption cases\n", M->onLinux ? "Linux " : "",
              block ? "block" : "stream", cases);
}

using InterruptMatrix = OnEachMachine;
TEST_P(InterruptMatrix, Wipe) { RunInterruptions(GetParam().block); }
INSTANTIATE_TEST_SUITE_P(Machines, InterruptMatrix, ::testing::ValuesIn(kVariants), VariantName);

}  // namespace
}  // namespace ww::testing
