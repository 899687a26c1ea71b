// SPDX-License-Identifier: Apache-2.0
// Names for Linux file-system magic numbers (statfs f_type). Plain code with
// no Linux header, so every build can name what a Linux table reports.
#include <cstdio>
#include <string>

#include "core/os/os.h"

namespace ww::os {

std::string LinuxFileSystemName(std::uint64_t magic) {
  static constexpr struct {
    std::uint64_t Magic;
    const char* Name;
  } kNames[] = {
      {kFsExt4, "ext4"},
      {kFsXfs, "xfs"},
      {kFsBtrfs, "btrfs"},
      {kFsTmpfs, "tmpfs"},
      {kFsZfs, "zfs"},
      {kFsBcachefs, "bcachefs"},
      {kFsNilfs2, "nilfs2"},
      {kFsF2fs, "f2fs"},
      {kFsOverlay, "overlay"},
      {kFsNfs, "nfs"},
      {kFsFuse, "fuse"},
      {kFsVfat, "vfat"},
      {kFsExfat, "exfat"},
      {kFsNtfs3, "ntfs3"},
      {0x5346544E, "ntfs"},  // the older read-mostly driver
      {kFsSquashfs, "squashfs"},
      {kFsRamfs, "ramfs"},
      {0xE0F5E1E2, "erofs"},
      {0x01021997, "9p"},
      {0xFF534D42, "cifs"},
      {0xFE534D42, "smb2"},
      {0x00C36400, "ceph"},
      {0x01161970, "gfs2"},
      {0x7461636F, "ocfs2"},
      {0x3153464A, "jfs"},
      {0x52654973, "reiserfs"},
      {0xF15F, "ecryptfs"},
      {0x9660, "iso9660"},
      {0x15013346, "udf"},
      {0x958458F6, "hugetlbfs"},
      {0x9FA0, "proc"},
      {0x62656572, "sysfs"},
      {0x482B, "hfsplus"},
      {0x47504653, "gpfs"},
      {0x0BD00BD0, "lustre"},
  };
  for (const auto& n : kNames) {
    if (n.Magic == magic) return n.Name;
  }
  char buf[2 + 16 + 1];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(magic));
  return buf;
}

}  // namespace ww::os
