// SPDX-License-Identifier: Apache-2.0
// The fake machine is the ground truth of the seam tests, so its own
// behaviour is pinned here.
#include <gtest/gtest.h>

#include "core/os/os.h"
#include "core/volume/fiemap.h"
#include "support/fake_os.h"

namespace ww::testing {
namespace {

// Checks a simulated operating system through the same os::Sys() calls and os helpers that the
// program uses. A test builds a FakeOs first, because from then on os::Sys() answers from that
// object's files, folders, volumes and mounts. It then seeds state through the object, acts
// through os::Sys(), and compares results, error texts and the object's own counters. The first
// tests use Windows paths and error codes; those built with os::Platform::Linux expect POSIX
// paths, messages and inode-style identities.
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
  // Fills the caller's handle only when the open succeeded, so a failed open leaves it as it was
  // and nothing is closed by mistake.
  auto open = [](const std::string& path, os::UniqueHandle* out) {
    os::Handle raw = 0;
    Error e = os::Sys().OpenReadWrite(path, 0, &raw);
    if (e.ok()) *out = os::UniqueHandle(raw);
    return e;
  };
  os::UniqueHandle h;
  // The different case must still find the file, as Windows names ignore case.
  ASSERT_TRUE(open("c:\\D\\A.BIN", &h).ok());
  EXPECT_EQ(fs.OpenHandles(), 1);
  std::uint64_t n = 0;
  // Writing starts at offset 0 and replaces two bytes without truncating, so "hello" becomes
  // "HEllo".
  ASSERT_TRUE(os::WriteAll(h.get(), "C:\\d\\a.bin", "HE", 2, &n).ok());
  EXPECT_EQ(fs.Contents("C:\\d\\a.bin"), "HEllo");
  // An open file cannot be removed: that is how a leaked handle shows.
  EXPECT_EQ(os::Sys().Remove("C:\\d\\a.bin").code(), 32u);
  // Closing here brings the open count back to 0 and lets the same variable take the second open
  // below.
  h.reset();
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.BadCloses(), 0);

  // Calls are counted from the construction of the fake, not from this line: "HE" was write 1, "x"
  // is write 2, and "y" is write 3, which fails.
  fs.Fail(Op::Write, 3, SysError(112));  // the third write of the test
  ASSERT_TRUE(open("C:\\d\\a.bin", &h).ok());
  EXPECT_TRUE(os::WriteAll(h.get(), "C:\\d\\a.bin", "x", 1, &n).ok());
  Error e = os::WriteAll(h.get(), "C:\\d\\a.bin", "y", 1, &n);
  EXPECT_EQ(e.message(), "write C:\\d\\a.bin: " + os::SystemMessage(112));
  EXPECT_EQ(e.code(), 112u);
  // The failed write counts as a call too.
  EXPECT_EQ(fs.Calls(Op::Write), 3);

  os::EntryStatus st;
  Error missing = os::Sys().StatNoFollow("C:\\d\\nope", &st);
  EXPECT_EQ(missing.message(), "CreateFile C:\\d\\nope: " + os::SystemMessage(2));
  // A missing name in an existing folder gives code 2, but a missing folder on the way gives 3.
  // C:\d exists only because adding a.bin made it.
  EXPECT_EQ(os::Sys().StatNoFollow("C:\\gone\\nope", &st).code(), 3u);
}

TEST(FakeOs, MakeDirsCreatesParentsAndRefusesFiles) {
  FakeOs fs;
  ASSERT_TRUE(os::MakeDirs("C:\\r\\s\\t").ok());
  EXPECT_TRUE(fs.Exists("C:\\r\\s"));
  // Repeating the call must succeed, since an existing folder is not an error.
  EXPECT_TRUE(os::MakeDirs("C:\\r\\s\\t").ok());
  fs.AddFile("C:\\f", "");
  Error e = os::MakeDirs("C:\\f");
  EXPECT_EQ(e.message(), "mkdir C:\\f: " + os::SystemMessage(267));
  // A file cannot serve as a parent either, so the failure must not be mistaken for a folder that
  // already exists.
  EXPECT_FALSE(os::MakeDirs("C:\\f\\sub").ok());
}

