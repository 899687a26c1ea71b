// The Linux rules of a checked target that need the system: the guard by
// identity, and the names of file systems.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/os.h"
#include "core/safe/safe.h"

namespace ww {
namespace {

// Which file a path reaches now, links followed; false when it cannot be had.
bool IdentityOf(const std::string& path, os::FileIdentity* out) {
  os::Handle h = 0;
  if (!os::Sys().OpenEntry(path, /*follow=*/true, &h).ok()) return false;
  os::UniqueHandle entry(h);
  return os::Sys().Identify(entry.get(), out).ok();
}

struct Place {
  os::FileIdentity id;
  bool users = false;  // a users' place below a protected root
};

struct FsName {
  std::uint64_t magic;
  const char* name;
};

// statfs magic numbers (linux/magic.h and the file systems' own headers).
constexpr FsName kFileSystems[] = {
    {kMagicExt4, "ext4"},         {kMagicXfs, "xfs"},          {kMagicBtrfs, "btrfs"},
    {kMagicTmpfs, "tmpfs"},       {kMagicZfs, "zfs"},          {kMagicBcachefs, "bcachefs"},
    {kMagicNilfs, "nilfs2"},      {kMagicF2fs, "f2fs"},        {kMagicOverlay, "overlay"},
    {0x6969, "nfs"},              {0xFF534D42, "cifs"},        {0xFE534D42, "smb2"},
    {0x65735546, "fuse"},         {0x4D44, "vfat"},            {0x2011BAB0, "exfat"},
    {0x7366746E, "ntfs3"},        {0x858458F6, "ramfs"},       {0x73717368, "squashfs"},
    {0xE0F5E1E2, "erofs"},        {0x52654973, "reiserfs"},    {0x3153464A, "jfs"},
    {0xF15F, "ecryptfs"},         {0x9660, "iso9660"},         {0x15013346, "udf"},
    {0x482B, "hfsplus"},          {0x9FA0, "proc"},            {0x62656572, "sysfs"},
    {0x7461636F, "ocfs2"},        {0x47504653, "gpfs"},        {0x0BD00BD0, "lustre"},
};

}  // namespace

Error GuardLinuxIdentity(std::string_view realPath, std::string_view shownPath) {
  // Roots that do not exist here guard nothing; the users' places are known
  // by identity too, so they cannot be faked by a name.
  std::vector<Place> known;
  for (const std::string& folder : LinuxProtectedFolders()) {
    Place p;
    if (IdentityOf(folder, &p.id)) known.push_back(p);
  }
  for (const std::string& place : LinuxUserPlaces()) {
    Place p;
    p.users = true;
    if (IdentityOf(place, &p.id)) known.push_back(p);
  }

  const std::string real = CleanPosixPath(realPath);
  if (real.empty() || real[0] != '/') {
    return Error::Msg("cannot determine where the target is: " + std::string(shownPath));
  }
  std::string dir = PosixDirPart(real);
  for (;;) {
    os::FileIdentity id;
    if (!IdentityOf(dir, &id)) {
      return Error::Msg("cannot determine where the target is: " + std::string(shownPath));
    }
    bool users = false;
    for (const Place& p : known) {
      if (!os::SameFile(p.id, id)) continue;
      // A folder that is both (one mounted over the other) is protected.
      if (!p.users) return Error::Msg("refuse system/sensitive path without --allow-system: " + real);
      users = true;
    }
    if (users || dir == "/") return {};
    dir = PosixDirPart(dir);
  }
}

std::string LinuxFileSystemName(std::uint64_t magic) {
  for (const FsName& f : kFileSystems) {
    if (f.magic == magic) return f.name;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[magic & 0xF]);
    magic >>= 4;
  } while (magic != 0);
  return "0x" + digits;
}

}  // namespace ww
