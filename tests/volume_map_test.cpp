// SPDX-License-Identifier: Apache-2.0
// Volume path, root, cluster size and the extent map, through the seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/volume/fiemap.h"
#include "core/volume/volume.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::Op;
using testing::SysError;

// Checks the Windows path and cluster helpers, the extent maps of both systems, and the comparison
// of two maps that tells whether a file kept its place. The system calls are answered by a FakeOs,
// which is never passed to the code under test: it has to exist before the call, and its log and
// counters are read afterwards. The map tests set up a file, take a checked target from it, script
// an answer or a failure, and then compare the extents, the error and the handles left open.
// Result variables often start with stale values, so that a result left unset shows.
TEST(VolumePath, PathAndRootFromVolumeName) {
  struct Case {
    std::string path, volume, root;
  };
  const Case cases[] = {
      {"C:\\data\\a.bin", "\\\\.\\C:", "C:\\"},
      {"d:\\x.txt", "\\\\.\\d:", "d:\\"},
      {"C:/data/a.bin", "\\\\.\\C:", "C:\\"},
      {"\\\\server\\share\\a.bin", "", "\\\\server\\share\\"},
      {"//server/share/a.bin", "", "\\\\server\\share\\"},
      {"\\\\?\\C:\\data\\a.bin", "", "\\\\?\\C:\\"},
      {"\\\\.\\UNC\\server\\share\\a.bin", "", "\\\\.\\UNC\\server\\share\\"},
      {"data\\a.bin", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsVolumePath(c.path), c.volume) << c.path;
    EXPECT_EQ(windowsRoot(c.path), c.root) << c.path;
  }
}

// The geometry is asked for by root, not by the file's path, and one query per call is enough.
TEST(ClusterSize, ProductOfTheRootsGeometry) {
  struct Case {
    std::string path;
    std::uint32_t sectors, bytes;
    std::uint64_t want;
    std::string root;
  };
  const Case cases[] = {
      {"C:\\data\\a.bin", 8, 512, 4096, "C:\\"},
      {"\\\\server\\share\\a.bin", 1, 4096, 4096, "\\\\server\\share\\"},
      // Both 32-bit maxima: the product needs all 64 bits.
      {"D:\\a", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFE00000001ull, "D:\\"},
  };
  for (const Case& c : cases) {
    FakeOs fake;
    fake.SetGeometry(c.sectors, c.bytes);
    // Neither the expected result nor the zero of a failure, so a size that was never written is
    // noticed.
    std::uint64_t size = 7;
    Error e = windowsClusterSize(c.path, &size);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(size, c.want) << c.path;
    EXPECT_EQ(fake.LogOf("DiskFreeSpace "), std::vector<std::string>{"DiskFreeSpace " + c.root});
  }
}

// A caller that ignores the error sees 0 and not an old size, whether the system, the search for a
// root or the text conversion failed.
TEST(ClusterSize, FailuresGiveZero) {
  {
    FakeOs fake;
    // The number picks the call that fails, here the first; further down 2 fails the second call,
    // and 0 fails every one.
    fake.Fail(Op::DiskFreeSpace, 1, SysError(os::kErrPathNotFound));
    std::uint64_t size = 7;
    Error e = windowsClusterSize("C:\\a.bin", &size);
    EXPECT_EQ(e.message(), SysError(os::kErrPathNotFound).message());
    EXPECT_EQ(e.code(), os::kErrPathNotFound);
    EXPECT_EQ(size, 0u);
  }
  {
    FakeOs fake;
    std::uint64_t size = 7;
    Error e = windowsClusterSize("data\\a.bin", &size);
    EXPECT_EQ(e.message(), "cannot determine volume root");
    EXPECT_EQ(size, 0u);
    // Without a root there is nothing to ask about, so the query must not go out.
    EXPECT_EQ(fake.Calls(Op::DiskFreeSpace), 0);
  }
  {
    // A root holding NUL never reaches the system.
    FakeOs fake;
    // The length is given because a plain literal would end at the NUL: 21 bytes for the path, and
    // 16 for its root below.
    const std::string path("\\\\ser\0ver\\share\\a.bin", 21);
    std::wstring wide;
    // The expected error comes from converting the root itself, so this test does not depend on
    // its wording.
    Error conversion = text::ToSystemPath(std::string("\\\\ser\0ver\\share\\", 16), &wide);
    ASSERT_FALSE(conversion.ok());
    std::uint64_t size = 7;
    Error e = windowsClusterSize(path, &size);
    EXPECT_EQ(e.message(), conversion.message());
    EXPECT_EQ(e.code(), conversion.code());
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(fake.Calls(Op::DiskFreeSpace), 0);
  }
}

