// SPDX-License-Identifier: Apache-2.0
// The wipe task from its checks to its saved report, through the seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/base/warnings.h"
#include "core/safe/status.h"
#include "core/safe/target.h"
#include "core/wipe/units.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;
using testing::SysError;

// Keep this order: strings at namespace scope are initialised from top to bottom, and kPath is
// built from kDir. The reports get a folder of their own, so a listing of kDir shows what is left
// of the target and nothing else.
const std::string kDir = "C:\\data";
const std::string kPath = kDir + "\\secret.bin";
const std::string kReports = "C:\\reports";
const std::string kAckMessage = "block mode requires --ack JKFJM-TOSG-MDN";
// Noon UTC with an offset of 3600 seconds, so the local time is 13:00:00. The "130000" at the end
// of the expected task IDs comes from this; changing either number changes the report file names
// too.
constexpr os::Instant kStart{1765800000000000000LL, 3600};

// A request that passes every check as it stands, so a test changes just the option it is about.
// Mode "zero" makes the result predictable: an overwritten file can be compared with a string of
// NUL bytes.
WipeOptions Request() {
  WipeOptions o;
  o.Target = kPath;
  o.Mode = "zero";
  o.Passes = 1;
  o.DeleteAfter = true;
  o.Yes = true;
  o.ReportDir = kReports;
  return o;
}

// EXPECT rather than ASSERT, because a failing ASSERT returns without a value and does not compile
// in a function that returns a string.
std::string Sha256Hex(const std::string& bytes) {
  std::uint8_t d[32];
  EXPECT_TRUE(os::Sys().Sha256(bytes.data(), bytes.size(), d).ok());
  return text::Hex(d, sizeof d);
}

// The saved file holds exactly the returned report, and the digest is its own.
void ExpectSaved(const FakeOs& fs, const WipeOutcome& out) {
  ASSERT_FALSE(out.ReportPath.empty());
  EXPECT_EQ(out.ReportPath, kReports + "\\" + out.Report.TaskID + ".json");
  const std::string stored = fs.Contents(out.ReportPath);
  EXPECT_EQ(stored, ReportJson(out.Report));
  EXPECT_EQ(out.ReportSha256, Sha256Hex(stored));
}

// Gives each test a fake system of its own with a known clock and a ten-byte target. WipeFile is
// not handed the FakeOs, so tests that declare another one in their body rely on that newer one
// answering the calls.
class WipeTask : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.SetClock(kStart);
    fs.AddFile(kPath, "0123456789");
  }
  FakeOs fs;
};

