// SPDX-License-Identifier: Apache-2.0
// File inspection through a faked system, its JSON bytes and its listing bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/fileinfo/fileinfo.h"
#include "core/volume/fiemap.h"
#include "support/fake_os.h"
#include "support/expected_output.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::kWarn1;
using testing::kWarn2;
using testing::Op;
using testing::SysError;

// Runs InspectFile against a faked operating system and compares the record it fills, the JSON
// text and the listing text with exact expected values. A test builds a FakeOs with files, mounts,
// canned extent answers or injected errors, calls InspectFile, then looks at the record and at the
// fake's call log, call counts and open handles. The fake is never passed to InspectFile, so it
// has to be constructed before the call. The InspectJson and FormatInspect tests need no fake:
// they fill an InspectResult by hand, with X building extents that default to flags 0 and the text
// "OK".
Extent X(std::uint64_t logical, std::uint64_t physical, std::uint64_t length,
         std::uint32_t flags = 0, std::string text = "OK") {
  return Extent{logical, physical, length, flags, std::move(text)};
}

// Used after a refusal, on a record that held values before the call, so anything left over from
// earlier shows up as a failure. The label is streamed into each check because callers run several
// cases through here and the line number alone would not tell them apart.
void ExpectEmptyRecord(const InspectResult& r, const std::string& label) {
  EXPECT_EQ(r.TargetPath, "") << label;
  EXPECT_EQ(r.AbsPath, "") << label;
  EXPECT_EQ(r.Size, 0) << label;
  EXPECT_EQ(r.Mode, "") << label;
  EXPECT_EQ(r.Platform, "") << label;
  EXPECT_EQ(r.VolumeOrDevice, "") << label;
  EXPECT_EQ(r.ClusterSize, 0u) << label;
  EXPECT_EQ(r.ExtentCount, 0) << label;
  EXPECT_TRUE(r.Extents.empty()) << label;
  EXPECT_TRUE(r.Warnings.empty()) << label;
}

// The volume-layer calls of an inspection, in order, from the extent map on.
std::vector<std::string> VolumeCalls(const FakeOs& fake) {
  std::vector<std::string> out;
  // Acts as a latch: the first OpenForExtents line sets it and nothing clears it, so closes and
  // queries logged before the extent map are dropped and all later ones are considered.
  bool mapping = false;
  for (const std::string& l : fake.Log()) {
    mapping = mapping || l.rfind("OpenForExtents ", 0) == 0;
    if (!mapping) continue;
    // The trailing space is part of each prefix, so an operation whose name merely begins with one
    // of these words does not match. No prefix is the start of another, so a log line is copied at
    // most once.
    for (const char* p : {"OpenForExtents ", "RetrievalPointers ", "DiskFreeSpace ", "Close "}) {
      // With position 0, rfind tests only the start of the line, so a path that happens to contain
      // one of these words is not taken for a call.
      if (l.rfind(p, 0) == 0) out.push_back(l);
    }
  }
  return out;
}

