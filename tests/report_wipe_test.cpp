// SPDX-License-Identifier: Apache-2.0
// The wipe report's JSON bytes, the task identifier and saving the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/report/report.h"
#include "support/fake_os.h"
#include "support/expected_output.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::kWarn1;
using testing::kWarn2;
using testing::Op;
using testing::SysError;


// Shared fixture for most tests below. It leaves VolumeOrDevice, ClusterSize and Errors unset so
// their members drop out of the JSON. Its values are repeated in the two long expected texts, and
// its TaskID in the expected file names, so a change here must be carried there as well.
WipeReport StreamReport() {
  WipeReport r;
  r.TaskID = "WW-20251215-130000";
  // The identifier agrees with StartedAt in local time: 1765800000 s is 12:00:00 UTC, and the 3600
  // s offset makes it 13:00:00. It also becomes the stem of the saved file's name.
  r.StartedAt = {1765800000500000000LL, 3600};
  // An instant is nanoseconds since 1970 plus an offset in seconds. Here 12:01:02 UTC less 16200 s
  // prints as 07:31:02-04:30, which covers a negative offset that is not a whole hour. StartedAt's
  // half second prints as ".5", without trailing zeros.
  r.FinishedAt = {1765800062000000000LL, -16200};
  // Backslashes and quotes in both paths make the JSON escaping visible.
  r.TargetPath = "..\\docs\\a \"b\".txt";
  r.AbsPath = "C:\\docs\\a \"b\".txt";
  r.OriginalSize = 10;
  r.Platform = "windows";
  r.Mode = "zero";
  r.Passes = 2;
  r.DeleteAfter = true;
  r.BytesWritten = 20;
  r.Verified = true;
  r.Deleted = true;
  r.Status = "completed";
  r.Warnings = {kWarn1, kWarn2};
  r.Medium.Device = "\\\\.\\C:";
  r.Medium.Model = "Samsung SSD 870 EVO 1TB";
  r.Medium.Serial = "S6PTNZ0R";
  r.Medium.Firmware = "SVT02B6Q";
  r.Medium.Bus = "sata";
  // A false that was set is still printed. The block report below never sets this member, and
  // there it is left out, so unset and false must stay distinct.
  r.Medium.Rotational = false;
  r.Medium.Trim = true;
  r.Medium.Removable = false;
  r.Medium.FileSystem = "NTFS";
  r.Tool = {"Wipewright", "0.1.0", "windows", std::string(64, 'e')};
  // The first argument chooses the description: false gives "(logical)", true gives "(logical,
  // then raw extents)".
  r.Method = MethodOf(false, "zero", 2, "sample");
  r.Note = "INC-4711 <\"x\">";
  return r;
}

// Hashes the whole buffer in one call. Tests compare this with digests the report code returns,
// including the one ThisTool builds up from several reads.
std::string Sha256Hex(const std::string& bytes) {
  std::uint8_t d[32];
  EXPECT_TRUE(os::Sys().Sha256(bytes.data(), bytes.size(), d).ok());
  return text::Hex(d, sizeof d);
}

TEST(ReportJson, StreamReportLeavesOutVolumeClusterAndErrors) {
  // The full text is compared, so member order, indentation and the absence of a final newline are
  // all fixed here. The raw string is broken twice to splice in the warning constants as they are,
  // which works as long as they hold nothing JSON would escape. Note that extent_count is printed
  // even at 0, unlike cluster_size.
  const std::string expected = R"json({
  "task_id": "WW-20251215-130000",
  "started_at": "2025-12-15T13:00:00.5+01:00",
  "finished_at": "2025-12-15T07:31:02-04:30",
  "target_path": "..\\docs\\a \"b\".txt",
  "abs_path": "C:\\docs\\a \"b\".txt",
  "original_size": 10,
  "platform": "windows",
  "mode": "zero",
  "passes": 2,
  "block_mode": false,
  "delete_after": true,
  "extent_count": 0,
  "bytes_written": 20,
  "verified": true,
  "deleted": true,
  "status": "completed",
  "warnings": [
    ")json" + std::string(kWarn1) + R"json(",
    ")json" + kWarn2 + R"json("
  ],
  "medium": {
    "device": "\\\\.\\C:",
    "model": "Samsung SSD 870 EVO 1TB",
    "serial": "S6PTNZ0R",
    "firmware": "SVT02B6Q",
    "bus": "sata",
    "rotational": false,
    "trim": true,
    "removable": false,
    "file_system": "NTFS"
  },
  "tool": {
    "name": "Wipewright",
    "version": "0.1.0",
    "platform": "windows",
    "sha256": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"
  },
  "method": {
    "description": "overwrite, file scope (logical)",
    "mode": "zero",
    "passes": 2,
    "verification": "sample"
  },
  "note": "INC-4711 \u003c\"x\"\u003e",
  "schema_version": 1
})json";
  EXPECT_EQ(ReportJson(StreamReport()), expected);
}