// Most cases break several rules at once, and the one message that comes back shows which check
// ran first. Together they fix the order: path, guard, passes, mode, verify, --yes, phrase. A new
// check needs a case that also breaks the check after it.
TEST_F(WipeTask, RefusalsComeInOrderAndTouchNothing) {
  fs.AddFile("C:\\Windows\\secret.bin", "system");
  struct Case {
    const char* name;
    std::function<void(WipeOptions&)> change;
    std::string message;  // empty: the path error of NormalizeTarget
  };
  const std::string passes =
      "passes > 7 is refused; modern media should use crypto erase or whole-device "
      "sanitization instead";
  const Case cases[] = {
      {"path error before everything",
       [](WipeOptions& o) {
         o.Target = kDir + "\\missing.bin";
         o.Passes = 9;
         o.Mode = "ones";
         o.Yes = false;
       },
       ""},
      {"guard before passes",
       [](WipeOptions& o) {
         o.Target = "C:\\Windows\\secret.bin";
         o.Passes = 9;
       },
       "refuse system/sensitive path without --allow-system: C:\\Windows\\secret.bin"},
      {"passes before mode",
       [](WipeOptions& o) {
         o.Passes = 8;
         o.Mode = "ones";
         o.Yes = false;
       },
       passes},
      {"mode before --yes",
       [](WipeOptions& o) {
         // Verify is wrong here as well, so the expected message places the mode check before the
         // verify check and not just before --yes.
         o.Mode = "ones";
         o.Verify = "some";
         o.Yes = false;
       },
       "mode must be random or zero"},
      {"verify after the mode, before --yes",
       [](WipeOptions& o) {
         o.Verify = "all";
         o.Yes = false;
       },
       "verify must be sample or full"},
      {"--yes before the phrase",
       [](WipeOptions& o) {
         o.Yes = false;
         o.BlockMode = true;
       },
       "refuse without --yes"},
      {"phrase with a blank",
       [](WipeOptions& o) {
         // The phrase must match exactly. Mode and verify are trimmed and may be in either case,
         // but a leading blank or lower case in the phrase is refused.
         o.BlockMode = true;
         o.Ack = " JKFJM-TOSG-MDN";
       },
       kAckMessage},
      {"phrase in lower case",
       [](WipeOptions& o) {
         o.BlockMode = true;
         o.Ack = "jkfjm-tosg-mdn";
       },
       kAckMessage},
  };
  // All cases share the fixture's fs, which works because a refusal changes nothing. The call
  // counts below add up over the loop, so one case that opens the target for writing also fails
  // those after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WipeOptions o = Request();
    c.change(o);
    std::string expected = c.message;
    if (expected.empty()) {
      std::string abs;
      FileStatus st;
      expected = NormalizeTarget(o.Target, &abs, &st).message();
      // Without this, a target that NormalizeTarget accepts would leave the expected message
      // empty, and the case would then be asking WipeFile to succeed.
      ASSERT_FALSE(expected.empty());
    }
    WipeOutcome out;
    // A leftover from an earlier run: WipeFile has to clear the outcome even when it refuses, or a
    // caller could take an old report for the new one.
    out.ReportPath = "stale";
    Error e = WipeFile(o, &out);
    EXPECT_EQ(e.message(), expected);
    EXPECT_EQ(out.Report.TaskID, "");
    EXPECT_EQ(out.Report.Status, "");
    EXPECT_EQ(out.ReportPath, "");
    EXPECT_EQ(out.ReportSha256, "");
    EXPECT_EQ(fs.Contents(kPath), "0123456789");
    EXPECT_EQ(fs.Contents("C:\\Windows\\secret.bin"), "system");
    EXPECT_FALSE(fs.Exists(kReports));
    // These calls open for writing, create, rename or delete. Plain read access is not listed,
    // since the checks have to look at the target.
    for (Op op : {Op::OpenReadWrite, Op::CreateNew, Op::MakeDir, Op::OpenForDelete,
                  Op::RenameOpen, Op::DeleteOpen, Op::Remove, Op::OpenRawVolume}) {
      EXPECT_EQ(fs.Calls(op), 0) << testing::OpName(op);
    }
  }
}