TEST(InspectFile, FillsTheRecordFromOneReadOnlyPass) {
  FakeOs fake;
  fake.SetCwd("C:\\data");
  fake.AddFile("C:\\data\\a.bin", std::string(10, 'x'));
  // Each pair is the cluster where the run ends and the disk cluster where it begins. From start
  // 0, {3, 1000} covers file clusters 0 to 2 at disk cluster 1000, and {4, 7} covers file cluster
  // 3 at disk cluster 7.
  fake.SetRetrievalPointers("C:\\data\\a.bin", FakeOs::RetrievalResponse(2, 0, {{3, 1000}, {4, 7}}));
  InspectResult r;
  Error e = InspectFile("a.bin", false, &r);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(r.TargetPath, "a.bin");
  EXPECT_EQ(r.AbsPath, "C:\\data\\a.bin");
  EXPECT_EQ(r.Size, 10);
  EXPECT_EQ(r.Mode, "-rw-rw-rw-");
  EXPECT_EQ(r.Platform, "windows");
  EXPECT_EQ(r.VolumeOrDevice, "\\\\.\\C:");
  EXPECT_EQ(r.ClusterSize, 4096u);
  EXPECT_EQ(r.ExtentCount, 2);
  ASSERT_EQ(r.Extents.size(), 2u);
  // The second run starts where the first ended, so its logical offset is 3 * 4096 = 12288. Its
  // physical offset is 7 * 4096 = 28672 and its length (4 - 3) * 4096 = 4096.
  EXPECT_EQ(r.Extents[1].LogicalOffset, 3u * 4096);
  EXPECT_EQ(r.Extents[1].PhysicalOffset, 7u * 4096);
  EXPECT_EQ(r.Extents[1].Length, 4096u);
  // Comparing the whole vector also proves that a plain file with a readable map gets no warning
  // beyond the two fixed ones, and fixes their order.
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{kWarn1, kWarn2}));
  // The extent map first (a cluster query per run), then the volume's own query.
  EXPECT_EQ(VolumeCalls(fake), (std::vector<std::string>{
                                   "OpenForExtents C:\\data\\a.bin nofollow",
                                   "RetrievalPointers C:\\data\\a.bin 65552",
                                   "DiskFreeSpace C:\\",
                                   "DiskFreeSpace C:\\",
                                   "Close C:\\data\\a.bin",
                                   "Close \\\\.\\c:",  // the volume asked about its medium
                                   "DiskFreeSpace C:\\",
                               }));
  // Nothing is opened for writing or written.
  for (Op op : {Op::OpenReadWrite, Op::CreateNew, Op::Write, Op::OpenRawVolume, Op::WriteAt,
                Op::OpenForDelete, Op::RenameOpen, Op::DeleteOpen, Op::Remove}) {
    EXPECT_EQ(fake.Calls(op), 0) << testing::OpName(op);
  }
  // The file and the volume are both opened during the inspection, and neither handle may outlive
  // the call.
  EXPECT_EQ(fake.OpenHandles(), 0);
  EXPECT_EQ(fake.BadCloses(), 0);
}

TEST(InspectFile, PathAsTypedAndModeOfReadOnlyFile) {
  FakeOs fake;
  fake.AddFile("C:\\data\\ro.txt", "abc", os::kAttrReadOnly);
  // A count of 0 with no runs is a successful answer that maps nothing, which has to be told apart
  // from a query that fails.
  fake.SetRetrievalPointers("C:\\data\\ro.txt", FakeOs::RetrievalResponse(0, 0, {}));
  InspectResult r;
  Error e = InspectFile("C:/data//ro.txt", false, &r);
  ASSERT_TRUE(e.ok()) << e.message();
  // The typed path keeps its forward slashes and the doubled one, while AbsPath is the normalised
  // form. Callers can therefore show the user's own spelling and still work with one canonical
  // path.
  EXPECT_EQ(r.TargetPath, "C:/data//ro.txt");
  EXPECT_EQ(r.AbsPath, "C:\\data\\ro.txt");
  // The read-only attribute takes the write bit from all three groups, turning -rw-rw-rw- into
  // -r--r--r--.
  EXPECT_EQ(r.Mode, "-r--r--r--");
  // An empty map is no failure: no extents, no third warning.
  EXPECT_EQ(r.ExtentCount, 0);
  EXPECT_EQ(r.Warnings.size(), 2u);
}

TEST(InspectFile, RefusalsPassThroughUnchanged) {
  // One row is a path, the allowSystem argument and the exact message expected. The link appears
  // both without and with allowSystem, because that argument does not lift the refusal of reparse
  // points.
  struct Case {
    std::string path;
    bool allowSystem;
    std::string error;
  };
  const Case cases[] = {
      {" \t", false, "empty target path"},
      {"C:\\data\\missing.bin", false,
       "CreateFile C:\\data\\missing.bin: " + SysError(os::kErrFileNotFound).message()},
      {"C:\\data", false, "target is not a regular file: drwxrwxrwx"},
      {"C:\\data\\link.txt", false, "refuse to operate on symlink/reparse point"},
      {"C:\\Windows\\win.ini", false,
       "refuse system/sensitive path without --allow-system: C:\\Windows\\win.ini"},
      {"D:\\Users\\me\\AppData\\Local\\a.txt", false,
       "refuse AppData path without --allow-system: D:\\Users\\me\\AppData\\Local\\a.txt"},
      {"C:\\data\\link.txt", true, "refuse to operate on symlink/reparse point"},
  };
  for (const Case& c : cases) {
    // A new fake for each row starts the call counts at zero, so the checks at the end of the loop
    // speak for this row alone.
    FakeOs fake;
    // No call adds C:\data itself, so the row that expects a directory there relies on the folder
    // that comes with the entries placed in it.
    fake.AddFile("C:\\data\\keep.bin", "x");
    os::EntryStatus link;
    link.Attributes = os::kAttrReparsePoint;
    link.ReparseTag = os::kReparseTagSymlink;
    // The link leads to an ordinary disk file of 5 bytes, which would be acceptable by itself. The
    // refusal must therefore come from the entry at the path and not from what it resolves to.
    os::EntryStatus target;
    target.FileType = os::kFileTypeDisk;
    target.Size = 5;
    fake.AddSpecial("C:\\data\\link.txt", link, target);
    fake.AddFile("C:\\Windows\\win.ini", "[x]");
    fake.AddFile("D:\\Users\\me\\AppData\\Local\\a.txt", "a");
    InspectResult r;
    // Old content is planted so that the emptiness check below proves the record was reset, not
    // merely left untouched.
    r.TargetPath = "stale";
    r.Warnings = {"stale"};
    Error e = InspectFile(c.path, c.allowSystem, &r);
    EXPECT_EQ(e.message(), c.error) << c.path;
    ExpectEmptyRecord(r, c.path);
    // A refusal has to come before the extent map and the cluster size are asked for, so a refused
    // file is not opened for its extents.
    EXPECT_EQ(fake.Calls(Op::OpenForExtents), 0) << c.path;
    EXPECT_EQ(fake.Calls(Op::DiskFreeSpace), 0) << c.path;
  }
}