// A name the text cannot carry keeps its replacement characters, and its
// exact form follows it as hex: Linux bytes, Windows UTF-16LE code units.
TEST(ReportJson, ExactNamesBesideTextThatCannotCarryThem) {
  const struct {
    os::Platform form;
    const char* target;
    const char* abs;
    std::string head;  // the members from "target_path" to "abs_path" (or its hex)
  } cases[] = {
      {os::Platform::Linux, "a\xff.bin", "/home/u/a\xff.bin",
       "  \"target_path\": \"a\\ufffd.bin\",\n"
       "  \"target_path_hex\": \"61ff2e62696e\",\n"
       "  \"abs_path\": \"/home/u/a\\ufffd.bin\",\n"
       "  \"abs_path_hex\": \"2f686f6d652f752f61ff2e62696e\",\n"},
      // Only the path that needs it.
      {os::Platform::Linux, "/x/\xc3\xa9", "/x/\xc3\xa9",
       "  \"target_path\": \"/x/\xc3\xa9\",\n  \"abs_path\": \"/x/\xc3\xa9\",\n"},
      {os::Platform::Linux, "b", "/d/\xed\xa0\x80",
       "  \"target_path\": \"b\",\n"
       "  \"abs_path\": \"/d/\\ufffd\\ufffd\\ufffd\",\n"
       "  \"abs_path_hex\": \"2f642feda080\",\n"},
      // Windows: an unpaired surrogate (U+D800) beside a pair (U+1F600).
      {os::Platform::Windows, "\xed\xa0\x80\xf0\x9f\x98\x80", "C:\\\xed\xa0\x80",
       "  \"target_path\": \"\xef\xbf\xbd\xf0\x9f\x98\x80\",\n"
       "  \"target_path_hex\": \"00d83dd800de\",\n"
       "  \"abs_path\": \"C:\\\\\xef\xbf\xbd\",\n"
       "  \"abs_path_hex\": \"43003a005c0000d8\",\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abs);
    // The fake decides how names are read and which hex form is used. The report's own Platform
    // member stays "windows" in every case, even the Linux ones, so it must not be what ReportJson
    // goes by.
    FakeOs fs(c.form);
    WipeReport r = StreamReport();
    r.TargetPath = c.target;
    r.AbsPath = c.abs;
    const std::string json = ReportJson(r);
    const std::size_t from = json.find("  \"target_path\"");
    // original_size is the first member after the paths, so the slice holds whatever lies between.
    // A hex member that is missing, or present without need, therefore fails the comparison.
    const std::size_t to = json.find("  \"original_size\"");
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(json.substr(from, to - from), c.head);
  }
}

// Counterpart of the stream report: block members and errors are present, while the note and most
// of the medium are unset and must be absent. FinishedAt is not set either and still prints, as
// the start of 1970.
TEST(ReportJson, BlockReportWithErrorAndZeroFinishTime) {
  WipeReport r;
  r.TaskID = "WW-20251215-130000";
  // All nine fractional digits are significant and must survive, and a zero offset prints as "Z"
  // rather than "+00:00".
  r.StartedAt = {1765800000123456789LL, 0};
  r.TargetPath = "x.bin";
  r.AbsPath = "D:\\x.bin";
  r.OriginalSize = 8192;
  r.Platform = "windows";
  r.Mode = "random";
  r.Passes = 1;
  r.BlockMode = true;
  r.VolumeOrDevice = "\\\\.\\D:";
  r.ClusterSize = 4096;
  r.ExtentCount = 2;
  r.BytesWritten = 12288;
  r.Status = "failed";
  r.Warnings = {"w1", "w2", "w3", "w4"};
  r.Errors = {"write \\\\.\\D: Access denied."};
  // What is not known stays out: the medium says why, the tool has no digest.
  r.Medium.Via = {"loop device /dev/loop0, backing file /dev/shm/x.img"};
  r.Medium.Unknown = "the file system 0:27 has no block device (mounted from tmpfs)";
  r.Medium.FileSystem = "ext4";
  // An empty digest drops the "sha256" member instead of printing an empty string.
  r.Tool = {"Wipewright", "0.1.0", "windows", ""};
  r.Method = MethodOf(true, "random", 1, "sample");
  const std::string expected = R"json({
  "task_id": "WW-20251215-130000",
  "started_at": "2025-12-15T12:00:00.123456789Z",
  "finished_at": "1970-01-01T00:00:00Z",
  "target_path": "x.bin",
  "abs_path": "D:\\x.bin",
  "original_size": 8192,
  "platform": "windows",
  "mode": "random",
  "passes": 1,
  "block_mode": true,
  "delete_after": false,
  "volume_or_device": "\\\\.\\D:",
  "cluster_size": 4096,
  "extent_count": 2,
  "bytes_written": 12288,
  "verified": false,
  "deleted": false,
  "status": "failed",
  "warnings": [
    "w1",
    "w2",
    "w3",
    "w4"
  ],
  "errors": [
    "write \\\\.\\D: Access denied."
  ],
  "medium": {
    "via": [
      "loop device /dev/loop0, backing file /dev/shm/x.img"
    ],
    "unknown": "the file system 0:27 has no block device (mounted from tmpfs)",
    "file_system": "ext4"
  },
  "tool": {
    "name": "Wipewright",
    "version": "0.1.0",
    "platform": "windows"
  },
  "method": {
    "description": "overwrite, file scope (logical, then raw extents)",
    "mode": "random",
    "passes": 1,
    "verification": "sample"
  },
  "schema_version": 1
})json";
  EXPECT_EQ(ReportJson(r), expected);
}