// --- Extent map ---

const std::string kFile = "C:\\data\\f.bin";

using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The defaults are what the Windows map reports, which has no flags; the Linux cases pass their
// own where they need them.
Extent X(std::uint64_t logical, std::uint64_t physical, std::uint64_t length,
         std::uint32_t flags = 0, std::string text = "OK") {
  return Extent{logical, physical, length, flags, std::move(text)};
}

void ExpectExtents(const std::vector<Extent>& got, const std::vector<Extent>& want,
                   const std::string& label) {
  // Ends this helper before the loop could read past the shorter list; the calling test carries
  // on.
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].LogicalOffset, want[i].LogicalOffset) << label << " #" << i;
    EXPECT_EQ(got[i].PhysicalOffset, want[i].PhysicalOffset) << label << " #" << i;
    EXPECT_EQ(got[i].Length, want[i].Length) << label << " #" << i;
    EXPECT_EQ(got[i].Flags, want[i].Flags) << label << " #" << i;
    EXPECT_EQ(got[i].FlagText, want[i].FlagText) << label << " #" << i;
  }
}

// One request with the full buffer, the file handle closed exactly once.
void ExpectOneRequestClosedOnce(const FakeOs& fake, const std::string& label) {
  EXPECT_EQ(fake.Calls(Op::OpenForExtents), 1) << label;
  // 65552 bytes are a header of 16 and 4096 runs of 16 each. Comparing the whole log also proves
  // that there was no second request.
  EXPECT_EQ(fake.LogOf("RetrievalPointers "),
            std::vector<std::string>{"RetrievalPointers " + kFile + " 65552"})
      << label;
  // One close, no handle left and no bad close together rule out both a leak and a handle closed
  // twice.
  EXPECT_EQ(fake.Calls(Op::Close), 1) << label;
  EXPECT_EQ(fake.OpenHandles(), 0) << label;
  EXPECT_EQ(fake.BadCloses(), 0) << label;
}

TEST(ExtentMap, CraftedResponses) {
  // The cluster size that the fake gives when no geometry is set.
  const std::uint64_t c = 4096;
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A run holds the cluster number where the next one starts and its place on the volume. The
  // count says two, but one and a half are there, and the half must be left out.
  std::vector<unsigned char> twoRunsPlusHalf = FakeOs::RetrievalResponse(2, 0, {{3, 100}});
  twoRunsPlusHalf.resize(twoRunsPlusHalf.size() + 8, 0xAB);  // half of a second run
  struct Case {
    std::string label;
    std::vector<unsigned char> response;
    std::vector<Extent> want;
    std::string error;
  };
  // A run's length is its end less the end of the one before, or less the starting VCN for the
  // first: {2, 50} and {5, 10} give two clusters at 50, then three at 10. An equal end is a run of
  // length 0 and allowed; a smaller one is an ordering error. For the huge LCN the product (2^63 -
  // 1) * 4096 wraps to 2^64 - 4096. A place of -1 fails the whole map, and the good runs before it
  // are dropped too.
  const Case cases[] = {
      {"no runs", FakeOs::RetrievalResponse(0, 0, {}), {}, ""},
      {"one run", FakeOs::RetrievalResponse(1, 0, {{3, 1000}}), {X(0, 1000 * c, 3 * c)}, ""},
      {"two runs", FakeOs::RetrievalResponse(2, 0, {{2, 50}, {5, 10}}),
       {X(0, 50 * c, 2 * c), X(2 * c, 10 * c, 3 * c)}, ""},
      {"starting vcn", FakeOs::RetrievalResponse(1, 7, {{9, 100}}), {X(7 * c, 100 * c, 2 * c)}, ""},
      {"zero-length run", FakeOs::RetrievalResponse(2, 0, {{0, 10}, {1, 11}}),
       {X(0, 10 * c, 0), X(0, 11 * c, c)}, ""},
      {"count beyond bytes", FakeOs::RetrievalResponse(5, 0, {{1, 20}, {2, 21}}),
       {X(0, 20 * c, c), X(c, 21 * c, c)}, ""},
      {"half a run", twoRunsPlusHalf, {X(0, 100 * c, 3 * c)}, ""},
      {"header only", FakeOs::RetrievalResponse(3, 0, {}), {}, ""},
      // Products wrap in unsigned 64-bit arithmetic.
      {"huge lcn", FakeOs::RetrievalResponse(1, 0, {{1, kMax}}),
       {X(0, static_cast<std::uint64_t>(kMax) * c, c)}, ""},
      {"sparse second run", FakeOs::RetrievalResponse(2, 0, {{16, 50}, {20, -1}}), {},
       "sparse or unallocated extent at VCN 16"},
      {"sparse first run", FakeOs::RetrievalResponse(1, 4, {{8, -1}}), {},
       "sparse or unallocated extent at VCN 4"},
      {"ordering", FakeOs::RetrievalResponse(2, 0, {{4, 50}, {3, 60}}), {},
       "invalid retrieval pointer ordering"},
      // What Wine's stub answers for every file.
      {"wine stub", FakeOs::RetrievalResponse(1, 1, {{0, 0}}), {},
       "invalid retrieval pointer ordering"},
      {"15 bytes", std::vector<unsigned char>(15, 0), {}, "short retrieval pointer response"},
      {"nothing", {}, {}, "short retrieval pointer response"},
  };
  for (const Case& k : cases) {
    FakeOs fake;
    fake.AddFile(kFile, "data");
    fake.SetRetrievalPointers(kFile, k.response);
    // The stale extent must be gone afterwards, also on failure: this function replaces the list,
    // unlike parseFiemap, which adds to it.
    std::vector<Extent> got = {X(1, 2, 3)};
    Error e = getWindowsExtents(fake.Target(kFile), &got);
    EXPECT_EQ(e.message(), k.error) << k.label;
    ExpectExtents(got, k.want, k.label);
    ExpectOneRequestClosedOnce(fake, k.label);
  }
}

