// SPDX-License-Identifier: Apache-2.0
// What a wipe reaches, through the seam: named data streams, storage that
// does not overwrite in place, sparse files, and the proof from the extent map
// that the data was overwritten where it lay.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/warnings.h"
#include "core/report/report.h"
#include "core/safe/binding.h"
#include "core/wipe/units.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;
using testing::SysError;

const std::string kPath = "C:\\data\\report.docx";
const std::string kZone = ":Zone.Identifier:$DATA";
const std::string kSecret = ":secret:$DATA";

WipeOptions Request(bool allowSystem = false) {
  WipeOptions o;
  o.Target = kPath;
  o.Mode = "zero";
  o.Passes = 2;
  o.DeleteAfter = true;
  o.Yes = true;
  o.AllowSystem = allowSystem;
  o.ReportDir = "C:\\reports";
  return o;
}

TEST(NamedStreams, EveryStreamIsOverwrittenCountedAndReadBack) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(100, 'D'));
  const std::string zone = "[ZoneTransfer]\r\nHostUrl=https://example.test/x\r\n";
  fs.AddStream(kPath, kZone, zone);
  fs.AddStream(kPath, kSecret, std::string(5000, 'S'));
  WipeOptions o = Request();
  o.DeleteAfter = false;
  WipeOutcome out;
  ASSERT_TRUE(WipeFile(o, &out).ok());
  const std::size_t zoneSize = zone.size();
  EXPECT_EQ(fs.StreamContents(kPath, kZone), std::string(zoneSize, '\0'));
  EXPECT_EQ(fs.StreamContents(kPath, kSecret), std::string(5000, '\0'));
  EXPECT_EQ(fs.Contents(kPath), std::string(100, '\0'));
  EXPECT_EQ(out.Report.BytesWritten, 2 * (100 + zoneSize + 5000));
  EXPECT_TRUE(out.Report.Verified);
  EXPECT_EQ(out.Report.Status, "completed");
  // Each stream opened by its own name, proven to be the same file, flushed per pass.
  EXPECT_EQ(fs.LogOf("OpenReadWrite "),
            (std::vector<std::string>{"OpenReadWrite " + kPath + " nofollow",
                                      "OpenReadWrite " + kPath + kZone + " nofollow",
                                      "OpenReadWrite " + kPath + kSecret + " nofollow"}));
  EXPECT_EQ(fs.LogOf("Flush " + kPath + kSecret).size(), 2u);
  // The report lists them, as the system listed them, after extent_count.
  const std::string json = ReportJson(out.Report);
  EXPECT_NE(json.find("  \"extent_count\": 0,\n"
                      "  \"streams\": [\n"
                      "    {\n"
                      "      \"name\": \":Zone.Identifier:$DATA\",\n"
                      "      \"size\": 48\n"
                      "    },\n"
                      "    {\n"
                      "      \"name\": \":secret:$DATA\",\n"
                      "      \"size\": 5000\n"
                      "    }\n"
                      "  ],\n"
                      "  \"bytes_written\": 10296,\n"),
            std::string::npos)
      << json;
  EXPECT_EQ(fs.OpenHandles(), 0);
}

TEST(NamedStreams, AStreamThatFailsFailsTheTaskAndKeepsTheFile) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(100, 'D'));
  fs.AddStream(kPath, kSecret, "secret");
  // The file's own data opens; the stream does not.
  fs.Fail(Op::OpenReadWrite, 2, SysError(os::kErrSharingViolation));
  WipeOutcome out;
  Error e = WipeFile(Request(), &out);
  const std::string message =
      "open " + kPath + kSecret + ": " + SysError(os::kErrSharingViolation).message();
  EXPECT_EQ(e.message(), message);
  EXPECT_EQ(out.Report.Status, "failed");
  EXPECT_EQ(out.Report.Errors, std::vector<std::string>{message});
  EXPECT_EQ(out.Report.BytesWritten, 200u);  // the file's own data, both passes
  EXPECT_FALSE(out.Report.Verified);
  EXPECT_TRUE(fs.Exists(kPath));
  EXPECT_EQ(fs.StreamContents(kPath, kSecret), "secret");
  EXPECT_EQ(fs.Calls(Op::OpenForDelete), 0);
}

TEST(NamedStreams, AStreamThatReadsBackWrongFailsTheTask) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(10, 'D'));
  fs.AddStream(kPath, kSecret, "secret");
  // The read-back of the stream (the second read) finds a byte it did not write.
  fs.OnCall(Op::ReadAt, 2, [&fs] { fs.AddStream(kPath, kSecret, std::string("\0\0x\0\0\0", 6)); });
  WipeOutcome out;
  Error e = WipeFile(Request(), &out);
  EXPECT_EQ(e.message(), "read-back of stream " + kSecret +
                             " differs from what was written: 1 of 6 bytes compared differ, first at "
                             "offset 2; the device did not keep the overwrite");
  EXPECT_FALSE(out.Report.Verified);
  EXPECT_EQ(out.Report.Status, "failed");
  EXPECT_EQ(out.Report.Verify.BytesCompared, 16u);  // the file's 10 and the stream's 6
  EXPECT_EQ(out.Report.Verify.FirstDifferingOffset, 2u);
  EXPECT_TRUE(fs.Exists(kPath));
}