// The digest covers the whole executable, read in pieces; a file that cannot
// be had, or read to its end, gives no digest rather than one of a part.
TEST(ThisTool, NamesTheProgramAndHashesItsFile) {
  for (os::Platform flavor : {os::Platform::Windows, os::Platform::Linux}) {
    FakeOs fs(flavor);
    const bool lx = flavor == os::Platform::Linux;
    const std::string exe = lx ? "/usr/bin/wipewright" : "C:\\Tools\\wipewright.exe";
    // Large enough that reading it takes several calls, which the read count and the injected
    // fault below both depend on.
    std::string bytes(200000, '\0');
    // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts the pattern, so byte 0 is
    // 0 but byte 256 is 1, and a block hashed twice, skipped or out of order changes the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    fs.AddFile(exe, bytes);

    // No program file is set yet, so there is nothing to hash. The other members are still filled,
    // and the platform is simply the argument, whatever the fake's flavor.
    ToolInfo none = ThisTool("linux");
    EXPECT_EQ(none.Name, "Wipewright");
    EXPECT_EQ(none.Version, "0.1.0");
    EXPECT_EQ(none.Platform, "linux");
    EXPECT_EQ(none.Sha256, "");

    fs.SetProgramFile(exe);
    const ToolInfo t = ThisTool(lx ? "linux" : "windows");
    EXPECT_EQ(t.Sha256, Sha256Hex(bytes));
    EXPECT_EQ(t.Platform, lx ? "linux" : "windows");
    EXPECT_GE(fs.Calls(Op::Read), 4);  // in pieces, never the whole file at once

    // Fault positions count from the fake's creation, hence the offset from the calls made so far.
    // The second read of the next run fails, after a first piece was already read, so a digest of
    // that piece alone would show up as a non-empty string.
    fs.Fail(Op::Read, fs.Calls(Op::Read) + 2, SysError(os::kErrWriteFault));
    EXPECT_EQ(ThisTool("windows").Sha256, "");
    // The failed read must not leave the executable open.
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

TEST(NewTaskID, LocalWallTimeToTheSecond) {
  struct Case {
    os::Instant now;
    const char* id;
  };
  // The offset is added before the date is taken apart. 1767223800 is 23:30 UTC on 31 December
  // 2025, and one hour more gives 00:30 on 1 January 2026. For -1 ns, flooring gives second -1,
  // 23:59:59 on the day before; truncation would give 1970-01-01 00:00:00.
  const Case cases[] = {
      {{1765800000999999999LL, 3600}, "WW-20251215-130000"},
      {{1765800062000000000LL, -16200}, "WW-20251215-073102"},
      {{1767223800000000000LL, 3600}, "WW-20260101-003000"},  // offset crosses the year
      {{951782400000000000LL, 0}, "WW-20000229-000000"},
      {{-1, 0}, "WW-19691231-235959"},  // floor, not truncation, before 1970
  };
  for (const Case& c : cases) {
    FakeOs fs;
    fs.SetClock(c.now, 0);
    EXPECT_EQ(NewTaskID(), c.id);
    // Date and time must come from one reading. Two readings could fall on either side of midnight
    // and join the old date to the new time.
    EXPECT_EQ(fs.Calls(Op::Now), 1);
  }
}

TEST(SaveReport, WritesTheJsonAndReturnsItsDigest) {
  FakeOs fs;
  const WipeReport r = StreamReport();
  std::string path, sha;
  // None of the directories is set up beforehand, so saving has to make the nested path itself.
  Error e = SaveReport("C:\\out\\nested\\reports", r, &path, &sha);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(path, "C:\\out\\nested\\reports\\WW-20251215-130000.json");
  const std::string stored = fs.Contents(path);
  EXPECT_EQ(stored, ReportJson(r));
  ASSERT_EQ(sha.size(), 64u);
  EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The digest is checked against the stored bytes, not the report in memory, so that it can later
  // be verified from the file alone.
  EXPECT_EQ(sha, Sha256Hex(stored));
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.Calls(Op::Close), 1);
}

// The fake resolves relative names only in FullPath; these stand in for the
// system's resolution against the working directory C:\work.
os::Ops g_below;
// Names with a drive letter pass through unchanged, others are put under C:\work: "reports"
// becomes "C:\work\reports". The length test keeps p[1] within names of one character or none.
std::string InWork(const std::string& p) {
  return p.size() > 1 && p[1] == ':' ? p : "C:\\work\\" + p;
}
// The three hooks call through g_below, the table saved before they were installed. Going through
// os::Sys() would lead back into the hook itself. g_below must be filled before any hook runs.
Error MakeDirInWork(const std::string& p) { return g_below.MakeDir(InWork(p)); }
Error StatInWork(const std::string& p, os::EntryStatus* st) {
  return g_below.StatFollow(InWork(p), st);
}
Error CreateNewInWork(const std::string& p, os::Handle* h) {
  return g_below.CreateNew(InWork(p), h);
}

TEST(SaveReport, EmptyDirectoryMeansReportsUnderTheWorkingDirectory) {
  FakeOs fs;
  fs.AddDir("C:\\work");
  // This copy has to be taken before the override is changed, so that it still holds the fake's
  // own functions.
  g_below = os::Sys();
  // Declared after fs, so it is destroyed first, while the fake beneath it still exists.
  os::OpsOverride o;
  o->MakeDir = &MakeDirInWork;
  o->StatFollow = &StatInWork;
  o->CreateNew = &CreateNewInWork;
  std::string path, sha;
  Error e = SaveReport("", StreamReport(), &path, &sha);
  ASSERT_TRUE(e.ok()) << e.message();
  // The returned path stays relative, as the caller would see it, although the file itself lands
  // under C:\work.
  EXPECT_EQ(path, "reports\\WW-20251215-130000.json");
  EXPECT_EQ(fs.Contents("C:\\work\\reports\\WW-20251215-130000.json"),
            ReportJson(StreamReport()));
}

TEST(SaveReport, SameIdentifierNeverReplacesAnEarlierReport) {
  FakeOs fs;
  WipeReport first = StreamReport();
  WipeReport second = StreamReport();
  second.Status = "partial";
  std::string p1, s1, p2, s2, p3, s3;
  // Three saves with one identifier: the first takes the plain name, the later ones get -2 and -3.
  // The second differs in Status, so overwritten contents would be noticed.
  ASSERT_TRUE(SaveReport("C:\\r", first, &p1, &s1).ok());
  ASSERT_TRUE(SaveReport("C:\\r", second, &p2, &s2).ok());
  ASSERT_TRUE(SaveReport("C:\\r", first, &p3, &s3).ok());
  EXPECT_EQ(p1, "C:\\r\\WW-20251215-130000.json");
  EXPECT_EQ(p2, "C:\\r\\WW-20251215-130000-2.json");
  EXPECT_EQ(p3, "C:\\r\\WW-20251215-130000-3.json");
  EXPECT_EQ(fs.Contents(p1), ReportJson(first));
  EXPECT_EQ(fs.Contents(p2), ReportJson(second));
  // The digest must belong to the second report's bytes, not to those of the file already there.
  EXPECT_EQ(s2, Sha256Hex(ReportJson(second)));
  // The identifier inside the report stays the task's own.
  EXPECT_NE(fs.Contents(p2).find("\"task_id\": \"WW-20251215-130000\""), std::string::npos);
}

TEST(SaveReport, FailuresReturnEmptyTextsAndLeaveNoReport) {
  struct Case {
    const char* name;
    Op op;             // fault injected at call 1; Op::kCount: none
    std::string prefix;  // of the error message
  };
  const std::string dir = "C:\\r";
  const std::string file = dir + "\\WW-20251215-130000.json";
  // The cases follow the order of saving: make the directory, create the file, write it. Each
  // failure must name its own step and the path it concerned.
  const Case cases[] = {
      {"directory cannot be made", Op::MakeDir, "mkdir " + dir + ": "},
      {"file cannot be created", Op::CreateNew, "open " + file + ": "},
      {"write fails", Op::Write, "write " + file + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    fs.Fail(c.op, 1, SysError(os::kErrAccessDenied));
    // Filled with junk on purpose: the checks for empty strings below pass only if SaveReport
    // clears both outputs on failure.
    std::string path = "x", sha = "y";
    Error e = SaveReport(dir, StreamReport(), &path, &sha);
    EXPECT_EQ(e.message(), c.prefix + SysError(os::kErrAccessDenied).message());
    EXPECT_EQ(path, "");
    EXPECT_EQ(sha, "");
    // No truncated or empty report is left to pass for a real one.
    EXPECT_FALSE(fs.Exists(file));
    EXPECT_EQ(fs.OpenHandles(), 0);
    // When the create fails no handle was obtained, so there is none to close.
    EXPECT_EQ(fs.BadCloses(), 0);
  }
}

TEST(SaveReport, DirectoryThatIsAFileFails) {
  FakeOs fs;
  fs.AddFile("C:\\r", "not a folder");
  std::string path = "x", sha = "y";
  Error e = SaveReport("C:\\r", StreamReport(), &path, &sha);
  // rfind with position 0 tests for a prefix. The rest of the message is the system's text and is
  // not fixed here.
  EXPECT_EQ(e.message().rfind("mkdir C:\\r: ", 0), 0u) << e.message();
  EXPECT_EQ(path, "");
  EXPECT_EQ(sha, "");
  EXPECT_EQ(fs.Contents("C:\\r"), "not a folder");
}

}  // namespace
}  // namespace ww