// Zero and negative pass counts become 1, and 7 is the highest count accepted. Mode and verify are
// trimmed and lower-cased; when empty they become "random" and "sample". The report holds the
// normalised values, not the ones typed.
TEST(WipeTaskOptions, PassesModeAndVerifyAreNormalised) {
  struct Case {
    std::int64_t passes;
    const char* mode;
    std::int64_t recordedPasses;
    const char* recordedMode;
    const char* verify;
    const char* recordedVerify;
  };
  const Case cases[] = {
      {0, " Zero\t", 1, "zero", "", "sample"},
      {-3, "", 1, "random", " FULL ", "full"},
      {7, "RANDOM", 7, "random", "Sample", "sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passes);
    // A new system for each case, because the wipe before it deleted the target.
    FakeOs fs;
    fs.AddFile(kPath, "0123456789");
    WipeOptions o = Request();
    o.Passes = c.passes;
    o.Mode = c.mode;
    o.Verify = c.verify;
    o.Ack = "not looked at outside block mode";
    WipeOutcome out;
    Error e = WipeFile(o, &out);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(out.Report.Passes, c.recordedPasses);
    EXPECT_EQ(out.Report.Mode, c.recordedMode);
    EXPECT_EQ(out.Report.Verify.Method, c.recordedVerify);
    // Each pass writes the whole ten-byte file, so 7 passes count 70 bytes, while the request for
    // -3 passes counts 10.
    EXPECT_EQ(out.Report.BytesWritten, static_cast<std::uint64_t>(10 * c.recordedPasses));
    // One flush for each pass, exactly: leaving one out between passes fails here, and so does an
    // extra one logged under this name.
    EXPECT_EQ(fs.LogOf("Flush ").size(), static_cast<std::size_t>(c.recordedPasses));
  }
}

TEST_F(WipeTask, CompletedStreamTask) {
  // The relative target is resolved against this folder. The report keeps both forms: TargetPath
  // as it was given and AbsPath as it was resolved.
  fs.SetCwd(kDir);
  WipeOptions o = Request();
  o.Target = "secret.bin";
  o.Passes = 2;
  WipeOutcome out;
  Error e = WipeFile(o, &out);
  ASSERT_TRUE(e.ok()) << e.message();
  const WipeReport& r = out.Report;
  EXPECT_EQ(r.TaskID, "WW-20251215-130000");
  EXPECT_EQ(r.StartedAt.UnixNanos, kStart.UnixNanos);  // the first clock reading
  EXPECT_EQ(r.StartedAt.OffsetSeconds, 3600);
  // Strictly greater, so the fake clock has to move on between two readings; a clock standing
  // still at kStart would fail here.
  EXPECT_GT(r.FinishedAt.UnixNanos, r.StartedAt.UnixNanos);
  EXPECT_EQ(r.TargetPath, "secret.bin");
  EXPECT_EQ(r.AbsPath, kPath);
  EXPECT_EQ(r.OriginalSize, 10);
  EXPECT_EQ(r.Platform, "windows");
  EXPECT_EQ(r.Mode, "zero");
  EXPECT_EQ(r.Passes, 2);
  EXPECT_FALSE(r.BlockMode);
  EXPECT_TRUE(r.DeleteAfter);
  // The volume, cluster size and extent count belong to block mode and keep their empty values in
  // a stream wipe.
  EXPECT_EQ(r.VolumeOrDevice, "");
  EXPECT_EQ(r.ClusterSize, 0u);
  EXPECT_EQ(r.ExtentCount, 0);
  EXPECT_EQ(r.BytesWritten, 20u);
  EXPECT_TRUE(r.Verified);
  EXPECT_TRUE(r.Deleted);
  EXPECT_EQ(r.Status, "completed");
  EXPECT_EQ(r.Warnings, WarningsForCommonLimits());
  EXPECT_TRUE(r.Errors.empty());
  // An empty folder shows that both the original name and the temporary name given before deletion
  // are gone.
  EXPECT_TRUE(fs.Names(kDir).empty()) << ::testing::PrintToString(fs.Names(kDir));
  ExpectSaved(fs, out);
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);
}

// Where the read-back goes through the cache (Windows without unbuffered
// reads, as under Wine), the comparison still decides `verified`, and the
// report says the cache may have answered it.
TEST_F(WipeTask, AReadBackThroughTheCacheIsSaidInTheReport) {
  fs.Fail(Op::OpenReadDirect, 0, SysError(os::kErrNotSupported));
  WipeOutcome out;
  Error e = WipeFile(Request(), &out);
  ASSERT_TRUE(e.ok()) << e.message();
  const WipeReport& r = out.Report;
  EXPECT_TRUE(r.Verified);
  EXPECT_EQ(r.Verify.Source, "cached");
  EXPECT_EQ(r.Status, "completed");
  std::vector<std::string> warnings = WarningsForCommonLimits();
  warnings.push_back(
      "The read-back was served by the system's cache; it does not show that the device kept "
      "the overwrite.");
  EXPECT_EQ(r.Warnings, warnings);
  ExpectSaved(fs, out);
}