// These answers mean "this file system has no named streams": Wine (handle
// EOF, invalid function), FAT and some shares (invalid parameter, not supported).
TEST(NamedStreams, FileSystemsWithoutStreamsHaveNone) {
  for (std::uint32_t code : {38u, 1u, 87u, 50u}) {
    SCOPED_TRACE(code);
    FakeOs fs;
    fs.AddFile(kPath, "data");
    fs.Fail(Op::Streams, 1, SysError(code));
    WipeOutcome out;
    ASSERT_TRUE(WipeFile(Request(), &out).ok());
    EXPECT_TRUE(out.Report.Streams.empty());
    EXPECT_TRUE(out.Report.Deleted);
  }
  FakeOs fs;
  fs.AddFile(kPath, "data");
  fs.Fail(Op::Streams, 1, SysError(os::kErrAccessDenied));
  WipeOutcome out;
  EXPECT_EQ(WipeFile(Request(), &out).message(),
            "cannot list the data streams of " + kPath + ": " +
                SysError(os::kErrAccessDenied).message());
  EXPECT_EQ(fs.Contents(kPath), "data");
}

const std::string kCompressedWarning =
    "The file is NTFS-compressed: new data goes to new clusters, and the old clusters, freed, "
    "still hold the data until something else overwrites them.";
const std::string kDedupWarning =
    "The file is deduplicated: its data lives in the volume's chunk store, shared with other "
    "files, where a file-level overwrite does not reach it.";
const std::string kRefsWarning =
    "The file is on ReFS, which may write new data elsewhere (block cloning, integrity streams) "
    "and leave the old clusters holding the data.";
const std::string kEfsWarning =
    "The file is EFS-encrypted: its ciphertext is overwritten in place, but plaintext copies made "
    "when it was encrypted (temporary and backup files) are out of reach.";

TEST(StorageFeatures, RefusedUnlessAllowedThenWarned) {
  struct Case {
    const char* name;
    std::function<void(FakeOs&)> arrange;
    std::string refusal;  // empty: never refused
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"compressed", [](FakeOs& fs) { fs.AddFile(kPath, "data", os::kAttrCompressed); },
       "refuse compressed file without --allow-system: " + kPath, {kCompressedWarning}},
      {"deduplicated",
       [](FakeOs& fs) {
         os::EntryStatus dedup;
         dedup.Attributes = os::kAttrReparsePoint;
         dedup.ReparseTag = os::kReparseTagDedup;
         dedup.Size = 4;
         fs.AddSpecial(kPath, dedup, dedup);
       },
       "refuse deduplicated file without --allow-system: " + kPath, {kDedupWarning}},
      {"ReFS",
       [](FakeOs& fs) {
         fs.AddFile(kPath, "data");
         fs.SetFileSystem("C:", "ReFS");
       },
       "refuse ReFS file without --allow-system: " + kPath, {kRefsWarning}},
      {"compressed on ReFS: the first feature names the refusal",
       [](FakeOs& fs) {
         fs.AddFile(kPath, "data", os::kAttrCompressed);
         fs.SetFileSystem("C:", "ReFS");
       },
       "refuse compressed file without --allow-system: " + kPath, {kCompressedWarning, kRefsWarning}},
      {"EFS-encrypted", [](FakeOs& fs) { fs.AddFile(kPath, "data", os::kAttrEncrypted); }, "",
       {kEfsWarning}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs;
    c.arrange(fs);
    WipeOptions o = Request();
    o.Mode = "ones";  // the storage is looked at before the options
    WipeOutcome out;
    Error e = WipeFile(o, &out);
    if (!c.refusal.empty()) {
      EXPECT_EQ(e.message(), c.refusal);
      EXPECT_FALSE(fs.Exists("C:\\reports"));
      EXPECT_EQ(fs.Calls(Op::OpenReadWrite), 0);
    } else {
      EXPECT_EQ(e.message(), "mode must be random or zero");
    }
    std::vector<std::string> expected = WarningsForCommonLimits();
    expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(StorageWarnings(fs.Target(kPath)), c.warnings);
    if (std::string(c.name) == "deduplicated") continue;  // the fake serves no dedup data
    ASSERT_TRUE(WipeFile(Request(/*allowSystem=*/!c.refusal.empty()), &out).ok());
    EXPECT_EQ(out.Report.Warnings, expected);
  }
}