// A file with more names warns (it is never refused here), after every other
// warning; one that really lies in a protected folder is refused by where it is.
TEST(InspectFile, HardLinksWarnAndTheRealLocationIsGuarded) {
  FakeOs fake;
  fake.AddFile("C:\\data\\a.bin", "hello");
  fake.SetLinks("C:\\data\\a.bin", 2);
  InspectResult r;
  ASSERT_TRUE(InspectFile("C:\\data\\a.bin", false, &r).ok());
  // No retrieval pointers are set for this file, so the extent query fails and adds a third
  // warning. That puts the hard-link warning in fourth place and shows it comes after the extent
  // failure.
  ASSERT_EQ(r.Warnings.size(), 4u);
  // Only the beginning is compared, since the reason after the colon does not matter to this test.
  EXPECT_EQ(r.Warnings[2].rfind("extent inspection failed: ", 0), 0u);
  EXPECT_EQ(r.Warnings[3],
            "The file has 2 hard links: a wipe removes only this name, and the other names remain.");

  fake.AddFile("C:\\ProgramData\\app\\b.bin", "x");
  // The typed path lies under C:\data and looks harmless, but the junction leads into
  // C:\ProgramData. The guard has to judge the resolved location, and the expected message names
  // that one.
  fake.AddJunction("C:\\data\\app", "C:\\ProgramData\\app");
  Error e = InspectFile("C:\\data\\app\\b.bin", false, &r);
  EXPECT_EQ(e.message(),
            "refuse system/sensitive path without --allow-system: C:\\ProgramData\\app\\b.bin");
  // The record still held the four warnings of the first inspection when the second call began, so
  // this also proves that a refusal clears a record in reuse.
  ExpectEmptyRecord(r, "junction");
  EXPECT_EQ(fake.Calls(Op::OpenForExtents), 1);  // only the first inspection's
}