namespace ww {
namespace {

// A folder run's report: the run's members, then "files" from the journal
// (whose file goes once the report is saved), then the schema version that
// closes every report.
TEST(RunReport, FilesFromTheJournalBeforeTheSchemaVersionAndTheDigestOfTheBytesSaved) {
  FakeOs fs;
  WipeReport r = StreamReport();
  r.TargetPath = "tree";
  r.AbsPath = "C:\\tree";
  // An empty list drops the "warnings" member, which is why the expected text goes from "status"
  // straight to "medium".
  r.Warnings = {};
  RunJournal journal;
  ASSERT_TRUE(journal.Open("C:\\reports", r.TaskID).ok());
  EXPECT_EQ(journal.Path(), "C:\\reports\\WW-20251215-130000.journal");
  FileRecord a;
  a.Path = "C:\\tree\\a";
  a.Type = "file";
  a.Size = 10;
  a.BytesWritten = 20;
  a.Verified = true;
  a.Deleted = true;
  a.Status = "completed";
  // Size, BytesWritten, Verified and Deleted keep their defaults and are still printed, as 0 and
  // false. The reason is printed for this record but left out for the completed one, where it is
  // empty.
  FileRecord l;
  l.Path = "C:\\tree\\l";
  l.Type = "link";
  l.Status = "skipped";
  l.Reason = "symbolic link or reparse point: not followed";
  ASSERT_TRUE(journal.Add(a).ok());
  ASSERT_TRUE(journal.Add(l).ok());
  std::string path, sha;
  ASSERT_TRUE(SaveRunReport(r, journal, &path, &sha).ok());
  EXPECT_EQ(path, "C:\\reports\\WW-20251215-130000.json");
  const std::string expected = R"json({
  "task_id": "WW-20251215-130000",
  "started_at": "2025-12-15T13:00:00.5+01:00",
  "finished_at": "2025-12-15T07:31:02-04:30",
  "target_path": "tree",
  "abs_path": "C:\\tree",
  "original_size": 10,
  "platform": "windows",
  "mode": "zero",
  "passes": 2,
  "block_mode": false,
  "delete_after": true,
  "extent_count": 0,
  "bytes_written": 20,
  "verified": true,
  "deleted": true,
  "status": "completed",
  "medium": {
    "device": "\\\\.\\C:",
    "model": "Samsung SSD 870 EVO 1TB",
    "serial": "S6PTNZ0R",
    "firmware": "SVT02B6Q",
    "bus": "sata",
    "rotational": false,
    "trim": true,
    "removable": false,
    "file_system": "NTFS"
  },
  "tool": {
    "name": "Wipewright",
    "version": "0.1.0",
    "platform": "windows",
    "sha256": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"
  },
  "method": {
    "description": "overwrite, file scope (logical)",
    "mode": "zero",
    "passes": 2,
    "verification": "sample"
  },
  "note": "INC-4711 \u003c\"x\"\u003e",
  "files": [
    {
      "path": "C:\\tree\\a",
      "type": "file",
      "size": 10,
      "bytes_written": 20,
      "verified": true,
      "deleted": true,
      "status": "completed"
    },
    {
      "path": "C:\\tree\\l",
      "type": "link",
      "size": 0,
      "bytes_written": 0,
      "verified": false,
      "deleted": false,
      "status": "skipped",
      "reason": "symbolic link or reparse point: not followed"
    }
  ],
  "schema_version": 1
})json";
  EXPECT_EQ(fs.Contents(path), expected);
  // The digest covers the report with its "files" member, so it differs from that of ReportJson(r)
  // alone.
  EXPECT_EQ(sha, Sha256Hex(expected));
  // Comparing the full listing shows both that the report is there and that the journal is gone.
  EXPECT_EQ(fs.Names("C:\\reports"), std::vector<std::string>{"WW-20251215-130000.json"});
}

