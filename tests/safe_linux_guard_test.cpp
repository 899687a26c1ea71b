// POSIX lexical cleaning and the Linux guard on the text of a path.
#include <gtest/gtest.h>

#include <string>

#include "core/safe/safe.h"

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
const std::string kAppData = "refuse AppData path without --allow-system: ";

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

}  // namespace
}  // namespace ww