// Named streams and storage features are reported, never refused.
TEST(InspectFile, StreamsAndStorageFeatures) {
  FakeOs fake;
  // NTFS does not combine compression with EFS on a real file. The fake accepts both attributes,
  // so one inspection shows both warnings and their order.
  fake.AddFile("C:\\data\\a.bin", "hello", os::kAttrCompressed | os::kAttrEncrypted);
  fake.AddStream("C:\\data\\a.bin", ":Zone.Identifier:$DATA", std::string(26, 'z'));
  // One run that ends at file cluster 1 and begins at disk cluster 9 gives the physical offset 9 *
  // 4096 = 36864 seen in the listing.
  fake.SetRetrievalPointers("C:\\data\\a.bin", FakeOs::RetrievalResponse(1, 0, {{1, 9}}));
  InspectResult r;
  ASSERT_TRUE(InspectFile("C:\\data\\a.bin", false, &r).ok());
  const std::string compressed =
      "The file is NTFS-compressed: new data goes to new clusters, and the old clusters, freed, "
      "still hold the data until something else overwrites them.";
  const std::string efs =
      "The file is EFS-encrypted: its ciphertext is overwritten in place, but plaintext copies "
      "made when it was encrypted (temporary and backup files) are out of reach.";
  // The named stream adds no warning here; it is reported in its own section of the listing and of
  // the JSON.
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{kWarn1, kWarn2, compressed, efs}));
  EXPECT_EQ(FormatInspect(r), "Target: C:\\data\\a.bin\n"
                              "Platform: windows\n"
                              "Size: 5 bytes\n"
                              "Volume/Device: \\\\.\\C:\n"
                              "Cluster size: 4096 bytes\n"
                              "Extents: 1\n"
                              "  #1 logical=0 physical=36864 length=4096 flags=0x0 OK\n"
                              "Streams: 1\n"
                              "  :Zone.Identifier:$DATA 26 bytes\n"
                              "Medium: unknown\n"
                              "  unknown: the volume \\\\.\\C: answers no storage query: " +
                                  SysError(os::kErrInvalidFunction).message() + "\n"
                              "  file system: NTFS\n"
                              "Warning: " + std::string(kWarn1) + "\n"
                              "Warning: " + std::string(kWarn2) + "\n"
                              "Warning: " + compressed + "\n"
                              "Warning: " + efs + "\n");
  const std::string json = InspectJson(r);
  // The fragment begins inside the last extent and ends at the opening of the warnings, which pins
  // the place of the streams between the two without repeating the whole document.
  EXPECT_NE(json.find("      \"flag_text\": \"OK\"\n"
                      "    }\n"
                      "  ],\n"
                      "  \"streams\": [\n"
                      "    {\n"
                      "      \"name\": \":Zone.Identifier:$DATA\",\n"
                      "      \"size\": 26\n"
                      "    }\n"
                      "  ],\n"
                      "  \"warnings\": [\n"),
            std::string::npos)
      << json;
}

TEST(InspectFile, AllowSystemInspectsAProtectedFile) {
  FakeOs fake;
  fake.AddFile("C:\\Windows\\win.ini", "[x]");
  fake.SetRetrievalPointers("C:\\Windows\\win.ini", FakeOs::RetrievalResponse(1, 0, {{1, 9}}));
  InspectResult r;
  // With allowSystem true, the same path that is refused elsewhere goes through the ordinary
  // inspection and gets its extent map.
  Error e = InspectFile("C:\\Windows\\win.ini", true, &r);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(r.AbsPath, "C:\\Windows\\win.ini");
  EXPECT_EQ(r.ExtentCount, 1);
}

TEST(InspectFile, FailedExtentQueryBecomesTheThirdWarning) {
  FakeOs fake;
  fake.AddFile("C:\\data\\a.bin", "hello");
  // Wine's answer for every file.
  fake.SetRetrievalPointers("C:\\data\\a.bin", FakeOs::RetrievalResponse(1, 1, {{0, 0}}));
  InspectResult r;
  // The canned answer starts at file cluster 1 but its single run ends at cluster 0, before it
  // begins, so the map is rejected as badly ordered. The inspection as a whole still succeeds,
  // because the extent map is an optional part of the record.
  Error e = InspectFile("C:\\data\\a.bin", false, &r);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(r.ExtentCount, 0);
  EXPECT_TRUE(r.Extents.empty());
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{
                            kWarn1, kWarn2,
                            "extent inspection failed: invalid retrieval pointer ordering"}));
  // With no extents and no streams those two keys are left out altogether, while extent_count
  // stays and shows 0. A reader of the JSON must not expect an empty array.
  EXPECT_EQ(InspectJson(r), std::string("{\n"
                                        "  \"target_path\": \"C:\\\\data\\\\a.bin\",\n"
                                        "  \"abs_path\": \"C:\\\\data\\\\a.bin\",\n"
                                        "  \"size\": 5,\n"
                                        "  \"mode\": \"-rw-rw-rw-\",\n"
                                        "  \"platform\": \"windows\",\n"
                                        "  \"volume_or_device\": \"\\\\\\\\.\\\\C:\",\n"
                                        "  \"cluster_size\": 4096,\n"
                                        "  \"extent_count\": 0,\n"
                                        "  \"warnings\": [\n"
                                        "    \"") +
                                kWarn1 + "\",\n    \"" + kWarn2 +
                                "\",\n"
                                "    \"extent inspection failed: invalid retrieval pointer ordering\"\n"
                                "  ],\n"
                                "  \"medium\": {\n"
                                "    \"unknown\": \"the volume \\\\\\\\.\\\\C: answers no storage query: " +
                                SysError(os::kErrInvalidFunction).message() +
                                "\",\n"
                                "    \"file_system\": \"NTFS\"\n"
                                "  },\n"
                                "  \"schema_version\": 1\n"
                                "}");

  // A system error of the request reads the same way.
  FakeOs::Current()->Fail(Op::RetrievalPointers, 0, SysError(os::kErrAccessDenied));
  // The same record is used again, and the count of 3 below shows that the warnings are replaced
  // and not appended to those of the first call.
  e = InspectFile("C:\\data\\a.bin", false, &r);
  ASSERT_TRUE(e.ok()) << e.message();
  ASSERT_EQ(r.Warnings.size(), 3u);
  EXPECT_EQ(r.Warnings[2], "extent inspection failed: " + SysError(os::kErrAccessDenied).message());
  // The request fails after the file was opened for its extents, so this covers the release of the
  // handle on the error path.
  EXPECT_EQ(FakeOs::Current()->OpenHandles(), 0);
}