// Write-ahead: each record's room is taken with its intent before its entry
// is touched, and filled in later, several at once and in any order; a
// record longer than its room moves to the journal's end. The report holds
// the records without the room's blanks, a record cut short (a run that died
// while writing it) left out, and a journal whose room could not be had is
// as it was.
TEST(RunReport, IntentsFilledInAnyOrderAndTheReportWithoutTheirRoom) {
  FakeOs fs;
  RunJournal journal;
  ASSERT_TRUE(journal.Open("C:\\reports", "WW-20251215-130000").ok());
  // Builds an intent or a result for a four-byte file. BytesWritten, Verified and Deleted stay at
  // their defaults until a test sets them.
  auto record = [](std::string path, std::string status) {
    FileRecord r;
    r.Path = std::move(path);
    r.Type = "file";
    r.Size = 4;
    r.Status = std::move(status);
    return r;
  };
  JournalSlot a, b, c;
  ASSERT_TRUE(journal.Reserve(record("C:\\t\\a", "interrupted"), &a).ok());
  ASSERT_TRUE(journal.Reserve(record("C:\\t\\b", "interrupted"), &b).ok());
  ASSERT_TRUE(journal.Reserve(record("C:\\t\\c", "interrupted"), &c).ok());
  EXPECT_EQ(a.Offset, 0u);
  // Each room is followed by one separator byte, so the next slot starts at Room + 1 when the
  // first one starts at 0.
  EXPECT_EQ(b.Offset, a.Room + 1);
  FileRecord doneB = record("C:\\t\\b", "completed");
  doneB.BytesWritten = 4;
  doneB.Verified = doneB.Deleted = true;
  // b is filled before a, and it keeps its place because the finished record fits the room its
  // intent took.
  ASSERT_TRUE(journal.Fill(b, doneB).ok());
  FileRecord l = record("C:\\t\\l", "skipped");
  l.Type = "link";
  l.Size = 0;
  // Add takes no slot: the record goes behind the rooms reserved so far, after c.
  ASSERT_TRUE(journal.Add(l).ok());
  FileRecord doneA = record("C:\\t\\a", "failed");
  // The 2000 characters make this record too long for the room of a's intent, so Fill has to move
  // it to the end, behind l.
  doneA.Errors.push_back("write C:\\t\\a: " + std::string(2000, 'x'));
  ASSERT_TRUE(journal.Fill(a, doneA).ok());
  // No room for the next one: nothing of it stays.
  fs.Fail(Op::Write, fs.Calls(Op::Write) + 1, SysError(112));
  JournalSlot d;
  EXPECT_FALSE(journal.Reserve(record("C:\\t\\d", "interrupted"), &d).ok());
  // A record cut short, as a run that died in the middle of one leaves it.
  const std::string journalPath = journal.Path();
  fs.Append(journalPath, "    {\n      \"path\": \"C:\\\\t\\\\e\",\n      \"ty");

  // Builds one record's expected text, indented as in the report. A single flag serves for both
  // verified and deleted, since they agree in all these records; errors is ready-made text placed
  // after the status.
  auto entry = [](const std::string& name, const std::string& type, int size, int written,
                  bool done, const std::string& status, const std::string& errors) {
    const std::string flag = done ? "true" : "false";
    return "    {\n      \"path\": \"C:\\\\t\\\\" + name + "\",\n      \"type\": \"" + type +
           "\",\n      \"size\": " + std::to_string(size) + ",\n      \"bytes_written\": " +
           std::to_string(written) + ",\n      \"verified\": " + flag +
           ",\n      \"deleted\": " + flag + ",\n      \"status\": \"" + status + "\"" + errors +
           "\n    }";
  };
  // The order follows from the steps above: b in its room, c still "interrupted" because it was
  // never filled, l added after them, and a last because it was moved. The refused d and the
  // cut-off e must not appear.
  const std::string files =
      "  \"files\": [\n" + entry("b", "file", 4, 4, true, "completed", "") + ",\n" +
      entry("c", "file", 4, 0, false, "interrupted", "") + ",\n" +
      entry("l", "link", 0, 0, false, "skipped", "") + ",\n" +
      entry("a", "file", 4, 0, false, "failed",
            ",\n      \"errors\": [\n        \"write C:\\\\t\\\\a: " + std::string(2000, 'x') +
                "\"\n      ]") +
      "\n  ],\n  \"schema_version\": 1\n}";
  std::string path, sha;
  ASSERT_TRUE(SaveRunReport(StreamReport(), journal, &path, &sha).ok());
  const std::string json = fs.Contents(path);
  // Guards the subtraction below: with a shorter report the unsigned difference would wrap around.
  ASSERT_GT(json.size(), files.size());
  // Only the tail is compared, because the members before "files" are covered by the tests above.
  EXPECT_EQ(json.substr(json.size() - files.size()), files);
  EXPECT_EQ(sha, Sha256Hex(json));
  EXPECT_FALSE(fs.Exists(journalPath));
}

TEST(RunReport, AFailedSaveKeepsTheJournalAndLeavesNoReport) {
  FakeOs fs;
  RunJournal journal;
  ASSERT_TRUE(journal.Open("C:\\reports", "WW-20251215-130000").ok());
  FileRecord a;
  a.Path = "C:\\tree\\a";
  a.Type = "file";
  a.Status = "completed";
  ASSERT_TRUE(journal.Add(a).ok());
  // Write 2 is thus the report's first. If the journal ever used more writes per record, this
  // number would have to change for the fault to hit the report.
  fs.Fail(Op::Write, 2, SysError(112));  // the journal's record was the first write
  std::string path, sha;
  EXPECT_FALSE(SaveRunReport(StreamReport(), journal, &path, &sha).ok());
  EXPECT_EQ(path, "");
  // The journal is the one remaining account of the run, so it may go only after a successful
  // save. The half-made report must be removed.
  EXPECT_EQ(fs.Names("C:\\reports"), std::vector<std::string>{"WW-20251215-130000.journal"});
}

}  // namespace
}  // namespace ww
