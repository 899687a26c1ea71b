// SPDX-License-Identifier: Apache-2.0
// Windows's rules for the free space: the volume of the folder's real path
// (GetDriveTypeW, GetVolumeInformationW), the volume Windows runs from and
// those with a paging file; a small record is a file the volume allocates no
// cluster for (an NTFS resident file). Under Wine the drive must be a Linux
// mount of its own: a drive letter on the host's own file system is the
// system's volume.
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/safe/mounts.h"
#include "core/safe/rules.h"
#include "core/wipe/free_space.h"

namespace ww {
namespace {

std::string Lower(const std::string& s) { return text::ToLowerSimple(s); }

// The volume root of a path, in lower case, or empty.
std::string RootOf(const std::string& path) {
  os::VolumeFacts v;
  if (!os::Sys().VolumeOf(path, &v).ok()) return {};
  return Lower(v.Root);
}

std::string Trimmed(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Whether the mount table's line of mount `id` has "ro" among its options
// (the sixth field).
bool MountedReadOnly(const std::string& table, std::uint64_t id) {
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> f;
    std::size_t p = 0;
    while (p < line.size() && f.size() < 6) {
      const std::size_t q = line.find(' ', p);
      f.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
      if (q == std::string::npos) break;
      p = q + 1;
    }
    if (f.size() < 6 || f[0] != std::to_string(id)) continue;
    const std::string opts = "," + f[5] + ",";
    return opts.find(",ro,") != std::string::npos;
  }
  return false;
}

// Under Wine: the Linux mount that the drive's folder is, judged as the Linux
// form judges a file system.
void UnderWine(const os::VolumeFacts& v, VolumeCheck* out) {
  std::vector<MountEntry> table;
  if (v.UnixMountTable.empty() || !ParseMountInfo(v.UnixMountTable, &table).ok()) {
    out->SystemVolume = "under Wine its drive (" + v.Root + ", " + v.UnixRoot +
                        ") cannot be told apart from the host's own file system";
    out->KeepReserve = true;
    return;
  }
  const std::string root = Trimmed(v.UnixRoot);
  const MountEntry* self = nullptr;
  const MountEntry* host = nullptr;
  for (const MountEntry& m : table) {
    if (m.MountPoint == root) self = &m;
    if (m.MountPoint == "/") host = &m;
  }
  if (self == nullptr || root == "/" ||
      (host != nullptr && host->Major == self->Major && host->Minor == self->Minor)) {
    out->SystemVolume = "under Wine its drive (" + v.Root + ") is " + v.UnixRoot +
                        ", which is no file system of its own but the host's";
    out->KeepReserve = true;
    return;
  }
  const std::string& t = self->FsType;
  if (out->FileSystem.empty()) out->FileSystem = t;
  if (MountedReadOnly(v.UnixMountTable, self->Id)) {
    out->ReadOnly = "under Wine its drive (" + v.Root + ") is a read-only mount";
  }
  if (t == "tmpfs" || t == "ramfs") {
    out->Memory = "under Wine its drive is a " + t + " mount, held in memory: filling it fills "
                  "the machine's memory";
  } else if (t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "9p" ||
             t == "virtiofs" || t == "fuse.sshfs" || t == "ceph") {
    out->Network = "under Wine its drive is a network file system (" + t +
                   "): its free space lives on a server";
  } else if (t.rfind("fuse", 0) == 0 && t != "fuseblk" &&
             (self->Source.empty() || self->Source[0] != '/')) {
    out->Network = "under Wine its drive is a FUSE file system (" + t + ") from " +
                   (self->Source.empty() ? std::string("an unknown source") : self->Source) +
                   ", which is no local disk or image: its free space may live on a server";
  } else if (t == "btrfs" || t == "zfs" || t == "bcachefs" || t == "f2fs" || t == "nilfs2" ||
             t == "overlay") {
    out->Grows = "under Wine its drive is " + t + ", which does not write new data over old blocks";
  }
}

Error Examine(os::Handle folder, const std::string& abs, VolumeCheck* out) {
  *out = VolumeCheck{};
  if (Error e = os::Sys().SpaceOf(folder, abs, &out->Space); !e.ok()) {
    return Error::Wrap("free space of " + os::Shown(abs) + ": ", e);
  }
  // The volume of where the folder really is, not of the letter as typed.
  std::string final;
  if (Error e = FinalPathOf(folder, abs, &final); !e.ok()) return e;
  const std::string real = TargetRulesInForce().RealForm(final);
  os::VolumeFacts v;
  if (Error e = os::Sys().VolumeOf(real, &v); !e.ok()) {
    return Error::Wrap("volume of " + os::Shown(abs) + ": ", e);
  }
  out->FileSystem = v.FileSystem;
  out->Device = v.Root;
  std::uint32_t spc = 0, bps = 0;
  if (os::Sys().DiskFreeSpace(v.Root, &spc, &bps).ok()) {
    out->Space.BlockSize = static_cast<std::uint64_t>(spc) * bps;
  }
  if (v.Flags & os::kVolumeReadOnly) out->ReadOnly = "its volume (" + v.Root + ") is read-only";
  const bool unc = real.size() > 2 && (real[0] == '\\' || real[0] == '/') &&
                   (real[1] == '\\' || real[1] == '/');
  switch (v.DriveType) {
    case os::kDriveRamdisk:
      out->Memory = "its volume (" + v.Root + ") is a RAM disk: filling it fills the machine's memory";
      break;
    case os::kDriveRemote:
      out->Network = "its volume (" + v.Root + ") is a network share: its free space lives on a server";
      break;
    case os::kDriveUnknown:
    case os::kDriveNoRootDir:
      out->Network = "the kind of its volume (" + v.Root + ") cannot be told";
      break;
    default:
      if (unc) out->Network = "it is on a network share: its free space lives on a server";
      break;
  }
  if (Lower(v.FileSystem) == "refs") {
    out->Grows = "its volume is ReFS, which copies on write: old blocks are not where new data goes";
  }
  // The volume Windows runs from, and those with a paging file.
  std::string windows;
  std::vector<std::string> others;
  const std::string root = Lower(v.Root);
  if (os::Sys().SystemFolders(&windows, &others).ok() && !windows.empty()) {
    const std::string systemRoot = RootOf(windows);
    if (!systemRoot.empty() && systemRoot == root) {
      out->SystemVolume = "it lies on the volume Windows runs from (" + v.Root +
                          "): filling it breaks logging, updates and saves in progress";
      out->KeepReserve = true;
    }
    std::vector<std::string> paging;
    if (out->SystemVolume.empty() && os::Sys().PagingFiles(&paging).ok()) {
      for (const std::string& p : paging) {
        const std::string where = p.rfind("?:", 0) == 0 ? systemRoot : RootOf(p);
        if (!where.empty() && where == root) {
          out->SystemVolume = "its volume (" + v.Root + ") holds the paging file " + p +
                              ": filling it leaves the system no room to page";
          out->KeepReserve = true;
          break;
        }
      }
    }
  }
  if (!v.UnixRoot.empty() && out->SystemVolume.empty()) UnderWine(v, out);
  return {};
}

// NTFS keeps a small file's data in its MFT record and allocates it no
// cluster: its allocation size stays below one cluster (0 on Windows; the
// value's size in 512-byte units through ntfs-3g under Wine, where the file
// system's name is not known). Only NTFS does this: FAT and exFAT never.
bool Resident(os::Handle file, std::uint64_t size, const VolumeCheck& volume) {
  const std::string fs = text::ToLowerSimple(volume.FileSystem);
  if (fs != "ntfs" && fs.rfind("fuse", 0) != 0) return false;
  const std::uint64_t unit = volume.Space.BlockSize > 0 ? volume.Space.BlockSize : 4096;
  std::uint64_t allocated = 0;
  return size > 0 && os::Sys().AllocatedSize(file, &allocated).ok() && allocated < unit;
}

// Marked for deletion on the lock's own handle: it goes when the caller
// closes that handle.
Error DropLock(os::Handle, const std::string& name, os::Handle lock) {
  return os::Sys().DeleteOpen(lock, name, /*posix=*/false);
}

}  // namespace

const FreeSpaceRules kWindowsFreeSpaceRules = {
    .Examine = &Examine,
    .Resident = &Resident,
    .SyncsAll = false,
    .DropLock = &DropLock,
};

}  // namespace ww