TEST(InspectFile, UncPathHasNoVolumeAndFailedClusterQueryLeavesZero) {
  {
    FakeOs fake;
    fake.AddFile("\\\\server\\share\\a.bin", "abc");
    fake.SetRetrievalPointers("\\\\server\\share\\a.bin", FakeOs::RetrievalResponse(0, 0, {}));
    InspectResult r;
    Error e = InspectFile("\\\\server\\share\\a.bin", false, &r);
    ASSERT_TRUE(e.ok()) << e.message();
    // A share has no drive letter to build a volume name from, so the field stays empty. The
    // cluster size is still known, because it is asked of the share's root.
    EXPECT_EQ(r.VolumeOrDevice, "");
    EXPECT_EQ(r.ClusterSize, 4096u);
    // The map is empty, so there is no query for a run and only the volume's own query remains.
    EXPECT_EQ(fake.LogOf("DiskFreeSpace "),
              std::vector<std::string>{"DiskFreeSpace \\\\server\\share\\"});
    EXPECT_EQ(InspectJson(r).find("volume_or_device"), std::string::npos);
  }
  {
    FakeOs fake;
    fake.AddFile("C:\\data\\a.bin", "abc");
    fake.SetRetrievalPointers("C:\\data\\a.bin", FakeOs::RetrievalResponse(1, 0, {{2, 50}}));
    // The failure has to hit both the query made for the run and the volume's own. If either
    // succeeded, the extent's length or ClusterSize would not be zero below.
    fake.Fail(Op::DiskFreeSpace, 0, SysError(os::kErrAccessDenied));
    InspectResult r;
    Error e = InspectFile("C:\\data\\a.bin", false, &r);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(r.ClusterSize, 0u);
    // The run {2, 50} is kept, but its offsets and length are products with a cluster size of 0.
    // With 4096 they would be physical 204800 and length 8192. ExtentCount therefore stays 1 and
    // does not prove that the extents hold usable numbers.
    ASSERT_EQ(r.Extents.size(), 1u);
    EXPECT_EQ(r.Extents[0].PhysicalOffset, 0u);
    EXPECT_EQ(r.Extents[0].Length, 0u);
    EXPECT_EQ(r.Warnings.size(), 2u);  // no warning says so
    const std::string json = InspectJson(r);
    EXPECT_EQ(json.find("cluster_size"), std::string::npos);
    // The text spans two lines, so it shows extent_count directly after volume_or_device, in the
    // place where cluster_size would otherwise stand.
    EXPECT_NE(json.find("\"volume_or_device\": \"\\\\\\\\.\\\\C:\",\n  \"extent_count\": 1,\n"),
              std::string::npos)
        << json;
  }
}

