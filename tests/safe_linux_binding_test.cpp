// SPDX-License-Identifier: Apache-2.0
// The Linux form of the target checks, through the Linux flavour of the fake
// machine: st_mode statuses and their mode strings, the guard on the real
// path and by identity (bind mounts, links in parent folders), and what
// BindTarget records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/safe/binding.h"
#include "core/safe/guard.h"
#include "core/safe/status.h"
#include "core/safe/target.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::LinuxError;
using testing::Op;
namespace lx = testing::lx;

const std::string kSystem = "refuse system/sensitive path without --allow-system: ";
const std::string kAppData = "refuse application data path without --allow-system: ";
const std::string kOutside =
    "refuse file on a mount outside this process's mount table without --allow-system: ";

TEST(FileStatusFromEntry, PosixModesInTheLetterScheme) {
  const struct {
    std::uint32_t mode;
    const char* text;
  } cases[] = {
      {0100644, "-rw-r--r--"},  {0100000, "----------"},   {0104755, "urwxr-xr-x"},
      {0102755, "grwxr-xr-x"},  {0040755, "drwxr-xr-x"},   {0041777, "dtrwxrwxrwx"},
      {0043775, "dgtrwxrwxr-x"}, {0120777, "Lrwxrwxrwx"},  {0060660, "Drw-rw----"},
      {0020666, "Dcrw-rw-rw-"}, {0010644, "prw-r--r--"},   {0140755, "Srwxr-xr-x"},
      // No type, or one Linux does not have: irregular.
      {0000644, "?rw-r--r--"},  {0170644, "?rw-r--r--"},
  };
  for (const auto& c : cases) {
    os::EntryStatus e = FakeOs::PosixStatus(c.mode, 9);
    const FileStatus st = FileStatusFromEntry(e);
    EXPECT_EQ(ModeString(st.Mode), c.text) << std::oct << c.mode;
    EXPECT_EQ(st.Size, 9);
    // Only a regular file passes the regular-file test.
    EXPECT_EQ((st.Mode & kModeType) == 0, (c.mode & 0170000) == 0100000) << c.text;
  }
}

TEST(NormalizeTarget, LinuxStatuses) {
  FakeOs fs(os::Platform::Linux);
  fs.AddFile("/home/user/a.bin", "data");
  fs.AddFile("/home/user/setuid", "x");
  fs.SetMode("/home/user/setuid", 04755);
  fs.AddDir("/home/user/sub");
  fs.AddFile("/home/user/v", "not the one named");
  fs.AddFile("/srv/v", "the one named");
  fs.AddDir("/srv/x");
  fs.AddJunction("/home/user/ln", "/srv/x");
  const struct {
    const char* path;
    std::uint32_t noFollow, follow;  // statuses of a special entry; 0: none
    std::string want;  // the absolute path and mode string, or the refusal
  } cases[] = {
      {"sub/../a.bin", 0, 0, "/home/user/a.bin -rw-r--r--"},
      {"sub/../sub/./../a.bin", 0, 0, "/home/user/a.bin -rw-r--r--"},
      // ".." after a link is the parent of the link's target, as the kernel
      // takes it: the path names /srv/v, never /home/user/v.
      {"ln/../v", 0, 0, "/srv/v -rw-r--r--"},
      {"/home/user/ln/../../home/user/a.bin", 0, 0, "/home/user/a.bin -rw-r--r--"},
      {"data/../a.bin", 0, 0, "lstat /home/user/data/../a.bin: No such file or directory"},
      {"a.bin/../a.bin", 0, 0, "lstat /home/user/a.bin/../a.bin: Not a directory"},
      {"/home/user//a.bin/", 0, 0, "/home/user/a.bin -rw-r--r--"},
      {"setuid", 0, 0, "/home/user/setuid urwxr-xr-x"},
      {"link", 0120777, 0100644, "refuse to operate on symlink/reparse point"},
      {"dirlink", 0120777, 0040755, "refuse to operate on symlink/reparse point"},
      {"fifo", 0010644, 0010644, "target is not a regular file: prw-r--r--"},
      {"sock", 0140755, 0140755, "target is not a regular file: Srwxr-xr-x"},
      {"blk", 0060660, 0060660, "target is not a regular file: Drw-rw----"},
      {"chr", 0020666, 0020666, "target is not a regular file: Dcrw-rw-rw-"},
      {"/home", 0, 0, "target is not a regular file: drwxr-xr-x"},
      {"nope", 0, 0, "lstat /home/user/nope: No such file or directory"},
      {"a.bin/x", 0, 0, "lstat /home/user/a.bin/x: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.noFollow != 0) {
      fs.AddSpecial("/home/user/" + std::string(c.path), FakeOs::PosixStatus(c.noFollow),
                    FakeOs::PosixStatus(c.follow));
    }
    std::string abs;
    FileStatus st;
    Error e = NormalizeTarget(c.path, &abs, &st);
    EXPECT_EQ(e.ok() ? abs + " " + ModeString(st.Mode) : e.message(), c.want);
  }
}

