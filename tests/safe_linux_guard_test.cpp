// SPDX-License-Identifier: Apache-2.0
// POSIX lexical cleaning and the Linux guard on the text of a path.
#include <gtest/gtest.h>

#include <string>

#include "core/safe/guard.h"
#include "core/safe/mounts.h"
#include "core/safe/path.h"


namespace ww {
namespace {

TEST(CleanPosixPath, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"///etc//passwd", "/etc/passwd"},
      {"/etc/", "/etc"},
      {"/etc/.", "/etc"},
      {"/./etc/./passwd", "/etc/passwd"},
      {"/tmp/../etc/passwd", "/etc/passwd"},
      {"/..", "/"},
      {"/../../etc", "/etc"},
      {"/home/u/a/b/../../.config/x", "/home/u/.config/x"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"./a/./b/", "a/b"},
      {"...", "..."},
      {"/a/..b/c", "/a/..b/c"},
      // Backslashes are ordinary name characters here.
      {"/a\\..\\b", "/a\\..\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPosixPath(c.in), c.out) << c.in;
    // Cleaning a clean path changes nothing.
    EXPECT_EQ(CleanPosixPath(c.out), c.out) << c.in;
  }
}

TEST(PosixDirPartAndJoinPath, Table) {
  const struct {
    const char* path;
    const char* dir;
  } dirs[] = {
      {"/home/u/a.txt", "/home/u"}, {"/a.txt", "/"}, {"a.txt", "."},
      {"rel/a", "rel"},             {"/x//y/../z/a", "/x/z"}, {"/", "/"},
  };
  for (const auto& c : dirs) EXPECT_EQ(PosixDirPart(c.path), c.dir) << c.path;
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } joins[] = {
      {"/home/u", ".wipewright-erased-1-0", "/home/u/.wipewright-erased-1-0"},
      {"/", "a", "/a"},
      {"reports", "WW-1.json", "reports/WW-1.json"},
      {"reports/", "/x", "reports/x"},  // never a second root
      {"", "a//b", "a/b"},
      {"/d", "", "/d"},
      {"", "", ""},
  };
  for (const auto& c : joins) EXPECT_EQ(PosixJoinPath(c.dir, c.name), c.joined) << c.dir << "+" << c.name;
}

const std::string kSystem = "refuse system/sensitive path without --allow-system: ";
const std::string kAppData = "refuse application data path without --allow-system: ";