TEST_F(WipeTask, KeptFileIsOverwrittenAndCompleted) {
  WipeOptions o = Request();
  o.DeleteAfter = false;
  WipeOutcome out;
  ASSERT_TRUE(WipeFile(o, &out).ok());
  EXPECT_EQ(fs.Contents(kPath), std::string(10, '\0'));
  EXPECT_FALSE(out.Report.Deleted);
  EXPECT_EQ(out.Report.Status, "completed");
  // The rename is part of the deletion, so a file that is kept also keeps its name.
  EXPECT_EQ(fs.Calls(Op::RenameOpen), 0);
  ExpectSaved(fs, out);
}

// What the read-back cannot read or finds different fails the task: the
// file stays under its name, and the report counts what the passes wrote.
TEST_F(WipeTask, AReadBackThatFailsOrDiffersFailsTheTaskAndKeepsTheFile) {
  struct Case {
    const char* name;
    // True: the passes report success but the medium keeps the old bytes. False: the first ReadAt
    // fails instead.
    bool lying;
    std::string error;
    // Counts of the read-back. The digits '0' to '9' are bytes 0x30 to 0x39, none of them zero, so
    // all ten differ from the zeros written and the first difference is at offset 0. A read that
    // fails at once leaves both at 0.
    std::uint64_t compared, differed;
  };
  const Case cases[] = {
      {"a read fails", false, "read " + kPath + ": " + SysError(os::kErrAccessDenied).message(), 0, 0},
      {"the device kept nothing", true,
       "read-back differs from what was written: 10 of 10 bytes compared differ, first at offset 0; the "
       "device did not keep the overwrite",
       10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.SetClock(kStart);
    fs.AddFile(kPath, "0123456789");
    if (c.lying) {
      fs.SetMediumKeepsNothing(kPath);
    } else {
      fs.Fail(Op::ReadAt, 1, SysError(os::kErrAccessDenied));
    }
    WipeOptions o = Request();
    o.Passes = 2;
    WipeOutcome out;
    Error e = WipeFile(o, &out);
    EXPECT_EQ(e.message(), c.error);
    const WipeReport& r = out.Report;
    EXPECT_EQ(r.Status, "failed");
    EXPECT_EQ(r.Errors, std::vector<std::string>{c.error});
    // Both passes count, 2 times 10 bytes, although the read-back compares the ten bytes of the
    // file just once.
    EXPECT_EQ(r.BytesWritten, 20u);
    EXPECT_FALSE(r.Verified);
    EXPECT_FALSE(r.Deleted);
    // Set as soon as a read-back was attempted, even if it compared nothing. A task whose
    // overwrite fails leaves it false.
    EXPECT_TRUE(r.HasVerification);
    EXPECT_EQ(r.Verify.Method, "sample");
    EXPECT_EQ(r.Verify.Source, "direct");
    EXPECT_EQ(r.Verify.BytesCompared, c.compared);
    EXPECT_EQ(r.Verify.BytesDiffered, c.differed);
    EXPECT_EQ(fs.Names(kDir), std::vector<std::string>{"secret.bin"});
    EXPECT_EQ(fs.Calls(Op::OpenForDelete), 0);
    ExpectSaved(fs, out);
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

// The overwrite has done its work, so WipeFile returns no error; callers have to look at Status
// and Errors to learn that a file is still there.
TEST_F(WipeTask, FailingRemovalIsPartialNotAnError) {
  fs.Fail(Op::DeleteOpen, 1, SysError(os::kErrAccessDenied));
  WipeOutcome out;
  Error e = WipeFile(Request(), &out);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Report.Status, "partial");
  EXPECT_FALSE(out.Report.Deleted);
  ASSERT_EQ(out.Report.Errors.size(), 1u);
  // The file was renamed before the deletion failed. Its new name is read from the folder, and the
  // error must give that name, since the original path no longer leads to the file.
  const std::vector<std::string> left = fs.Names(kDir);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(out.Report.Errors[0], "overwrite completed but delete failed: remove " + kDir +
                                      "\\" + left[0] + ": " +
                                      SysError(os::kErrAccessDenied).message());
  // rfind with position 0 tests for a prefix; the rest of the name is left open.
  EXPECT_EQ(left[0].rfind(".wipewright-erased-", 0), 0u);
  ExpectSaved(fs, out);
}

TEST_F(WipeTask, FailingOverwriteSavesAFailedReportAndKeepsTheFile) {
  // The second pass fails (the first write makes the report's room): what
  // the first pass wrote is recorded.
  fs.Fail(Op::Write, 3, SysError(os::kErrAccessDenied));
  WipeOptions o = Request();
  o.Passes = 2;
  WipeOutcome out;
  Error e = WipeFile(o, &out);
  const std::string message = "write " + kPath + ": " + SysError(os::kErrAccessDenied).message();
  EXPECT_EQ(e.message(), message);
  EXPECT_EQ(out.Report.Status, "failed");
  EXPECT_EQ(out.Report.Errors, std::vector<std::string>{message});
  // Write 1 is the report's room, write 2 the first pass and write 3 the second. The failing write
  // adds nothing, so 10 of the 20 planned bytes are counted.
  EXPECT_EQ(out.Report.BytesWritten, 10u);
  EXPECT_FALSE(out.Report.HasVerification);
  EXPECT_FALSE(out.Report.Verified);
  EXPECT_FALSE(out.Report.Deleted);
  // A failed task gets an end time too.
  EXPECT_NE(out.Report.FinishedAt.UnixNanos, 0);
  EXPECT_TRUE(fs.Exists(kPath));
  EXPECT_EQ(fs.Calls(Op::OpenForDelete), 0);
  EXPECT_EQ(fs.Calls(Op::Remove), 0);
  ExpectSaved(fs, out);
}

// The report's folder and file come before the first write to the target: a
// folder that cannot be had, or no room for the report, refuses the task with
// nothing changed and no report file left.
TEST_F(WipeTask, ReportThatCannotBeMadeRefusesBeforeAnythingChanges) {
  const Error full = SysError(112);  // ERROR_DISK_FULL
  const std::string report = kReports + "\\WW-20251215-130000.json";
  struct Case {
    const char* name;
    // Runs on the case's own machine before WipeFile, to set up the one thing that goes wrong.
    std::function<void(FakeOs&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"the report folder is a file",
       [](FakeOs& f) { f.AddFile(kReports, "a file, not a folder"); },
       "mkdir " + kReports + ": " + SysError(os::kErrDirectory).message()},
      {"no room for the report",
       [&](FakeOs& f) {
         f.AddDir(kReports);
         // The report's room is the first write of a task, so this failure comes before any write
         // to the target. The report file already exists by then and has to be removed again,
         // which the last check of the loop confirms.
         f.Fail(Op::Write, 1, full);
       },
       "write " + report + ": " + full.message()},
      {"the report file cannot be made",
       [](FakeOs& f) {
         f.AddDir(kReports);
         f.Fail(Op::CreateNew, 1, SysError(os::kErrAccessDenied));
       },
       "open " + report + ": " + SysError(os::kErrAccessDenied).message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs machine;
    machine.SetClock(kStart);
    machine.AddFile(kPath, "0123456789");
    c.arrange(machine);
    WipeOutcome out;
    Error e = WipeFile(Request(), &out);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(out.ReportPath, "");
    // The report's path was already built from a task ID, but a refused task gives back an empty
    // outcome.
    EXPECT_EQ(out.Report.TaskID, "");
    EXPECT_EQ(machine.Contents(kPath), "0123456789");
    EXPECT_EQ(machine.Calls(Op::OpenReadWrite), 0);
    EXPECT_FALSE(machine.Exists(report));
  }
}

// When the report cannot be saved after the wipe, the error says what was
// done to the file, and no half-written report is left.
TEST_F(WipeTask, ReportThatCannotBeSavedAfterTheWipeSaysWhatWasDone) {
  const std::string reason = SysError(os::kErrAccessDenied).message();
  const std::string report = kReports + "\\WW-20251215-130000.json";
  const std::string cut = "truncate " + report + ": " + reason;
  struct Case {
    const char* name;
    // Takes the options as well, since one case differs by a request to keep the file and not by a
    // fault.
    std::function<void(FakeOs&, WipeOptions&)> arrange;
    std::string message, status;
  };
  const Case cases[] = {
      {"overwritten and deleted", [](FakeOs&, WipeOptions&) {},
       "the file was overwritten and deleted, but the report could not be saved: " + cut,
       "completed"},
      {"overwritten and kept", [](FakeOs&, WipeOptions& o) { o.DeleteAfter = false; },
       "the file was overwritten, but the report could not be saved: " + cut, "completed"},
      {"overwritten, the deletion failed",
       [](FakeOs& f, WipeOptions&) { f.Fail(Op::DeleteOpen, 1, SysError(os::kErrAccessDenied)); },
       "the file was overwritten but could not be deleted, and the report could not be saved: " + cut,
       "partial"},
      {"the overwrite failed",
       [](FakeOs& f, WipeOptions&) { f.Fail(Op::Write, 2, SysError(os::kErrAccessDenied)); },
       "write " + kPath + ": " + reason + "; the report could not be saved: " + cut, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs machine;
    machine.SetClock(kStart);
    machine.AddFile(kPath, "0123456789");
    machine.AddDir(kReports);
    // Saving truncates the report file made before the wipe, so this failure arrives when the
    // target has already been dealt with. Each expected message therefore ends with the same
    // truncate error.
    machine.Fail(Op::Truncate, 1, SysError(os::kErrAccessDenied));
    WipeOptions o = Request();
    c.arrange(machine, o);
    WipeOutcome out;
    Error e = WipeFile(o, &out);
    EXPECT_EQ(e.message(), c.message);
    // The status still tells how the wipe itself went, so "completed" can come together with an
    // error from WipeFile.
    EXPECT_EQ(out.Report.Status, c.status);
    EXPECT_EQ(out.ReportPath, "");
    EXPECT_EQ(out.ReportSha256, "");
    EXPECT_EQ(machine.Names(kReports), std::vector<std::string>{});
  }
}

// Adds what block mode needs: a target that fills two whole clusters, and the map of where they
// lie. The volume itself is left to each test, so a test that adds none gets a volume that cannot
// be opened.
class BlockTask : public WipeTask {
 protected:
  void SetUp() override {
    // The base comes first: it sets the clock and adds the ten-byte file, which the next line
    // replaces with 8,192 bytes.
    WipeTask::SetUp();
    fs.AddFile(kPath, std::string(8192, 'S'));
    // One run of two 4,096-byte clusters at LCN 10.
    fs.SetRetrievalPointers(kPath, FakeOs::RetrievalResponse(1, 0, {{2, 10}}));
  }
  WipeOptions BlockRequest() {
    WipeOptions o = Request();
    o.BlockMode = true;
    o.Ack = kAckPhrase;
    return o;
  }
};

TEST_F(BlockTask, CompletedBlockTaskRecordsTheVolume) {
  fs.AddVolume("\\\\.\\C:", 1 << 20);
  auto& image = fs.Volume("\\\\.\\C:");
  // Filled with a value other than zero, so that zeros found later must come from the wipe and not
  // from the volume's initial state.
  std::fill(image.begin(), image.end(), 0xFF);
  WipeOutcome out;
  Error e = WipeFile(BlockRequest(), &out);
  ASSERT_TRUE(e.ok()) << e.message();
  const WipeReport& r = out.Report;
  EXPECT_TRUE(r.BlockMode);
  // Two clusters of 4,096 bytes in one pass. Counting the stream pre-pass as well would give
  // 16,384.
  EXPECT_EQ(r.BytesWritten, 8192u);  // the stream pre-pass is not counted
  EXPECT_TRUE(r.Verified);
  EXPECT_EQ(r.VolumeOrDevice, "\\\\.\\C:");
  EXPECT_EQ(r.ClusterSize, 4096u);
  EXPECT_EQ(r.ExtentCount, 1);
  EXPECT_EQ(r.Status, "completed");
  std::vector<std::string> warnings = WarningsForCommonLimits();
  warnings.push_back(
      "Block mode overwrites the file's currently reported extents only; it is experimental "
      "and may require administrator/root privileges.");
  warnings.push_back(
      "Block mode refuses shared, delayed-allocation, encoded, inline, or unknown extents "
      "where the platform can report them.");
  // The raw volume is read back through the system's cache.
  warnings.push_back(CachedReadBackWarning());
  EXPECT_EQ(r.Warnings, warnings);
  // LCN 10 times 4,096 is byte 40,960, and two clusters end at 49,152. The range is 8,192 bytes
  // long, so this count means every byte in it is zero.
  EXPECT_EQ(std::count(image.begin() + 40960, image.begin() + 49152, 0), 8192);
  EXPECT_EQ(fs.Calls(Op::Read), 0);  // no stream read-back in block mode
  ExpectSaved(fs, out);
}

// No volume was added, so the raw open fails. Volume and extent count stay empty in the report,
// and the target keeps its name because deletion is not reached.
TEST_F(BlockTask, UnopenableVolumeFailsTheTask) {
  WipeOutcome out;
  Error e = WipeFile(BlockRequest(), &out);
  EXPECT_EQ(e.message().rfind("open raw volume failed, run as Administrator? ", 0), 0u)
      << e.message();
  EXPECT_EQ(out.Report.Status, "failed");
  EXPECT_EQ(out.Report.Errors, std::vector<std::string>{e.message()});
  EXPECT_EQ(out.Report.VolumeOrDevice, "");
  EXPECT_EQ(out.Report.ExtentCount, 0);
  EXPECT_TRUE(fs.Exists(kPath));
  ExpectSaved(fs, out);
}

TEST_F(WipeTask, HardLinksAreRefusedUnlessAllowed) {
  fs.SetLinks(kPath, 3);
  WipeOptions o = Request();
  o.Mode = "ones";  // the link count is looked at before the options
  WipeOutcome out;
  Error e = WipeFile(o, &out);
  EXPECT_EQ(e.message(), "refuse file with 3 hard links without --allow-system: " + kPath);
  EXPECT_EQ(fs.Contents(kPath), "0123456789");
  EXPECT_FALSE(fs.Exists(kReports));

  // The same file serves again, since the refusal left it as it was. With AllowSystem the link
  // count no longer refuses the task but becomes a warning that states the number.
  o = Request();
  o.AllowSystem = true;
  ASSERT_TRUE(WipeFile(o, &out).ok());
  EXPECT_EQ(out.Report.Status, "completed");
  std::vector<std::string> warnings = WarningsForCommonLimits();
  warnings.push_back("The file has 3 hard links: a wipe removes only this name, and the other "
                     "names remain.");
  EXPECT_EQ(out.Report.Warnings, warnings);
  ExpectSaved(fs, out);
}

// Where the file really is decides, not how its path was written.
TEST_F(WipeTask, FinalPathInAProtectedFolderIsRefused) {
  struct Case {
    const char* name;
    // Written with the four-character prefix that Windows puts before such paths. The expected
    // messages show the path without it, and an administrative share as its drive: c$ becomes c:.
    // An empty string stands for a system that cannot tell, which is refused as well.
    std::string finalPath;  // as the system reports it
    std::string message;
  };
  const Case cases[] = {
      {"Windows folder", "\\\\?\\C:\\Windows\\System32\\x.bin",
       "refuse system/sensitive path without --allow-system: C:\\Windows\\System32\\x.bin"},
      {"administrative share", "\\\\?\\UNC\\host\\c$\\ProgramData\\x.bin",
       "refuse system/sensitive path without --allow-system: c:\\ProgramData\\x.bin"},
      {"AppData", "\\\\?\\D:\\Users\\me\\AppData\\x.bin",
       "refuse AppData path without --allow-system: D:\\Users\\me\\AppData\\x.bin"},
      {"no final path", "", "cannot determine where the target is: " + kPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs local;
    local.AddFile(kPath, "0123456789");
    // The first four characters, the prefix, are cut off before the path goes to the fake. The
    // empty case is handled apart because substr(4) on an empty string throws.
    local.SetFinalPath(kPath, c.finalPath.empty() ? "" : c.finalPath.substr(4));
    WipeOutcome out;
    Error e = WipeFile(Request(), &out);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(local.Contents(kPath), "0123456789");
    EXPECT_FALSE(local.Exists(kReports));
    EXPECT_EQ(local.Calls(Op::OpenReadWrite), 0);
    // With --allow-system the guard, final path included, is off.
    WipeOptions allowed = Request();
    allowed.AllowSystem = true;
    // The same target goes through for every case, even where no final path is known.
    ASSERT_TRUE(WipeFile(allowed, &out).ok());
    EXPECT_TRUE(out.Report.Deleted);
  }
}

// Someone swaps the file's folder for a junction into a protected folder that
// holds a file of the same name, right before one of the later opens. The
// substitute is never written, renamed or deleted, and no report says "deleted".
TEST(WipeTaskBinding, FolderSwappedBeforeEachLaterOpen) {
  const std::string victim = "C:\\Windows\\sys\\secret.bin";
  const std::string changed = "target changed after it was checked: " + kPath;
  struct Case {
    const char* name;
    bool block;
    // The swap happens at the first call of this operation, which picks the step under test.
    Op op;
    std::string status;
    std::string error;  // the task's error entry
    bool overwritten;   // the checked file (now elsewhere) holds zeros
    bool verified;
  };
  const Case cases[] = {
      {"extent map", true, Op::OpenForExtents, "failed", changed, false, false},
      {"block pre-pass", true, Op::OpenReadWrite, "failed",
       "pre block stream overwrite failed: " + changed, false, false},
      {"stream overwrite", false, Op::OpenReadWrite, "failed", changed, false, false},
      {"read-back", false, Op::OpenReadDirect, "failed", changed, true, false},
      {"rename and delete", false, Op::OpenForDelete, "partial",
       "overwrite completed but delete failed: " + changed, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.SetClock(kStart);
    fs.AddFile(kPath, std::string(8192, 'S'));
    fs.AddFile(victim, "system data");
    fs.SetRetrievalPointers(kPath, FakeOs::RetrievalResponse(1, 0, {{2, 10}}));
    fs.AddVolume("\\\\.\\C:", 1 << 20);
    // The real folder moves away with the checked file in it, and the junction takes its name.
    // From then on kPath leads to the victim, so opening by path alone would reach the wrong file.
    fs.OnCall(c.op, 1, [&fs] {
      fs.Move(kDir, "C:\\moved");
      fs.AddJunction(kDir, "C:\\Windows\\sys");
    });
    WipeOptions o = Request();
    if (c.block) {
      o.BlockMode = true;
      o.Ack = kAckPhrase;
    }
    WipeOutcome out;
    Error e = WipeFile(o, &out);
    EXPECT_EQ(fs.Contents(victim), "system data");
    // The listing also rules out a rename: a victim given a temporary name would show up here even
    // with its contents intact.
    EXPECT_EQ(fs.Names("C:\\Windows\\sys"), std::vector<std::string>{"secret.bin"});
    EXPECT_EQ(fs.Contents("C:\\moved\\secret.bin"),
              c.overwritten ? std::string(8192, '\0') : std::string(8192, 'S'));
    EXPECT_EQ(out.Report.Status, c.status);
    EXPECT_EQ(out.Report.Errors, std::vector<std::string>{c.error});
    EXPECT_FALSE(out.Report.Deleted);
    EXPECT_EQ(out.Report.Verified, c.verified);
    // A failed deletion alone is no error from WipeFile; the other steps must return one.
    EXPECT_EQ(e.ok(), c.status == "partial") << e.message();
    // The read-back never reads the substitute either.
    EXPECT_EQ(fs.LogOf("ReadAt C:\\Windows").size(), 0u);
    ExpectSaved(fs, out);
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace ww