TEST(FakeOs, RelativeNamesAreTakenAgainstTheCurrentFolder) {
  FakeOs fs;
  fs.AddDir("C:\\work");
  ASSERT_TRUE(os::MakeDirs("reports").ok());
  EXPECT_TRUE(fs.Exists("C:\\work\\reports"));
  os::Handle h = 0;
  ASSERT_TRUE(os::Sys().CreateNew("reports\\r.json", &h).ok());
  // This is a raw handle with no owner, so it has to be closed by hand.
  os::Sys().Close(h);
  EXPECT_EQ(fs.Names("C:\\work\\reports"), std::vector<std::string>{"r.json"});
}

TEST(FakeOs, VolumeImageAndRetrievalPointers) {
  FakeOs fs;
  fs.AddVolume("\\\\.\\C:", 8192);
  os::Handle v = 0;
  ASSERT_TRUE(os::Sys().OpenRawVolume("\\\\.\\C:", &v).ok());
  std::uint32_t n = 0;
  // The two bytes land at 4096 and 4097, which is why 'b' is looked for at 4097 below.
  ASSERT_TRUE(os::Sys().WriteAt(v, 4096, "ab", 2, &n).ok());
  EXPECT_EQ(fs.Volume("\\\\.\\c:")[4097], 'b');
  char buf[4];
  // The volume holds bytes 0 to 8191, so a read that starts at 8192 is already at the end and
  // reports an error instead of zero bytes.
  EXPECT_EQ(os::Sys().ReadAt(v, 8192, buf, 4, &n).code(), os::kErrHandleEof);
  // Two bytes from 8191 would reach one byte past the end, and the write is refused.
  EXPECT_FALSE(os::Sys().WriteAt(v, 8191, "ab", 2, &n).ok());
  os::Sys().Close(v);
  // Closed a second time on purpose, to show that the fake counts a double close rather than
  // ignoring it.
  os::Sys().Close(v);
  EXPECT_EQ(fs.BadCloses(), 1);

  fs.AddFile("C:\\a", "x");
  // One run: file clusters 0 to 2 lie at volume cluster 1000. The answer takes 32 bytes, a 16-byte
  // header and 16 bytes for the run.
  fs.SetRetrievalPointers("C:\\a", FakeOs::RetrievalResponse(1, 0, {{3, 1000}}));
  os::Handle f = 0;
  ASSERT_TRUE(os::Sys().OpenForExtents("C:\\a", 0, &f).ok());
  unsigned char out[64];
  ASSERT_TRUE(os::Sys().RetrievalPointers(f, out, sizeof out, &n).ok());
  EXPECT_EQ(n, 32u);
  // The new answer is seen through the handle that is already open. It is far larger than the
  // 64-byte buffer, so the call must report that more data exists.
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
  // Both spellings lead to one file, so code that compares identities is not fooled by the
  // junction.
  EXPECT_EQ(fs.FileId("C:\\j\\a.bin"), fs.FileId("C:\\real\\a.bin"));

  os::Handle h = 0;
  ASSERT_TRUE(os::Sys().OpenForDelete("C:\\j\\a.bin", 0, &h).ok());
  std::string final;
  ASSERT_TRUE(os::Sys().FinalPath(h, &final).ok());
  EXPECT_EQ(final, "\\\\?\\C:\\real\\a.bin");
  // The folder is renamed while the handle is open, so the calls below use the new path, and the
  // handle must still reach the file.
  fs.Move("C:\\real", "C:\\moved");
  ASSERT_TRUE(os::Sys().RenameOpen(h, "C:\\moved\\a.bin", "C:\\moved\\b.bin").ok());
  ASSERT_TRUE(os::Sys().DeleteOpen(h, "C:\\moved\\b.bin", /*posix=*/false).ok());
  EXPECT_TRUE(fs.Exists("C:\\moved\\b.bin"));  // pending until the handle closes
  os::Sys().Close(h);
  EXPECT_FALSE(fs.Exists("C:\\moved\\b.bin"));
  EXPECT_EQ(fs.BadCloses(), 0);
}

// --- The Linux flavour.