// A protected file however it is reached, through the whole chain of checks
// a task runs: the text of the path, the text of the real path, and the
// identity of every folder above it.
TEST(BindTarget, LinuxGuardOnTheRealPathAndByIdentity) {
  struct Case {
    const char* name;
    std::string path;
    std::function<void(FakeOs&)> arrange;
    std::string message;  // empty: allowed
  };
  const Case cases[] = {
      {"a file of the user's", "/home/user/a.bin", [](FakeOs&) {}, ""},
      // The mount table shows where a bound folder comes from: the refusal
      // names the protected path found.
      {"bind mount of /etc in the home folder", "/home/user/etc2/passwd",
       [](FakeOs& fs) { fs.BindMount("/home/user/etc2", "/etc"); }, kSystem + "/etc/passwd"},
      {"bind mount of a folder below /etc", "/mnt/b/victim",
       [](FakeOs& fs) {
         fs.AddFile("/etc/sub/victim", "v");
         fs.BindMount("/mnt/b", "/etc/sub");
       },
       kSystem + "/etc/sub/victim"},
      {"a single file bound over a user's file", "/tmp/f",
       [](FakeOs& fs) {
         fs.AddFile("/etc/F", "v");
         fs.AddFile("/tmp/f", "mine");
         fs.BindMount("/tmp/f", "/etc/F");
       },
       kSystem + "/etc/F"},
      {"application data bound elsewhere", "/mnt/s.json",
       [](FakeOs& fs) {
         fs.AddFile("/home/user/.config/app/s.json", "{}");
         fs.BindMount("/mnt", "/home/user/.config/app");
       },
       kAppData + "/home/user/.config/app/s.json"},
      {"a bound folder of another file system", "/srv/e/x",
       [](FakeOs& fs) {
         fs.Mount("/var/lib/pg", 0x812, kMagicXfs);
         fs.AddFile("/var/lib/pg/data/x", "x");
         fs.BindMount("/srv/e", "/var/lib/pg/data");
       },
       kSystem + "/var/lib/pg/data/x"},
      // Protection wins over a users' place that shows the same file.
      {"a users' place bound into /etc", "/var/tmp/u/f",
       [](FakeOs& fs) {
         fs.AddFile("/var/tmp/u/f", "f");
         fs.BindMount("/etc/u", "/var/tmp/u");
       },
       kSystem + "/etc/u/f"},
      {"link to /etc in a parent folder", "/home/user/ln/passwd",
       [](FakeOs& fs) { fs.AddJunction("/home/user/ln", "/etc"); }, kSystem + "/etc/passwd"},
      {"bind mount of /var, a file of its lib", "/srv/v/lib/x",
       [](FakeOs& fs) { fs.BindMount("/srv/v", "/var"); }, kSystem + "/var/lib/x"},
      {"bind mount of /var, a file of its tmp: a users' place still",
       "/srv/v/tmp/x", [](FakeOs& fs) { fs.BindMount("/srv/v", "/var"); }, ""},
      {"/etc mounted inside a users' place", "/var/tmp/e/passwd",
       [](FakeOs& fs) { fs.BindMount("/var/tmp/e", "/etc"); }, kSystem + "/etc/passwd"},
      {"a users' place on a device of its own", "/run/media/u/USB/a",
       [](FakeOs& fs) {
         fs.Mount("/run/media/u/USB", 0x811, 0x4D44);
         fs.AddFile("/run/media/u/USB/a", "a");
       },
       ""},
      {"application data behind a link", "/home/user/cfg/s.json",
       [](FakeOs& fs) {
         fs.AddFile("/home/user/.config/app/s.json", "{}");
         fs.AddJunction("/home/user/cfg", "/home/user/.config/app");
       },
       kAppData + "/home/user/.config/app/s.json"},
      // Another namespace, or a detached mount: the ID is not in the table.
      {"a mount this process does not have", "/home/user/a.bin",
       [](FakeOs& fs) { fs.SetMountId("/home/user/a.bin", 77); }, kOutside + "/home/user/a.bin"},
      {"a mount whose ID came to mean another one between the reads", "/home/user/a.bin",
       [](FakeOs& fs) {
         fs.OnCall(Op::MountTable, 2, [&fs] {
           fs.SetMountTable("20 1 8:3 /srv / rw - ext4 /dev/sda3 rw\n");
         });
       },
       kOutside + "/home/user/a.bin"},
      // The same ID, root and mount point, another file system: the ID was
      // freed and taken by a new mount between the readings. The readings
      // are compared with each other, not with the file's device number,
      // which a btrfs subvolume has of its own.
      {"a mount ID reused at the same place by another file system", "/home/user/a.bin",
       [](FakeOs& fs) {
         fs.OnCall(Op::MountTable, 2, [&fs] {
           std::string table = fs.MountTableText();
           // The first line is the root mount, "20 1 MAJ:MIN / / ...".
           const std::size_t from = table.find(' ', table.find(' ') + 1) + 1;
           table.replace(from, table.find(' ', from) - from, "259:7");
           fs.SetMountTable(table);
         });
       },
       kOutside + "/home/user/a.bin"},
      // The kernel, asked by the mount's unique ID, knows better than both
      // readings; a mount it cannot find in this process's namespace is
      // outside it; where it cannot be asked, the readings decide.
      {"the kernel describes another mount under the same ID", "/home/user/a.bin",
       [](FakeOs& fs) {
         os::MountFacts other{20, 259, 7, "/", "/"};
         fs.SetMountFacts("/home/user/a.bin", other);
       },
       kOutside + "/home/user/a.bin"},
      {"the kernel finds the mount in no table of this process", "/home/user/a.bin",
       [](FakeOs& fs) { fs.Fail(Op::MountOf, 1, LinuxError(lx::kENOENT)); },
       kOutside + "/home/user/a.bin"},
      {"a kernel that cannot be asked", "/home/user/a.bin",
       [](FakeOs& fs) { fs.Fail(Op::MountOf, 1, LinuxError(lx::kENOSYS)); }, ""},
      {"a filter that forbids asking", "/home/user/a.bin",
       [](FakeOs& fs) { fs.Fail(Op::MountOf, 1, LinuxError(lx::kEPERM)); }, ""},
      {"mount table cannot be read", "/home/user/a.bin",
       [](FakeOs& fs) { fs.Fail(Op::MountTable, 1, LinuxError(lx::kEACCES)); },
       "cannot determine where the target is: /home/user/a.bin"},
      {"mount table cannot be parsed", "/home/user/a.bin",
       [](FakeOs& fs) { fs.SetMountTable("garbage\n"); },
       "cannot determine where the target is: /home/user/a.bin"},
      {"mount ID cannot be had", "/home/user/a.bin",
       [](FakeOs& fs) { fs.Fail(Op::MountId, 1, LinuxError(lx::kEBADF)); },
       "cannot determine where the target is: /home/user/a.bin"},
      {"real path not below the mount's point", "/home/user/a.bin",
       [](FakeOs& fs) { fs.SetFinalPath("/home/user/a.bin", "/srv/a.bin"); fs.SetMountId("/home/user/a.bin", 21); fs.Mount("/home/user", 0x813, kMagicExt4); },
       "cannot determine where the target is: /home/user/a.bin"},
      {"final path cannot be had", "/home/user/a.bin",
       [](FakeOs& fs) { fs.SetFinalPath("/home/user/a.bin", ""); },
       "cannot determine where the target is: /home/user/a.bin"},
      {"final path that is no path", "/home/user/a.bin",
       [](FakeOs& fs) { fs.SetFinalPath("/home/user/a.bin", "anon_inode:[x]"); },
       "cannot determine where the target is: /home/user/a.bin"},
      {"a folder above that cannot be identified", "/home/user/a.bin",
       [](FakeOs& fs) {
         // The entry, the roots and places, then /home/user.
         const auto first = LinuxProtectedFolders().size() + LinuxUserPlaces().size() + 2;
         fs.Fail(Op::OpenEntry, static_cast<int>(first), LinuxError(lx::kEACCES));
       },
       "cannot determine where the target is: /home/user/a.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs fs(os::Platform::Linux);
    fs.AddFile("/etc/passwd", "root:x:0:0");
    fs.AddFile("/var/lib/x", "x");
    fs.AddFile("/var/tmp/x", "x");
    fs.AddDir("/var/home");
    fs.AddDir("/run/media");
    fs.AddDir("/usr/lib");
    fs.AddFile("/home/user/a.bin", "a");
    c.arrange(fs);
    std::string abs;
    FileStatus st;
    ASSERT_TRUE(NormalizeTarget(c.path, &abs, &st).ok());
    // The typed path gives nothing away.
    ASSERT_TRUE(GuardTarget(abs, false).ok());
    CheckedTarget t;
    Error e = BindTarget(abs, st, false, &t);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(t.AbsPath, c.message.empty() ? abs : "");
    EXPECT_TRUE(BindTarget(abs, st, true, &t).ok());
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

TEST(BindTarget, LinuxRecordsIdentityFileSystemAndAttributes) {
  FakeOs fs(os::Platform::Linux);
  fs.Mount("/mnt/usb", 0x700, kMagicXfs, 4096);
  fs.AddFile("/mnt/usb/a.bin", "data");
  fs.SetUserAttributes("/mnt/usb/a.bin", {"user.xdg.origin.url", "user.note"});
  CheckedTarget t;
  ASSERT_TRUE(BindTarget("/mnt/usb/a.bin", FileStatus{4, 0644}, false, &t).ok());
  EXPECT_TRUE(os::SameFile(t.Identity, fs.IdentityOf("/mnt/usb/a.bin")));
  EXPECT_EQ(t.Identity.From, os::FileIdentity::kPosixStat);
  EXPECT_EQ(t.Identity.VolumeSerial, 0x700u);
  EXPECT_EQ(t.RealPath, "/mnt/usb/a.bin");
  EXPECT_EQ(t.DataFlags, os::kOpenNoFollow);
  EXPECT_EQ(t.FileSystem, "xfs");
  EXPECT_EQ(t.FileSystemMagic, kMagicXfs);
  EXPECT_EQ(t.BlockSize, 4096u);
  EXPECT_EQ(t.UserAttributes, (std::vector<std::string>{"user.xdg.origin.url", "user.note"}));
  EXPECT_TRUE(t.Streams.empty());
  // The entry as itself; the folders above with links followed.
  EXPECT_EQ(fs.LogOf("OpenEntry /mnt"),
            (std::vector<std::string>{"OpenEntry /mnt/usb/a.bin", "OpenEntry /mnt/usb follow",
                                      "OpenEntry /mnt follow"}));
  EXPECT_EQ(fs.Calls(Op::Streams), 0);
  EXPECT_EQ(StorageWarnings(t), std::vector<std::string>{
                                    "The file has extended attributes, which are not overwritten "
                                    "and may stay on the medium after it is deleted: "
                                    "user.xdg.origin.url, user.note."});
}

TEST(BindTarget, LinuxEntryThatChangedOrCannotBeReadIsRefused) {
  {
    FakeOs fs(os::Platform::Linux);
    fs.AddSpecial("/home/user/l", FakeOs::PosixStatus(0120777), FakeOs::PosixStatus(0100644));
    fs.AddSpecial("/home/user/p", FakeOs::PosixStatus(0010644), FakeOs::PosixStatus(0010644));
    CheckedTarget t;
    for (const char* path : {"/home/user/l", "/home/user/p", "/home/user"}) {
      EXPECT_EQ(BindTarget(path, FileStatus{}, true, &t).message(),
                std::string("target changed after it was checked: ") + path);
    }
  }
  const struct {
    Op op;
    int err;
    std::string message;  // empty: bound
  } cases[] = {
      {Op::UserAttributes, lx::kEIO,
       "cannot list the extended attributes of /home/user/a.bin: Input/output error"},
      {Op::UserAttributes, lx::kEOPNOTSUPP, ""},  // a file system without them
      {Op::FileSystem, lx::kEIO, ""},             // the file system stays unnamed
      {Op::OpenEntry, lx::kEIO, "open /home/user/a.bin: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::OpName(c.op));
    FakeOs fs(os::Platform::Linux);
    fs.AddFile("/home/user/a.bin", "a");
    fs.SetUserAttributes("/home/user/a.bin", {"user.x"});
    fs.Fail(c.op, 1, LinuxError(c.err));
    CheckedTarget t;
    Error e = BindTarget("/home/user/a.bin", FileStatus{}, false, &t);
    EXPECT_EQ(e.message(), c.message);
    if (e.ok()) {
      EXPECT_EQ(t.UserAttributes.empty(), c.op == Op::UserAttributes);
      EXPECT_EQ(t.FileSystem, c.op == Op::FileSystem ? "" : "ext4");
    }
    EXPECT_EQ(fs.OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace ww