// A failed size query does not fail the map. The run stays in the list with a cluster size of 0,
// so its offsets and its length all become 0.
TEST(ExtentMap, ClusterSizeAskedPerRunAndFailuresCountAsZero) {
  {
    FakeOs fake;
    fake.AddFile(kFile, "data");
    fake.SetRetrievalPointers(kFile, FakeOs::RetrievalResponse(3, 0, {{1, 10}, {2, 20}, {4, 30}}));
    fake.Fail(Op::DiskFreeSpace, 2, SysError(os::kErrAccessDenied));
    std::vector<Extent> got;
    Error e = getWindowsExtents(fake.Target(kFile), &got);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(fake.Calls(Op::DiskFreeSpace), 3);
    // The third run starts at VCN 2 and has 4 - 2 = 2 clusters, so it lies at 8192 with length
    // 8192; the failure before it does not shift it.
    ExpectExtents(got, {X(0, 10 * 4096, 4096), X(0, 0, 0), X(2 * 4096, 30 * 4096, 2 * 4096)},
                  "second query fails");
  }
  {
    FakeOs fake;
    fake.AddFile(kFile, "data");
    fake.SetRetrievalPointers(kFile, FakeOs::RetrievalResponse(2, 5, {{6, 10}, {9, 20}}));
    fake.Fail(Op::DiskFreeSpace, 0, SysError(os::kErrAccessDenied));
    std::vector<Extent> got;
    Error e = getWindowsExtents(fake.Target(kFile), &got);
    ASSERT_TRUE(e.ok()) << e.message();
    ExpectExtents(got, {X(0, 0, 0), X(0, 0, 0)}, "every query fails");
  }
}