os::UniqueHandle Opened(Error (*open)(const std::string&, std::uint32_t, os::Handle*),
                        const std::string& path) {
  os::Handle h = 0;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function returns a handle.
  EXPECT_TRUE(open(path, os::kOpenNoFollow, &h).ok()) << path;
  return os::UniqueHandle(h);
}

TEST(FakeOsLinux, PathsStatusesAndErrors) {
  FakeOs fs(os::Platform::Linux);
  std::string out;
  // The working folder in front of a relative path, nothing else.
  ASSERT_TRUE(os::Sys().FullPath("data/../A.txt", &out).ok());
  EXPECT_EQ(out, "/home/user/data/../A.txt");
  fs.AddFile("/home/user/A.txt", "abc");
  EXPECT_FALSE(fs.Exists("/home/user/a.txt"));  // names keep their case

  os::EntryStatus st;
  ASSERT_TRUE(os::Sys().StatNoFollow("/home/user/A.txt", &st).ok());
  EXPECT_TRUE(st.Posix);
  // A regular file with permissions 0644, which a file added without a mode gets.
  EXPECT_EQ(st.PosixMode, 0100644u);
  EXPECT_EQ(st.Size, 3);
  Error e = os::Sys().StatNoFollow("/home/user/nope", &st);
  EXPECT_EQ(e.message(), "lstat /home/user/nope: No such file or directory");
  EXPECT_EQ(e.code(), os::kErrFileNotFound);
  // A.txt is a file, so nothing can lie below it. The text is the Linux one, but the code is the
  // shared path-not-found value, and the prefix tells stat from lstat.
  e = os::Sys().StatFollow("/home/user/A.txt/x", &st);
  EXPECT_EQ(e.message(), "stat /home/user/A.txt/x: Not a directory");
  EXPECT_EQ(e.code(), os::kErrPathNotFound);

  // Missing parents (ENOENT here) are made; an existing folder is fine.
  ASSERT_TRUE(os::MakeDirs("/home/user/r/s/t").ok());
  EXPECT_TRUE(fs.Exists("/home/user/r/s"));
  EXPECT_TRUE(os::MakeDirs("/home/user/r/s/t").ok());
  EXPECT_EQ(os::MakeDirs("/home/user/A.txt").message(),
            "mkdir /home/user/A.txt: " + os::SystemMessage(os::kErrDirectory));
}

TEST(FakeOsLinux, MountsBindMountsLinksAndDevices) {
  FakeOs fs(os::Platform::Linux);
  fs.AddFile("/etc/passwd", "root");
  fs.Mount("/mnt/usb", 0x700, kMagicXfs, 512);
  fs.AddFile("/mnt/usb/a", "a");
  // The device has the same number as the mount above, which is what lets DeviceName lead from a
  // file's device number to "loop0".
  fs.AddBlockDevice("/dev/loop0", 0x700);
  fs.BindMount("/home/user/etc2", "/etc");
  fs.AddJunction("/home/user/ln", "/etc");

  auto entry = [](const std::string& path) {
    os::Handle h = 0;
    EXPECT_TRUE(os::Sys().OpenEntry(path, false, &h).ok()) << path;
    return os::UniqueHandle(h);
  };
  os::FileIdentity id;
  os::UniqueHandle usb = entry("/mnt/usb/a");
  ASSERT_TRUE(os::Sys().Identify(usb.get(), &id).ok());
  EXPECT_EQ(id.From, os::FileIdentity::kPosixStat);
  EXPECT_EQ(id.VolumeSerial, 0x700u);
  os::FileSystemInfo info;
  ASSERT_TRUE(os::Sys().FileSystem(usb.get(), &info).ok());
  EXPECT_EQ(info.Magic, kMagicXfs);
  EXPECT_EQ(info.BlockSize, 512u);

  // Both reach /etc/passwd; only the link shows in the final path.
  const os::FileIdentity passwd = fs.IdentityOf("/etc/passwd");
  // The file lies on the root file system, so its identity carries the root's device number, not
  // that of the USB mount.
  EXPECT_EQ(passwd.VolumeSerial, 0x803u);
  std::string final;
  for (const auto& [path, shown] : {std::pair<std::string, std::string>{"/home/user/etc2/passwd",
                                                                        "/home/user/etc2/passwd"},
                                    {"/home/user/ln/passwd", "/etc/passwd"}}) {
    os::UniqueHandle h = entry(path);
    ASSERT_TRUE(os::Sys().Identify(h.get(), &id).ok());
    EXPECT_TRUE(os::SameFile(id, passwd)) << path;
    ASSERT_TRUE(os::Sys().FinalPath(h.get(), &final).ok());
    EXPECT_EQ(final, shown);
  }

  std::string name;
  ASSERT_TRUE(os::Sys().DeviceName(0x700, &name).ok());
  EXPECT_EQ(name, "loop0");
  // No device with this number was added, so there is no name to find.
  EXPECT_EQ(os::Sys().DeviceName(0x2D, &name).code(), os::kErrFileNotFound);
  os::DeviceInfo dev;
  ASSERT_TRUE(os::Sys().Device("/dev/loop0", &dev).ok());
  EXPECT_TRUE(dev.Block);
  EXPECT_EQ(dev.Rdev, 0x700u);
  // Asking about a regular file succeeds; only the Block flag tells that it is no device, so a
  // caller has to test the flag as well as the error.
  ASSERT_TRUE(os::Sys().Device("/mnt/usb/a", &dev).ok());
  EXPECT_FALSE(dev.Block);
}