TEST(GuardLinuxPath, Table) {
  const struct {
    const char* path;
    std::string message;  // empty: allowed
  } cases[] = {
      {"/etc", kSystem + "/etc"},
      {"/etc/passwd", kSystem + "/etc/passwd"},
      {"/bin/sh", kSystem + "/bin/sh"},
      {"/boot/vmlinuz", kSystem + "/boot/vmlinuz"},
      {"/dev/sda", kSystem + "/dev/sda"},
      {"/efi/EFI/BOOT/BOOTX64.EFI", kSystem + "/efi/EFI/BOOT/BOOTX64.EFI"},
      {"/lib/x86_64-linux-gnu/libc.so.6", kSystem + "/lib/x86_64-linux-gnu/libc.so.6"},
      {"/lib64/ld-linux-x86-64.so.2", kSystem + "/lib64/ld-linux-x86-64.so.2"},
      {"/lib32/a", kSystem + "/lib32/a"},
      {"/libx32/a", kSystem + "/libx32/a"},
      {"/nix/store/a", kSystem + "/nix/store/a"},
      {"/opt/app/a", kSystem + "/opt/app/a"},
      {"/proc/self/mem", kSystem + "/proc/self/mem"},
      {"/run/lock/a", kSystem + "/run/lock/a"},
      {"/sbin/init", kSystem + "/sbin/init"},
      {"/snap/core/a", kSystem + "/snap/core/a"},
      {"/sys/kernel/a", kSystem + "/sys/kernel/a"},
      {"/usr/bin/env", kSystem + "/usr/bin/env"},
      {"/var/lib/dpkg/status", kSystem + "/var/lib/dpkg/status"},
      {"/var/log/syslog", kSystem + "/var/log/syslog"},
      // The message shows the cleaned path.
      {"//etc//shadow", kSystem + "/etc/shadow"},
      {"/tmp/../etc/shadow", kSystem + "/etc/shadow"},
      {"/../usr/a", kSystem + "/usr/a"},
      {"/var/tmp/../lib/a", kSystem + "/var/lib/a"},
      // Only the exact user places are let through; their siblings are not.
      {"/run/mediax/a", kSystem + "/run/mediax/a"},
      {"/var/tmpfiles/a", kSystem + "/var/tmpfiles/a"},
      {"/var/homes/a", kSystem + "/var/homes/a"},
      {"/run/media/u/USB/secret.bin", ""},
      {"/var/tmp/secret.bin", ""},
      {"/var/home/u/secret.bin", ""},
      {"/var/tmp", ""},
      // Application data, at any depth, and also below a user place.
      {"/home/u/.config/app/settings.json", kAppData + "/home/u/.config/app/settings.json"},
      {"/home/u/.local/share/keyrings/login.keyring",
       kAppData + "/home/u/.local/share/keyrings/login.keyring"},
      {"/root/.config/a", kAppData + "/root/.config/a"},
      {"/srv/users/u/.config/a", kAppData + "/srv/users/u/.config/a"},
      {"/var/home/u/.config/a", kAppData + "/var/home/u/.config/a"},
      {"/run/media/u/USB/.local/share/a", kAppData + "/run/media/u/USB/.local/share/a"},
      {"/home/u/x/../.config/a", kAppData + "/home/u/.config/a"},
      // A root comes before application data.
      {"/etc/skel/.config/a", kSystem + "/etc/skel/.config/a"},
      // A file of the marker's name, and folders only named like one.
      {"/home/u/.config", ""},
      {"/home/u/.local/share", ""},
      {"/home/u/.local/state/a", ""},
      {"/home/u/.configs/a", ""},
      {"/home/u/my.config/a", ""},
      {"/home/u/.local/shared/a", ""},
      // Siblings that only begin like a root, and places for users' files.
      {"/etcetera/a", ""},
      {"/usrdata/a", ""},
      {"/variable/a", ""},
      {"/home/u/etc/a", ""},
      {"/home/u/Documents/a.txt", ""},
      {"/tmp/a.txt", ""},
      {"/mnt/disk/a", ""},
      {"/media/u/USB/a", ""},
      {"/srv/a", ""},
      {"/", ""},
      // Names are case-sensitive on Linux.
      {"/ETC/passwd", ""},
      {"/home/u/.CONFIG/a", ""},
      // Relative paths name no root; the guard is given absolute paths.
      {"etc/passwd", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Error e = GuardLinuxPath(c.path, false);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.ok(), c.message.empty());
    EXPECT_TRUE(GuardLinuxPath(c.path, true).ok());
  }
}

std::string Show(const MountEntry& m) {
  return std::to_string(m.Id) + "<" + std::to_string(m.ParentId) + " " + std::to_string(m.Major) +
         ":" + std::to_string(m.Minor) + " [" + m.Root + "] at [" + m.MountPoint + "] " + m.FsType +
         " [" + m.Source + "]";
}