TEST(InspectJson, KeysInOrderWithExtents) {
  InspectResult r;
  r.TargetPath = "a <b>.bin";
  r.AbsPath = "C:\\data\\a <b>.bin";
  r.Size = 12288;
  r.Mode = "-rw-rw-rw-";
  r.Platform = "windows";
  r.VolumeOrDevice = "\\\\.\\C:";
  r.ClusterSize = 4096;
  r.ExtentCount = 2;
  // The second physical offset is 2^64 - 4096, above the signed 64-bit range, so it would print as
  // a negative number if it passed through a signed type. Its empty flag text must still appear as
  // a key, unlike an empty volume name, which is left out.
  r.Extents = {X(0, 4096000, 8192), X(8192, 18446744073709547520ull, 4096, 26, "")};
  r.Warnings = {"one.", "two."};
  r.Medium.Device = "\\\\.\\C:";
  // The medium's keys depend on what is filled in: this one prints device and rotational, while
  // the mediums of the inspections above print unknown and file_system instead.
  r.Medium.Rotational = true;
  EXPECT_EQ(InspectJson(r),
            "{\n"
            "  \"target_path\": \"a \\u003cb\\u003e.bin\",\n"
            "  \"abs_path\": \"C:\\\\data\\\\a \\u003cb\\u003e.bin\",\n"
            "  \"size\": 12288,\n"
            "  \"mode\": \"-rw-rw-rw-\",\n"
            "  \"platform\": \"windows\",\n"
            "  \"volume_or_device\": \"\\\\\\\\.\\\\C:\",\n"
            "  \"cluster_size\": 4096,\n"
            "  \"extent_count\": 2,\n"
            "  \"extents\": [\n"
            "    {\n"
            "      \"logical_offset\": 0,\n"
            "      \"physical_offset\": 4096000,\n"
            "      \"length\": 8192,\n"
            "      \"flags\": 0,\n"
            "      \"flag_text\": \"OK\"\n"
            "    },\n"
            "    {\n"
            "      \"logical_offset\": 8192,\n"
            "      \"physical_offset\": 18446744073709547520,\n"
            "      \"length\": 4096,\n"
            "      \"flags\": 26,\n"
            "      \"flag_text\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"warnings\": [\n"
            "    \"one.\",\n"
            "    \"two.\"\n"
            "  ],\n"
            "  \"medium\": {\n"
            "    \"device\": \"\\\\\\\\.\\\\C:\",\n"
            "    \"rotational\": true\n"
            "  },\n"
            "  \"schema_version\": 1\n"
            "}");
}

TEST(FormatInspect, ListingWithoutVolumeClusterOrExtents) {
  InspectResult r;
  // The Target line of the listing prints AbsPath, so this text must not turn up in the output.
  r.TargetPath = "not shown";
  r.AbsPath = "\\\\server\\share\\a.bin";
  r.Mode = "-rw-rw-rw-";
  r.Platform = "windows";
  r.Warnings = {"W1.", "W2.", "extent inspection failed: x"};
  // The volume and cluster lines vanish when their values are empty or 0, but size and extent
  // count are printed even as 0. The mode is set above and still has no line, since the listing
  // does not carry it.
  EXPECT_EQ(FormatInspect(r),
            "Target: \\\\server\\share\\a.bin\n"
            "Platform: windows\n"
            "Size: 0 bytes\n"
            "Extents: 0\n"
            "Medium: unknown\n"
            "Warning: W1.\n"
            "Warning: W2.\n"
            "Warning: extent inspection failed: x\n");
}

TEST(FormatInspect, ListingWithTenExtents) {
  InspectResult r;
  r.AbsPath = "C:\\data\\a.bin";
  r.Platform = "windows";
  r.Size = 40960;
  r.VolumeOrDevice = "\\\\.\\C:";
  r.ClusterSize = 4096;
  r.ExtentCount = 10;
  // Extent k sits at logical (k - 1) * 4096 and physical (100 + k) * 4096, so each row has
  // distinct numbers: the first is 0 and 413696, the tenth 36864 and 450560.
  for (std::uint64_t k = 1; k <= 10; ++k) r.Extents.push_back(X((k - 1) * 4096, (100 + k) * 4096, 4096));
  // Only the number changes and the text stays "OK", which shows that the listing prints both
  // fields as stored and does not derive the text from the flags. 26 appears as 0x1a.
  r.Extents[1].Flags = 26;
  // An empty text leaves the space after the flags in place, so row 3 is expected to end in a
  // blank.
  r.Extents[2].FlagText = "";
  // The largest 64-bit value has to print in full as an unsigned number. Being on the tenth row,
  // it also shows that row numbers are not padded to a common width.
  r.Extents[9].Length = 18446744073709551615ull;
  r.Warnings = {"W1."};
  EXPECT_EQ(FormatInspect(r),
            "Target: C:\\data\\a.bin\n"
            "Platform: windows\n"
            "Size: 40960 bytes\n"
            "Volume/Device: \\\\.\\C:\n"
            "Cluster size: 4096 bytes\n"
            "Extents: 10\n"
            "  #1 logical=0 physical=413696 length=4096 flags=0x0 OK\n"
            "  #2 logical=4096 physical=417792 length=4096 flags=0x1a OK\n"
            "  #3 logical=8192 physical=421888 length=4096 flags=0x0 \n"
            "  #4 logical=12288 physical=425984 length=4096 flags=0x0 OK\n"
            "  #5 logical=16384 physical=430080 length=4096 flags=0x0 OK\n"
            "  #6 logical=20480 physical=434176 length=4096 flags=0x0 OK\n"
            "  #7 logical=24576 physical=438272 length=4096 flags=0x0 OK\n"
            "  #8 logical=28672 physical=442368 length=4096 flags=0x0 OK\n"
            "  #9 logical=32768 physical=446464 length=4096 flags=0x0 OK\n"
            "  #10 logical=36864 physical=450560 length=18446744073709551615 flags=0x0 OK\n"
            "Medium: unknown\n"
            "Warning: W1.\n");
}