// The deletion handle is the folder: renames and the deletion go by name, and
// its identity is that of whatever has the name now (fstatat).
TEST(FakeOsLinux, DeletionHandleWorksByNameInItsFolder) {
  FakeOs fs(os::Platform::Linux);
  fs.AddFile("/home/user/d/a", "checked");
  os::UniqueHandle h = Opened(os::Sys().OpenForDelete, "/home/user/d/a");
  os::FileIdentity id;
  ASSERT_TRUE(os::Sys().Identify(h.get(), &id).ok());
  EXPECT_TRUE(os::SameFile(id, fs.IdentityOf("/home/user/d/a")));
  fs.Move("/home/user/d", "/home/user/e");  // the folder goes elsewhere; the handle with it
  // The old folder path no longer exists. The rename still works because only the last parts of
  // the names, a and b, are used inside the folder that the handle holds.
  ASSERT_TRUE(os::Sys().RenameOpen(h.get(), "/home/user/d/a", "/home/user/d/b").ok());
  EXPECT_EQ(fs.Contents("/home/user/e/b"), "checked");
  fs.AddFile("/home/user/e/c", "c");
  // An empty first name stands for the name the handle now has, b. The folder /x does not matter,
  // but c is taken in the held folder, and a rename must not replace it.
  EXPECT_EQ(os::Sys().RenameOpen(h.get(), "", "/x/c").code(), os::kErrAlreadyExists);
  fs.Move("/home/user/e/b", "/home/user/e/moved");
  fs.AddFile("/home/user/e/b", "swapped in");
  ASSERT_TRUE(os::Sys().Identify(h.get(), &id).ok());
  EXPECT_TRUE(os::SameFile(id, fs.IdentityOf("/home/user/e/b")));
  // This removes whatever is called b now, the swapped-in file. The checked file survives as
  // "moved", which is why a caller must compare identities before deleting.
  ASSERT_TRUE(os::Sys().DeleteOpen(h.get(), "", true).ok());
  EXPECT_EQ(fs.Names("/home/user/e"), (std::vector<std::string>{"c", "moved"}));
}