TEST(ExtentMap, FullBufferHolds4096RunsAndNoMore) {
  Runs runs;
  // Each run is one cluster, and the places are two apart, so no two neighbours touch on the
  // volume.
  for (std::int64_t k = 0; k < 4096; ++k) runs.push_back({k + 1, 1000 + 2 * k});
  {
    FakeOs fake;
    fake.AddFile(kFile, "data");
    fake.SetRetrievalPointers(kFile, FakeOs::RetrievalResponse(4096, 0, runs));
    std::vector<Extent> got;
    Error e = getWindowsExtents(fake.Target(kFile), &got);
    ASSERT_TRUE(e.ok()) << e.message();
    ASSERT_EQ(got.size(), 4096u);
    // The last run has k = 4095: logical cluster 4095 at volume cluster 9190.
    ExpectExtents({got.back()}, {X(4095 * 4096, (1000 + 2 * 4095) * 4096, 4096)}, "last");
    ExpectOneRequestClosedOnce(fake, "4096");
  }
  // One run more needs 65568 bytes, 16 above what the request offers.
  runs.push_back({4097, 99999});
  {
    FakeOs fake;
    fake.AddFile(kFile, "data");
    fake.SetRetrievalPointers(kFile, FakeOs::RetrievalResponse(4097, 0, runs));
    std::vector<Extent> got = {X(1, 2, 3)};
    Error e = getWindowsExtents(fake.Target(kFile), &got);
    EXPECT_EQ(e.message(), SysError(os::kErrMoreData).message());
    EXPECT_EQ(e.code(), os::kErrMoreData);
    // A map that does not fit is an error with an empty list, not the first 4096 runs, which could
    // pass for the whole file.
    EXPECT_TRUE(got.empty());
    ExpectOneRequestClosedOnce(fake, "4097");
  }
}

TEST(ExtentMap, SystemErrorsComeBackUnchanged) {
  {
    // The request fails: the handle is still closed once.
    FakeOs fake;
    fake.AddFile(kFile, "data");
    // The open succeeds and the request after it fails, so this is the path on which a handle
    // could be left behind.
    fake.Fail(Op::RetrievalPointers, 1, SysError(os::kErrAccessDenied));
    std::vector<Extent> got = {X(1, 2, 3)};
    Error e = getWindowsExtents(fake.Target(kFile), &got);
    EXPECT_EQ(e.message(), SysError(os::kErrAccessDenied).message());
    EXPECT_EQ(e.code(), os::kErrAccessDenied);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(fake.Calls(Op::Close), 1);
    EXPECT_EQ(fake.OpenHandles(), 0);
    EXPECT_EQ(fake.BadCloses(), 0);
  }
  {
    // The open fails: nothing to close.
    FakeOs fake;
    std::vector<Extent> got = {X(1, 2, 3)};
    Error e = getWindowsExtents(fake.Target("C:\\data\\missing.bin"), &got);
    EXPECT_EQ(e.message(), SysError(os::kErrPathNotFound).message());
    EXPECT_EQ(e.code(), os::kErrPathNotFound);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(fake.Calls(Op::RetrievalPointers), 0);
    EXPECT_EQ(fake.Calls(Op::Close), 0);
  }
  {
    // A path holding NUL fails before any system call.
    FakeOs fake;
    // 14 bytes with the NUL in the middle; without the length the path would end after "f" and
    // convert without an error.
    const std::string path("C:\\data\\f\0.bin", 14);
    std::wstring wide;
    Error conversion = text::ToSystemPath(path, &wide);
    ASSERT_FALSE(conversion.ok());
    std::vector<Extent> got = {X(1, 2, 3)};
    Error e = getWindowsExtents(fake.Target(path), &got);
    EXPECT_EQ(e.message(), conversion.message());
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(fake.Calls(Op::OpenForExtents), 0);
  }
}