// --- Linux: the device that holds the file, statfs's block size, FIEMAP's
// extents with the kernel's flags, and warnings for what the map and the
// file system tell.

TEST(InspectFile, LinuxListingAndJson) {
  FakeOs fake(os::Platform::Linux);
  // The device number 0x700 is major 7, minor 0. It is the same number the block device below is
  // added under, and that match is how the file gets /dev/loop0 as its device.
  fake.Mount("/mnt/usb", 0x700, kMagicXfs, 4096);
  fake.AddBlockDevice("/dev/loop0", 0x700);
  const std::string path = "/mnt/usb/secret.bin";
  fake.AddFile(path, std::string(6000, 's'));
  // The texts are left empty and the second extent is marked only as unwritten, yet the output
  // names the flags and shows LAST on the final extent: 0x800 + 0x1 = 0x801.
  fake.SetExtents(path, {{0, 1048576, 4096, kFiemapExtentShared, ""},
                         {4096, 2097152, 4096, kFiemapExtentUnwritten, ""}});
  fake.SetUserAttributes(path, {"user.xdg.origin.url"});
  InspectResult r;
  Error e = InspectFile(path, false, &r);
  ASSERT_TRUE(e.ok()) << e.message();
  const std::string xattrs =
      "The file has extended attributes, which are not overwritten and may stay on the medium "
      "after it is deleted: user.xdg.origin.url.";
  const std::string shared =
      "The file shares extents with other files (reflinks or deduplication): they keep that data, "
      "and wiping this file does not reach it.";
  // The warnings keep a fixed order: the two general ones, then the extended attributes, then the
  // shared extents. The medium is unknown because the block device exists in the fake but has no
  // entry under /sys/dev/block.
  EXPECT_EQ(FormatInspect(r), "Target: /mnt/usb/secret.bin\n"
                              "Platform: linux\n"
                              "Size: 6000 bytes\n"
                              "Volume/Device: /dev/loop0\n"
                              "Cluster size: 4096 bytes\n"
                              "Extents: 2\n"
                              "  #1 logical=0 physical=1048576 length=4096 flags=0x2000 SHARED\n"
                              "  #2 logical=4096 physical=2097152 length=4096 flags=0x801 "
                              "LAST|UNWRITTEN\n"
                              "Medium: unknown\n"
                              "  unknown: /dev/loop0 is not in /sys/dev/block\n"
                              "  file system: xfs\n"
                              "Warning: " + std::string(kWarn1) + "\n"
                              "Warning: " + std::string(kWarn2) + "\n"
                              "Warning: " + xattrs + "\n"
                              "Warning: " + shared + "\n");
  // The JSON gives the flags in decimal where the listing uses hexadecimal: 8192 is 0x2000 and
  // 2049 is 0x801.
  EXPECT_EQ(InspectJson(r), "{\n"
                            "  \"target_path\": \"/mnt/usb/secret.bin\",\n"
                            "  \"abs_path\": \"/mnt/usb/secret.bin\",\n"
                            "  \"size\": 6000,\n"
                            "  \"mode\": \"-rw-r--r--\",\n"
                            "  \"platform\": \"linux\",\n"
                            "  \"volume_or_device\": \"/dev/loop0\",\n"
                            "  \"cluster_size\": 4096,\n"
                            "  \"extent_count\": 2,\n"
                            "  \"extents\": [\n"
                            "    {\n"
                            "      \"logical_offset\": 0,\n"
                            "      \"physical_offset\": 1048576,\n"
                            "      \"length\": 4096,\n"
                            "      \"flags\": 8192,\n"
                            "      \"flag_text\": \"SHARED\"\n"
                            "    },\n"
                            "    {\n"
                            "      \"logical_offset\": 4096,\n"
                            "      \"physical_offset\": 2097152,\n"
                            "      \"length\": 4096,\n"
                            "      \"flags\": 2049,\n"
                            "      \"flag_text\": \"LAST|UNWRITTEN\"\n"
                            "    }\n"
                            "  ],\n"
                            "  \"warnings\": [\n"
                            "    \"" + std::string(kWarn1) + "\",\n"
                            "    \"" + std::string(kWarn2) + "\",\n"
                            "    \"" + xattrs + "\",\n"
                            "    \"" + shared + "\"\n"
                            "  ],\n"
                            "  \"medium\": {\n"
                            "    \"unknown\": \"/dev/loop0 is not in /sys/dev/block\",\n"
                            "    \"file_system\": \"xfs\"\n"
                            "  },\n"
                            "  \"schema_version\": 1\n"
                            "}");
  // On Linux the list also covers the write lease, so an inspection must not take one either.
  for (Op op : {Op::OpenReadWrite, Op::CreateNew, Op::Write, Op::OpenRawVolume, Op::WriteAt,
                Op::OpenForDelete, Op::TakeWriteLease}) {
    EXPECT_EQ(fake.Calls(op), 0) << testing::OpName(op);
  }
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// btrfs: no block device behind the file (major 0), so no Volume/Device; a
// file system without FIEMAP leaves the extent warning.
TEST(InspectFile, LinuxWithoutDeviceOrExtentMap) {
  FakeOs fake(os::Platform::Linux);
  // 0x2D is major 0, minor 45, the same 0:45 that the mount table below gives for /data. The two
  // have to agree for the medium lookup to find its line.
  fake.Mount("/data", 0x2D, kMagicBtrfs, 16384);
  fake.AddFile("/data/a.bin", "abc");
  // The guard and the medium read the same table; it names a source the
  // machine has no device for.
  fake.SetMountTable("20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                     "21 20 0:45 / /data rw - btrfs /dev/sdb rw\n");
  InspectResult r;
  ASSERT_TRUE(InspectFile("/data/a.bin", false, &r).ok());
  // There is no Volume/Device line, and the medium names the mount source only to explain why it
  // is unknown. The extent failure comes before the copy-on-write warning.
  EXPECT_EQ(FormatInspect(r),
            "Target: /data/a.bin\n"
            "Platform: linux\n"
            "Size: 3 bytes\n"
            "Cluster size: 16384 bytes\n"
            "Extents: 0\n"
            "Medium: unknown\n"
            "  unknown: the file system 0:45 is mounted from /dev/sdb, which is not a block device\n"
            "  file system: btrfs\n"
            "Warning: " + std::string(kWarn1) + "\n"
            "Warning: " + std::string(kWarn2) + "\n"
            "Warning: extent inspection failed: Operation not supported\n"
            "Warning: The file is on btrfs, which copies on write: new data goes to new blocks, "
            "and the old blocks keep the data until something else overwrites them.\n");
  // The device name is looked up exactly once, by number, and the lack of an answer does not stop
  // the inspection.
  EXPECT_EQ(fake.LogOf("DeviceName "), std::vector<std::string>{"DeviceName 0:45"});
}

TEST(InspectFile, LinuxRefusals) {
  FakeOs fake(os::Platform::Linux);
  fake.AddFile("/etc/shadow", "root:*");
  // The folder e in the home directory shows the contents of /etc without any symlink, so the
  // guard has to follow the mount to see that e/shadow is really /etc/shadow.
  fake.BindMount("/home/user/e", "/etc");
  InspectResult r;
  EXPECT_EQ(InspectFile("e/shadow", false, &r).message(),
            "refuse system/sensitive path without --allow-system: /etc/shadow");
  ExpectEmptyRecord(r, "bind mount");
  // The relative path is resolved against the fake's working directory, /home/user, and a missing
  // file reports the system's own error with that absolute path.
  EXPECT_EQ(InspectFile("e/nope", false, &r).message(),
            "lstat /home/user/e/nope: No such file or directory");
  EXPECT_EQ(fake.Calls(Op::OpenForExtents), 0);
  ASSERT_TRUE(InspectFile("e/shadow", true, &r).ok());
  // Once allowed, the record keeps the path through the mount and not /etc/shadow: the real
  // location serves the guard and does not replace AbsPath.
  EXPECT_EQ(r.AbsPath, "/home/user/e/shadow");
}

}  // namespace
}  // namespace ww
