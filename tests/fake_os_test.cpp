// The fake machine is the ground truth of the seam tests, so its own
// behaviour is pinned here.
#include <gtest/gtest.h>

#include "core/os/os.h"
#include "support/fake_os.h"

namespace ww::testing {
namespace {

TEST(FakeOs, ResolvesPathsLikeTheSystem) {
  FakeOs fs;
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a.txt", "C:\\work\\a.txt"},
      {"..\\b\\.\\c", "C:\\b\\c"},
      {"D:/x//y/", "D:\\x\\y"},
      {"C:\\", "C:\\"},
      {"\\\\host\\share\\..\\..\\f", "\\\\host\\share\\f"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(os::Sys().FullPath(c.in, &out).ok());
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(FakeOs, FilesHandlesAndFaults) {
  FakeOs fs;
  fs.AddFile("C:\\d\\a.bin", "hello");
  auto open = [](const std::string& path, os::UniqueHandle* out) {
    os::Handle raw = 0;
    Error e = os::Sys().OpenReadWrite(path, 0, &raw);
    if (e.ok()) *out = os::UniqueHandle(raw);
    return e;
  };
  os::UniqueHandle h;
  ASSERT_TRUE(open("c:\\D\\A.BIN", &h).ok());
  EXPECT_EQ(fs.OpenHandles(), 1);
  std::uint64_t n = 0;
  ASSERT_TRUE(os::WriteAll(h.get(), "C:\\d\\a.bin", "HE", 2, &n).ok());
  EXPECT_EQ(fs.Contents("C:\\d\\a.bin"), "HEllo");
  // An open file cannot be removed: that is how a leaked handle shows.
  EXPECT_EQ(os::Sys().Remove("C:\\d\\a.bin").code(), 32u);
  h.reset();
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);

  fs.Fail(Op::Write, 3, SysError(112));  // the third write of the test
  ASSERT_TRUE(open("C:\\d\\a.bin", &h).ok());
  EXPECT_TRUE(os::WriteAll(h.get(), "C:\\d\\a.bin", "x", 1, &n).ok());
  Error e = os::WriteAll(h.get(), "C:\\d\\a.bin", "y", 1, &n);
  EXPECT_EQ(e.message(), "write C:\\d\\a.bin: " + os::SystemMessage(112));
  EXPECT_EQ(e.code(), 112u);
  EXPECT_EQ(fs.Calls(Op::Write), 3);

  os::EntryStatus st;
  Error missing = os::Sys().StatNoFollow("C:\\d\\nope", &st);
  EXPECT_EQ(missing.message(), "CreateFile C:\\d\\nope: " + os::SystemMessage(2));
  EXPECT_EQ(os::Sys().StatNoFollow("C:\\gone\\nope", &st).code(), 3u);
}

TEST(FakeOs, MakeDirsCreatesParentsAndRefusesFiles) {
  FakeOs fs;
  ASSERT_TRUE(os::MakeDirs("C:\\r\\s\\t").ok());
  EXPECT_TRUE(fs.Exists("C:\\r\\s"));
  EXPECT_TRUE(os::MakeDirs("C:\\r\\s\\t").ok());
  fs.AddFile("C:\\f", "");
  Error e = os::MakeDirs("C:\\f");
  EXPECT_EQ(e.message(), "mkdir C:\\f: " + os::SystemMessage(267));
  EXPECT_FALSE(os::MakeDirs("C:\\f\\sub").ok());
}

TEST(FakeOs, RelativeNamesAreTakenAgainstTheCurrentFolder) {
  FakeOs fs;
  fs.AddDir("C:\\work");
  ASSERT_TRUE(os::MakeDirs("reports").ok());
  EXPECT_TRUE(fs.Exists("C:\\work\\reports"));
  os::Handle h = 0;
  ASSERT_TRUE(os::Sys().CreateNew("reports\\r.json", &h).ok());
  os::Sys().Close(h);
  EXPECT_EQ(fs.Names("C:\\work\\reports"), std::vector<std::string>{"r.json"});
}

TEST(FakeOs, VolumeImageAndRetrievalPointers) {
  FakeOs fs;
  fs.AddVolume("\\\\.\\C:", 8192);
  os::Handle v = 0;
  ASSERT_TRUE(os::Sys().OpenRawVolume("\\\\.\\C:", &v).ok());
  std::uint32_t n = 0;
  ASSERT_TRUE(os::Sys().WriteAt(v, 4096, "ab", 2, &n).ok());
  EXPECT_EQ(fs.Volume("\\\\.\\c:")[4097], 'b');
  char buf[4];
  EXPECT_EQ(os::Sys().ReadAt(v, 8192, buf, 4, &n).code(), os::kErrHandleEof);
  EXPECT_FALSE(os::Sys().WriteAt(v, 8191, "ab", 2, &n).ok());
  os::Sys().Close(v);
  os::Sys().Close(v);
  EXPECT_EQ(fs.BadCloses(), 1);

  fs.AddFile("C:\\a", "x");
  fs.SetRetrievalPointers("C:\\a", FakeOs::RetrievalResponse(1, 0, {{3, 1000}}));
  os::Handle f = 0;
  ASSERT_TRUE(os::Sys().OpenForExtents("C:\\a", 0, &f).ok());
  unsigned char out[64];
  ASSERT_TRUE(os::Sys().RetrievalPointers(f, out, sizeof out, &n).ok());
  EXPECT_EQ(n, 32u);
  fs.SetRetrievalPointers("C:\\a", std::vector<unsigned char>(65568));
  EXPECT_EQ(os::Sys().RetrievalPointers(f, out, sizeof out, &n).code(), os::kErrMoreData);
  os::Sys().Close(f);
}

// Junctions redirect every path below them; handles follow their file, not its name.
TEST(FakeOs, JunctionsIdentitiesAndHandlesThatFollowTheirFile) {
  FakeOs fs;
  fs.AddFile("C:\\real\\a.bin", "a");
  fs.AddJunction("C:\\j", "C:\\real");
  EXPECT_EQ(fs.Contents("C:\\j\\a.bin"), "a");
  EXPECT_EQ(fs.FileId("C:\\j\\a.bin"), fs.FileId("C:\\real\\a.bin"));

  os::Handle h = 0;
  ASSERT_TRUE(os::Sys().OpenForDelete("C:\\j\\a.bin", 0, &h).ok());
  std::string final;
  ASSERT_TRUE(os::Sys().FinalPath(h, &final).ok());
  EXPECT_EQ(final, "\\\\?\\C:\\real\\a.bin");
  fs.Move("C:\\real", "C:\\moved");
  ASSERT_TRUE(os::Sys().RenameOpen(h, "C:\\moved\\a.bin", "C:\\moved\\b.bin").ok());
  ASSERT_TRUE(os::Sys().DeleteOpen(h, "C:\\moved\\b.bin", /*posix=*/false).ok());
  EXPECT_TRUE(fs.Exists("C:\\moved\\b.bin"));  // pending until the handle closes
  os::Sys().Close(h);
  EXPECT_FALSE(fs.Exists("C:\\moved\\b.bin"));
  EXPECT_EQ(fs.BadCloses(), 0);
}

}  // namespace
}  // namespace ww::testing