TEST(FakeOsLinux, FiemapBatchesTheDeviceImageAndLeases) {
  FakeOs fs(os::Platform::Linux);
  const std::string path = "/home/user/f";
  fs.AddBlockDevice("/dev/sda3", 0x803, 1 << 16);  // the root's device, with an image now
  fs.AddFile(path, std::string(12288, 'f'));
  // The fields are file offset, device offset, length, flags and flag text. The 12288 bytes are
  // three 4096-byte pieces, out of order on the device.
  fs.SetExtents(path, {{0, 8192, 4096, 0, ""}, {4096, 32768, 4096, kFiemapExtentUnwritten, ""},
                       {8192, 16384, 4096, 0, ""}});
  // The file's bytes are on the image where the extents say.
  EXPECT_EQ(fs.Volume("/dev/sda3")[8192], 'f');
  EXPECT_EQ(fs.Volume("/dev/sda3")[16384 + 4095], 'f');

  os::UniqueHandle file = Opened(os::Sys().OpenReadWrite, path);
  std::vector<unsigned char> answer;
  std::vector<Extent> map;
  FiemapBatch batch;
  // Room for two extents only, so the third is left over and the batch is not done.
  ASSERT_TRUE(os::Sys().Fiemap(file.get(), 0, 2, &answer).ok());
  ASSERT_TRUE(parseFiemap(answer.data(), answer.size(), &map, &batch).ok());
  EXPECT_EQ(batch.Mapped, 2u);
  EXPECT_FALSE(batch.Done);
  // The second extent ends at file offset 8192, where the third begins. Parsing appends to the
  // same map, so it holds three extents after this batch.
  ASSERT_TRUE(os::Sys().Fiemap(file.get(), batch.NextStart, 2, &answer).ok());
  ASSERT_TRUE(parseFiemap(answer.data(), answer.size(), &map, &batch).ok());
  EXPECT_TRUE(batch.Last);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[1].FlagText, "UNWRITTEN");
  EXPECT_EQ(map[2].FlagText, "LAST");

  // Written data reaches the image at a sync.
  std::uint64_t n = 0;
  ASSERT_TRUE(os::WriteAll(file.get(), path, "W", 1, &n).ok());
  // File offset 0 lies at device offset 8192. The image still shows the old byte until the flush,
  // so reading the device without a sync would see stale data.
  EXPECT_EQ(fs.Volume("/dev/sda3")[8192], 'f');
  ASSERT_TRUE(os::Sys().Flush(file.get()).ok());
  EXPECT_EQ(fs.Volume("/dev/sda3")[8192], 'W');

  // Direct I/O wants aligned buffers; a mounted device refuses writes.
  os::Handle raw = 0;
  ASSERT_TRUE(os::Sys().OpenRawVolume("/dev/sda3", &raw).ok());
  os::UniqueHandle dev(raw);
  // The alignment makes block a valid direct I/O buffer, and block + 1 surely an invalid one.
  alignas(4096) static unsigned char block[1024] = {};
  std::uint32_t done = 0;
  EXPECT_TRUE(os::Sys().WriteAt(dev.get(), 512, block, 512, &done).ok());
  EXPECT_EQ(os::Sys().WriteAt(dev.get(), 512, block + 1, 512, &done).message(), "Invalid argument");
  // Here the buffer is aligned but the offset, 100, is not a multiple of 512.
  EXPECT_EQ(os::Sys().ReadAt(dev.get(), 100, block, 512, &done).message(), "Invalid argument");
  fs.SetDeviceMounted("/dev/sda3");
  // The same write succeeded above, so only the mounted state can be what refuses it.
  EXPECT_EQ(os::Sys().WriteAt(dev.get(), 512, block, 512, &done).message(), "Device or resource busy");

  // A lease: only while no other descriptor has the file; another open breaks it.
  bool held = false;
  ASSERT_TRUE(os::Sys().TakeWriteLease(file.get()).ok());
  ASSERT_TRUE(os::Sys().HoldsWriteLease(file.get(), &held).ok());
  EXPECT_TRUE(held);
  os::UniqueHandle reader = Opened(os::Sys().OpenRead, path);
  ASSERT_TRUE(os::Sys().HoldsWriteLease(file.get(), &held).ok());
  EXPECT_FALSE(held);
  // The reader is still open, so the lease cannot be taken again.
  EXPECT_EQ(os::Sys().TakeWriteLease(file.get()).message(), "Resource temporarily unavailable");
  // Closed first, so that the next refusal comes from the unsupported setting and not from this
  // reader.
  reader.reset();
  fs.SetLease(path, FakeOs::Lease::Unsupported);
  EXPECT_EQ(os::Sys().TakeWriteLease(file.get()).code(), os::kErrInvalidParameter);
}

}  // namespace
}  // namespace ww::testing