// Holes hold no data: only the allocated ranges are written, pass by pass, and
// counted; the holes stay holes.
TEST(SparseFile, OnlyAllocatedRangesAreWritten) {
  FakeOs fs;
  std::string data(3 * 1048576, 'H');  // 'H': what the fake shows for a hole
  for (std::size_t i = 4096; i < 8192; ++i) data[i] = 'D';
  for (std::size_t i = 2 * 1048576; i < 2 * 1048576 + 1048576 + 100 && i < data.size(); ++i) data[i] = 'D';
  fs.AddFile(kPath, data, os::kAttrSparse);
  fs.SetAllocatedRanges(kPath, {{4096, 4096}, {2 * 1048576, 1048576 + 5000}});  // the last one ends past EOF
  std::uint64_t written = 0;
  ASSERT_TRUE(StreamOverwrite(fs.Target(kPath), OverwriteMode::Zero, 2, &written).ok());
  EXPECT_EQ(written, 2u * (4096 + 1048576));
  const std::string after = fs.Contents(kPath);
  ASSERT_EQ(after.size(), data.size());
  EXPECT_EQ(after.find_first_not_of('H', 0), 4096u);
  EXPECT_EQ(after.substr(4096, 4096), std::string(4096, '\0'));
  EXPECT_EQ(after.find_first_not_of('H', 8192), 2u * 1048576);
  EXPECT_EQ(after.substr(2 * 1048576), std::string(1048576, '\0'));
  EXPECT_EQ(fs.LogOf("Seek "), (std::vector<std::string>{
                                   "Seek " + kPath + " 4096", "Seek " + kPath + " 2097152",
                                   "Seek " + kPath + " 4096", "Seek " + kPath + " 2097152"}));

  // Without the ranges the holes cannot be told from data: no guessing.
  FakeOs other;
  other.AddFile(kPath, "data", os::kAttrSparse);
  Error e = StreamOverwrite(other.Target(kPath), OverwriteMode::Zero, 1, &written);
  EXPECT_EQ(e.message(), "allocated ranges " + kPath + ": " + SysError(os::kErrNotSupported).message());
  EXPECT_EQ(other.Contents(kPath), "data");
}

// The file's clusters before the overwrite must still be its clusters after
// it; if the file system put the new data elsewhere, the old clusters are
// free space that still holds the data.
TEST(InPlaceProof, MovedClustersFailTheTaskAndKeepTheFile) {
  FakeOs fs;
  fs.AddFile(kPath, std::string(3 * 4096, 'D'));
  fs.SetRetrievalPointers(kPath, FakeOs::RetrievalResponse(1, 0, {{3, 500}}));
  // The first flush: the file system wrote the data to clusters 900-902.
  fs.OnCall(Op::Flush, 1, [&fs] {
    fs.SetRetrievalPointers(kPath, FakeOs::RetrievalResponse(1, 0, {{3, 900}}));
  });
  WipeOutcome out;
  Error e = WipeFile(Request(), &out);
  const std::string message =
      "overwrite did not land in place: the file's data moved to other clusters and the ones it "
      "left still hold it: " + kPath;
  EXPECT_EQ(e.message(), message);
  EXPECT_EQ(out.Report.Status, "failed");
  EXPECT_EQ(out.Report.Errors, std::vector<std::string>{message});
  EXPECT_EQ(out.Report.BytesWritten, 2u * 3 * 4096);
  EXPECT_TRUE(fs.Exists(kPath));
  EXPECT_EQ(fs.Calls(Op::OpenForDelete), 0);
}

TEST(InPlaceProof, ClustersKeptOrGrownPassAndAMissingMapChangesNothing) {
  {
    // Same clusters, split differently, plus one more at the end: in place.
    FakeOs fs;
    fs.AddFile(kPath, std::string(3 * 4096, 'D'));
    fs.SetRetrievalPointers(kPath, FakeOs::RetrievalResponse(1, 0, {{3, 500}}));
    fs.OnCall(Op::Flush, 1, [&fs] {
      fs.SetRetrievalPointers(kPath, FakeOs::RetrievalResponse(2, 0, {{1, 500}, {4, 501}}));
    });
    WipeOutcome out;
    ASSERT_TRUE(WipeFile(Request(), &out).ok());
    EXPECT_TRUE(out.Report.Deleted);
  }
  {
    // No map (Wine, shares): the wipe goes on as before.
    FakeOs fs;
    fs.AddFile(kPath, "data");
    WipeOutcome out;
    ASSERT_TRUE(WipeFile(Request(), &out).ok());
    EXPECT_EQ(out.Report.Status, "completed");
  }
}

TEST(ClustersKept, Table) {
  using Runs = std::vector<ClusterRun>;
  const struct {
    const char* name;
    Runs before, after;
    bool kept;
  } cases[] = {
      {"same", {{0, 4, 100}}, {{0, 4, 100}}, true},
      {"split and reordered", {{0, 4, 100}}, {{0, 2, 102}, {2, 4, 100}}, true},
      {"grown", {{0, 4, 100}}, {{0, 4, 100}, {4, 6, 300}}, true},
      {"moved", {{0, 4, 100}}, {{0, 4, 200}}, false},
      {"one cluster left", {{0, 4, 100}}, {{0, 3, 100}, {3, 4, 200}}, false},
      {"empty before", {}, {{0, 1, 5}}, true},
      {"zero-length run", {{3, 3, 9}}, {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ClustersKept(c.before, c.after), c.kept) << c.name;
}

}  // namespace
}  // namespace ww