// The map must be of the file that was checked: another file under its name
// (the folder swapped since) is not even asked about.
TEST(ExtentMap, AnotherFileUnderTheNameIsRefused) {
  FakeOs fake;
  fake.AddFile(kFile, "data");
  // Taken before the file is replaced, so the target still describes the first file. Taken after,
  // it would match and the test would prove nothing.
  const CheckedTarget target = fake.Target(kFile);
  fake.AddFile(kFile, "another file");
  // A good answer is ready, so the refusal can only come from the comparison of the files.
  fake.SetRetrievalPointers(kFile, FakeOs::RetrievalResponse(1, 0, {{3, 1000}}));
  std::vector<Extent> got = {X(1, 2, 3)};
  Error e = getWindowsExtents(target, &got);
  EXPECT_EQ(e.message(), "target changed after it was checked: " + kFile);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(fake.Calls(Op::RetrievalPointers), 0);
  // The file has to be opened before it can be compared, so one open is expected, without
  // following links, and its handle must be closed again.
  EXPECT_EQ(fake.LogOf("OpenForExtents "),
            std::vector<std::string>{"OpenForExtents " + kFile + " nofollow"});
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// --- Linux: FIEMAP in batches, and two maps that prove an overwrite in place.

// A file of 600 extents takes three requests of 256, each starting where the
// last answer ended; the map is the whole of it, flags and names included.
TEST(LinuxExtentMap, BatchesUntilTheExtentMarkedLast) {
  FakeOs fake(os::Platform::Linux);
  const std::string path = "/home/user/frag.bin";
  fake.AddFile(path, "x");
  std::vector<Extent> extents;
  // Blocks of 4096 lie 8192 apart in the file and 12288 apart on the device, so no two could be
  // merged into one.
  for (std::uint64_t k = 0; k < 600; ++k) {
    extents.push_back({k * 8192, (1000 + 3 * k) * 4096, 4096,
                       k == 7 ? kFiemapExtentUnwritten : 0u, ""});
  }
  fake.SetExtents(path, extents);
  std::vector<Extent> got = {X(1, 2, 3)};
  ASSERT_TRUE(getLinuxExtents(fake.Target(path), &got).ok());
  // The first two answers hold 256 extents each and the third the remaining 88. The second request
  // starts at the end of extent 255, 255 * 8192 + 4096 = 2093056, and not at the start of extent
  // 256, which lies behind a hole.
  EXPECT_EQ(fake.LogOf("Fiemap "),
            (std::vector<std::string>{"Fiemap " + path + " 0 256",
                                      "Fiemap " + path + " " + std::to_string(255 * 8192 + 4096) + " 256",
                                      "Fiemap " + path + " " + std::to_string(511 * 8192 + 4096) + " 256"}));
  ASSERT_EQ(got.size(), 600u);
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].LogicalOffset, extents[k].LogicalOffset);
    EXPECT_EQ(got[k].PhysicalOffset, extents[k].PhysicalOffset);
    EXPECT_EQ(got[k].Length, 4096u);
  }
  EXPECT_EQ(got[7].FlagText, "UNWRITTEN");
  // The test did not set this flag: the fake marks the final extent, and that mark ends the
  // requests.
  EXPECT_EQ(got[599].FlagText, "LAST");
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// The replacement below is a plain function and can carry no state, so the call that it wraps is
// kept here.
decltype(os::Ops::Fiemap) g_fiemap = nullptr;
// An answer that maps more extents than it holds.
Error ShortFiemap(os::Handle h, std::uint64_t start, std::uint32_t max, std::vector<unsigned char>* out) {
  Error e = g_fiemap(h, start, max, out);
  // One byte less makes the final extent incomplete while the count in the header still includes
  // it; a failed call is passed on as it is.
  if (e.ok()) out->resize(out->size() - 1);
  return e;
}

TEST(LinuxExtentMap, FailuresComeBackAndLeaveNoMap) {
  const std::string path = "/home/user/a.bin";
  {
    // tmpfs and others without FIEMAP: the system's error as it is.
    FakeOs fake(os::Platform::Linux);
    // No extents are set for the file, and the fake then answers as a file system without FIEMAP
    // does.
    fake.AddFile(path, "data");
    std::vector<Extent> got = {X(1, 2, 3)};
    Error e = getLinuxExtents(fake.Target(path), &got);
    EXPECT_EQ(e.message(), "Operation not supported");
    EXPECT_EQ(e.code(), os::kErrNotSupported);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(fake.OpenHandles(), 0);
  }
  {
    FakeOs fake(os::Platform::Linux);
    fake.AddFile(path, "data");
    fake.SetExtents(path, {{0, 4096, 4096, 0, ""}});
    // Must be read before the override is put in place; afterwards it would hold ShortFiemap
    // itself, which would then call itself without end.
    g_fiemap = os::Sys().Fiemap;
    os::OpsOverride o;
    o->Fiemap = &ShortFiemap;
    std::vector<Extent> got;
    EXPECT_EQ(getLinuxExtents(fake.Target(path), &got).message(),
              "FIEMAP response maps 1 extents but holds 0");
    EXPECT_TRUE(got.empty());
  }
  {
    // Another file under the name is never asked about.
    FakeOs fake(os::Platform::Linux);
    fake.AddFile(path, "data");
    const CheckedTarget target = fake.Target(path);
    fake.AddFile(path, "another file");
    // An answer is ready for this path, so an empty log shows that the refusal came before the
    // request.
    fake.SetExtents(path, {{0, 4096, 4096, 0, ""}});
    std::vector<Extent> got;
    EXPECT_EQ(getLinuxExtents(target, &got).message(), "target changed after it was checked: " + path);
    EXPECT_EQ(fake.Calls(Op::Fiemap), 0);
  }
}