TEST(ParseMountInfo, FieldsAndEscapes) {
  const struct {
    const char* text;
    std::vector<std::string> entries;  // empty with `error`: refused
    const char* error;
  } cases[] = {
      {"27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n",
       {"27<1 254:0 [/] at [/] ext4 [/dev/vda]"}, ""},
      // No optional fields, several, and no line feed at the end.
      {"40 27 8:3 /etc/sub /mnt/b rw - ext4 /dev/sda3 rw\n"
       "41 27 0:50 /@home /home rw shared:5 master:2 propagate_from:1 unbindable - btrfs /dev/sdb "
       "rw",
       {"40<27 8:3 [/etc/sub] at [/mnt/b] ext4 [/dev/sda3]",
        "41<27 0:50 [/@home] at [/home] btrfs [/dev/sdb]"},
       ""},
      // Whoever made the mount chose the names: a space, tab, line feed and
      // backslash come escaped, and a name may look like the next field.
      {"50 27 8:3 /a\\040b /mnt/x\\040-\\040ext4\\011y\\012z\\134w rw - tmpfs my\\040src rw\n",
       {"50<27 8:3 [/a b] at [/mnt/x - ext4\ty\nz\\w] tmpfs [my src]"}, ""},
      // Only three octal digits make an escape; anything else stays as it is.
      {"51 27 8:3 /\\08 /m\\400\\1 rw - t s rw\n", {"51<27 8:3 [/\\08] at [/m\\400\\1] t [s]"}, ""},
      {"\n\n", {}, ""},
      {"27 1 254:0 / / rw - ext4\n", {}, "unreadable mount table line 1"},
      {"27 1 254:0 / / rw shared:1 ext4 /dev/vda rw\n", {}, "unreadable mount table line 1"},
      {"27 1 254:0 / / rw - ext4 /dev/vda rw\nx 1 8:3 / /m rw - t s rw\n", {},
       "unreadable mount table line 2"},
      {"27 1 2540 / / rw - ext4 /dev/vda rw\n", {}, "unreadable mount table line 1"},
      {"27 1 :0 / / rw - ext4 /dev/vda rw\n", {}, "unreadable mount table line 1"},
      {"27 1 8:3 rel / rw - ext4 /dev/vda rw\n", {}, "unreadable mount table line 1"},
      {"27 1 8:3 / rel rw - ext4 /dev/vda rw\n", {}, "unreadable mount table line 1"},
      {"27  1 8:3 / / rw - ext4 /dev/vda rw\n", {}, "unreadable mount table line 1"},
      {"99999999999999999999 1 8:3 / / rw - ext4 /dev/vda rw\n", {}, "unreadable mount table line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<MountEntry> table = {MountEntry{}};
    Error e = ParseMountInfo(c.text, &table);
    EXPECT_EQ(e.message(), c.error);
    std::vector<std::string> shown;
    for (const MountEntry& m : table) shown.push_back(Show(m));
    EXPECT_EQ(shown, c.entries);
  }
}

TEST(PathsThroughMounts, EveryMountOfTheFileSystemThatHoldsThePath) {
  std::vector<MountEntry> table;
  ASSERT_TRUE(ParseMountInfo(
                  "1 0 8:3 / / rw - ext4 /dev/sda3 rw\n"
                  "2 1 8:3 /etc/sub /mnt/b rw - ext4 /dev/sda3 rw\n"
                  "3 1 8:3 /etc/F /tmp/f rw - ext4 /dev/sda3 rw\n"
                  "4 1 8:3 / /mnt/root rw - ext4 /dev/sda3 rw\n"
                  "5 1 8:3 /etc/subway /mnt/w rw - ext4 /dev/sda3 rw\n"
                  "6 1 0:50 /@ /data rw - btrfs /dev/sdb rw\n"
                  "7 1 0:50 /@/etc /srv/e\\040x rw - btrfs /dev/sdb rw\n"
                  "8 1 0:51 / /tmp/t rw - tmpfs tmpfs rw\n",
                  &table)
                  .ok());
  const struct {
    std::uint64_t mount;     // the mount the file was reached through
    const char* realPath;
    const char* fsPath;      // empty: not below that mount's point
    std::vector<std::string> paths;
  } cases[] = {
      {2, "/mnt/b/victim", "/etc/sub/victim",
       {"/etc/sub/victim", "/mnt/b/victim", "/mnt/root/etc/sub/victim"}},
      // A single file bound over another shows as the file it is.
      {3, "/tmp/f", "/etc/F", {"/etc/F", "/tmp/f", "/mnt/root/etc/F"}},
      {4, "/mnt/root/etc/F", "/etc/F", {"/etc/F", "/tmp/f", "/mnt/root/etc/F"}},
      // /etc/subway is no folder of /etc/sub.
      {5, "/mnt/w/a", "/etc/subway/a", {"/etc/subway/a", "/mnt/root/etc/subway/a", "/mnt/w/a"}},
      {1, "/home/u/a", "/home/u/a", {"/home/u/a", "/mnt/root/home/u/a"}},
      // btrfs: one file system for both subvolume mounts, whatever st_dev says.
      {6, "/data/etc/passwd", "/@/etc/passwd", {"/data/etc/passwd", "/srv/e x/passwd"}},
      {8, "/tmp/t/a", "/a", {"/tmp/t/a"}},
      {2, "/mnt/bb/victim", "", {}},
      {2, "/mnt", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.realPath);
    const MountEntry* m = nullptr;
    for (const MountEntry& e : table) m = e.Id == c.mount ? &e : m;
    ASSERT_NE(m, nullptr);
    std::string fsPath;
    const bool below = PathWithinFileSystem(*m, c.realPath, &fsPath);
    EXPECT_EQ(below ? fsPath : "", c.fsPath);
    if (below) {
      EXPECT_EQ(PathsThroughMounts(table, m->Major, m->Minor, fsPath), c.paths);
    }
  }
}

}  // namespace
}  // namespace ww