// Each byte that the file had on the device before must still be among its bytes after; order,
// splits and logical offsets do not matter. In the split case 8192 to 12288 and 4096 to 8192
// together cover the old 4096 to 12288, while a length of 4095 loses byte 8191 and fails. Shared
// and delayed extents of the first map are not asked for, and an empty first map is kept by any
// second one.
TEST(PhysicalKept, Table) {
  const std::uint32_t shared = kFiemapExtentShared, delalloc = kFiemapExtentDelalloc;
  const struct {
    const char* name;
    std::vector<Extent> before, after;
    bool kept;
  } cases[] = {
      {"same", {X(0, 4096, 8192)}, {X(0, 4096, 8192)}, true},
      {"split, reordered, logical offsets changed", {X(0, 4096, 8192)},
       {X(0, 8192, 4096), X(4096, 4096, 4096)}, true},
      {"grown", {X(0, 4096, 4096)}, {X(0, 4096, 4096), X(4096, 65536, 4096)}, true},
      {"moved", {X(0, 4096, 4096)}, {X(0, 8192, 4096)}, false},
      {"one block left behind", {X(0, 4096, 8192)}, {X(0, 4096, 4096), X(4096, 65536, 4096)}, false},
      {"a byte short", {X(0, 4096, 4096)}, {X(0, 4096, 4095)}, false},
      {"now empty", {X(0, 4096, 4096)}, {}, false},
      // Copy-on-write moves this file off the blocks it shared: another
      // file keeps them, which the task has warned about.
      {"shared blocks left", {X(0, 4096, 4096, shared, "SHARED")}, {X(0, 8192, 4096)}, true},
      {"delayed allocation says no place", {X(0, 0, 4096, delalloc, "DELALLOC")}, {X(0, 8192, 4096)},
       true},
      {"nothing before", {}, {X(0, 8192, 4096)}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(PhysicalKept(c.before, c.after), c.kept) << c.name;
}

// The proof of place follows the table in force: the Windows form compares
// the cluster runs, the Linux form the extents' bytes on the device.
TEST(StayedInPlace, EachSystemReadsItsOwnMap) {
  FileMap before, after;
  // The two maps disagree on purpose: the extents are the same and the runs differ in their
  // cluster, 10 against 20. The answer thus shows which of the two was compared.
  before.Extents = after.Extents = {X(0, 4096, 4096)};
  before.Runs = {{0, 1, 10}};
  after.Runs = {{0, 1, 20}};
  {
    // The block ends this fake before the Linux one is made, so the two are never in force
    // together.
    FakeOs fake(os::Platform::Windows);
    EXPECT_FALSE(StayedInPlace(before, after));
    EXPECT_TRUE(StayedInPlace(before, before));
  }
  FakeOs fake(os::Platform::Linux);
  EXPECT_TRUE(StayedInPlace(before, after));
  // Now the extents differ as well, so the Linux answer turns; without this step a form that
  // accepts everything would pass.
  after.Extents = {X(0, 8192, 4096)};
  EXPECT_FALSE(StayedInPlace(before, after));
}

// The low 8 bits of the minor are the lowest byte, the major starts at bit 8, and the rest of the
// minor lies above it. 0x10007A0 gives major 7, and minor 0xA0 with 0x1000 from the upper part,
// which is 0x10A0 or 4256. Taking the lowest byte alone would give 160.
TEST(LinuxDeviceNumbers, MajorAndMinor) {
  const struct {
    std::uint64_t dev, major, minor;
  } cases[] = {
      {0x803, 8, 3},          // sda3
      {0x700, 7, 0},          // loop0
      {0x10300, 259, 0},      // nvme0n1: major above 255
      {0x2D, 0, 45},          // btrfs and tmpfs: major 0
      {0x10007A0, 7, 0x10A0},  // a minor above 255 (loop4256)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linuxMajor(c.dev), c.major) << std::hex << c.dev;
    EXPECT_EQ(linuxMinor(c.dev), c.minor) << std::hex << c.dev;
  }
}

}  // namespace
}  // namespace ww
