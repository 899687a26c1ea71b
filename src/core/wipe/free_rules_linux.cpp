// SPDX-License-Identifier: Apache-2.0
// Linux's rules for the free space: the file system by statfs and the mount
// table, the devices below it by sysfs, the swap files by /proc/swaps, the
// quota by quotactl; small records found by FIEMAP's inline flag.
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/safe/mounts.h"
#include "core/safe/rules.h"
#include "core/volume/fiemap.h"
#include "core/volume/medium.h"
#include "core/volume/volume.h"
#include "core/wipe/free_space.h"

namespace ww {
namespace {

// Layers of devices are few; a longer chain is a loop of loop devices.
constexpr int kMaxLayers = 8;

// statfs magic numbers of file systems whose free space lives elsewhere.
bool NetworkMagic(std::uint64_t m) {
  switch (m) {
    case os::kFsNfs:
    case 0x517B:      // smb
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2
    case 0x00C36400:  // ceph
    case 0x01021997:  // 9p
    case 0x5346414F:  // afs
    case 0x6B414653:  // kafs
    case 0x73757245:  // coda
    case 0x564C:      // ncp
    case 0x0BD00BD0:  // lustre
    case 0x13661366:  // orangefs
    case 0x786F4256:  // vboxsf
      return true;
    default:
      return false;
  }
}

bool NetworkType(const std::string& t) {
  for (const char* n : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "9p", "virtiofs", "afs",
                        "glusterfs", "lustre", "fuse.sshfs", "fuse.rclone", "fuse.s3fs",
                        "fuse.gcsfuse", "fuse.glusterfs", "fuse.ceph-fuse", "davfs",
                        "fuse.davfs2", "vboxsf", "fuse.vmhgfs-fuse"}) {
    if (t == n) return true;
  }
  return false;
}

// The mount that shows the open folder, from this process's table.
bool MountOf(os::Handle folder, MountEntry* out) {
  std::uint64_t id = 0;
  std::string table;
  std::vector<MountEntry> entries;
  if (!os::Sys().MountId(folder, &id).ok() || !os::Sys().MountTable(&table).ok() ||
      !ParseMountInfo(table, &entries).ok()) {
    return false;
  }
  for (const MountEntry& m : entries) {
    if (m.Id == id) {
      *out = m;
      return true;
    }
  }
  return false;
}

// Whether a FUSE mount's source is a local disk or image: a block device
// node or a regular file that exists. A host ("user@host:/path") is not.
bool LocalSource(const std::string& source) {
  if (source.empty() || source[0] != '/') return false;
  os::EntryStatus st;
  if (!os::Sys().StatFollow(source, &st).ok() || !st.Posix) return false;
  const std::uint32_t type = st.PosixMode & 0170000;
  return type == 0100000 || type == 0060000;
}

std::string ReadAttr(const std::string& path) {
  std::string text;
  if (!os::Sys().ReadSmallFile(path, &text).ok()) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The volume the system runs from (its root, /usr, /var and /boot) and the
// file systems with a swap file: by device number.
void SystemPlaces(std::uint64_t dev, VolumeCheck* out) {
  for (const char* p : {"/", "/usr", "/var", "/boot"}) {
    os::FileIdentity id;
    if (IdentityOf(p, &id) && id.VolumeSerial == dev) {
      out->SystemVolume = std::string("it lies on the file system the system runs from (") + p +
                          "): filling it breaks logging, updates and saves in progress";
      out->KeepReserve = true;
      return;
    }
  }
  std::string swaps;
  if (!os::Sys().ReadSmallFile("/proc/swaps", &swaps).ok()) return;
  std::size_t at = swaps.find('\n');  // the header line
  while (at != std::string::npos && at + 1 < swaps.size()) {
    const std::size_t end = swaps.find('\n', at + 1);
    const std::string line = swaps.substr(at + 1, end == std::string::npos ? std::string::npos
                                                                            : end - at - 1);
    at = end;
    const std::size_t cut = line.find_first_of(" \t");
    if (cut == std::string::npos) continue;
    const std::string path = DecodeMountField(line.substr(0, cut));
    if (line.find("file", cut) == std::string::npos) continue;
    os::FileIdentity id;
    if (IdentityOf(path, &id) && id.VolumeSerial == dev) {
      out->SystemVolume = "it holds the swap file " + os::Shown(path) +
                          ": filling it leaves the system no room to swap";
      out->KeepReserve = true;
      return;
    }
  }
}

// The devices below the file system, followed down through partitions,
// device-mapper and loop devices: thin provisioning, RAM disks, and a loop
// device over a sparse file whose file system lacks the room for the fill.
void Devices(std::uint64_t dev, std::uint64_t fill, VolumeCheck* out) {
  if (linuxMajor(dev) == 0) return;  // no device of its own
  std::string sys;
  if (!os::Sys().RealPath("/sys/dev/block/" + std::to_string(linuxMajor(dev)) + ":" +
                              std::to_string(linuxMinor(dev)),
                          &sys)
           .ok()) {
    return;
  }
  for (int layer = 0; layer < kMaxLayers && !sys.empty(); ++layer) {
    const std::string name = sys.substr(sys.find_last_of('/') + 1);
    if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) {
      out->Memory = "it lies on /dev/" + name +
                    ", a RAM disk: filling it fills the machine's memory";
      return;
    }
    std::string probe;
    if (os::Sys().ReadSmallFile(sys + "/partition", &probe).ok()) {
      sys = sys.substr(0, sys.find_last_of('/'));
      continue;
    }
    std::vector<std::string> below;
    if (os::Sys().ListNames(sys + "/dm", &below).ok()) {
      std::vector<std::string> slaves;
      if (!os::Sys().ListNames(sys + "/slaves", &slaves).ok() || slaves.empty()) return;
      for (const std::string& s : slaves) {
        const std::string uuid = ReadAttr(sys + "/slaves/" + s + "/dm/uuid");
        const std::string dmName = ReadAttr(sys + "/slaves/" + s + "/dm/name");
        if (EndsWith(uuid, "-tpool") || EndsWith(dmName, "-tpool")) {
          out->Grows = "it lies on /dev/" + name +
                       ", a thin-provisioned device: its storage grows when written";
          return;
        }
      }
      if (slaves.size() != 1) return;
      std::string next;
      if (!os::Sys().RealPath(sys + "/slaves/" + slaves[0], &next).ok()) return;
      sys = next;
      continue;
    }
    const std::string backing = ReadAttr(sys + "/loop/backing_file");
    if (backing.empty()) return;
    os::Handle raw = 0;
    os::EntryStatus st;
    if (!os::Sys().StatFollow(backing, &st).ok() || (st.PosixMode & 0170000) != 0100000 ||
        !os::Sys().OpenRead(backing, 0, &raw).ok()) {
      return;
    }
    os::UniqueHandle file(raw);
    std::int64_t size = 0;
    std::uint64_t allocated = 0;
    os::SpaceInfo space;
    if (!os::Sys().FileSize(raw, &size).ok() || !os::Sys().AllocatedSize(raw, &allocated).ok() ||
        !os::Sys().SpaceOf(raw, backing, &space).ok()) {
      return;
    }
    const std::uint64_t grows =
        allocated < static_cast<std::uint64_t>(size) ? static_cast<std::uint64_t>(size) - allocated : 0;
    const std::uint64_t needs = grows < fill ? grows : fill;
    if (needs > space.Available) {
      out->Grows = "it lies on /dev/" + name + ", a loop device whose backing file " + backing +
                   " is sparse and would grow by up to " + std::to_string(needs) +
                   " bytes, more than the " + std::to_string(space.Available) +
                   " bytes free on the file system that holds it";
      return;
    }
    // The backing file's own file system, one layer further down.
    os::FileIdentity id;
    if (!os::Sys().Identify(raw, &id).ok() || linuxMajor(id.VolumeSerial) == 0) return;
    std::string next;
    if (!os::Sys().RealPath("/sys/dev/block/" + std::to_string(linuxMajor(id.VolumeSerial)) + ":" +
                                std::to_string(linuxMinor(id.VolumeSerial)),
                            &next)
             .ok()) {
      return;
    }
    sys = next;
    fill = needs;
  }
}

Error Examine(os::Handle folder, const std::string& abs, VolumeCheck* out) {
  *out = VolumeCheck{};
  if (Error e = os::Sys().SpaceOf(folder, abs, &out->Space); !e.ok()) {
    return Error::Wrap("free space of " + os::Shown(abs) + ": ", e);
  }
  os::FileIdentity id;
  if (Error e = os::Sys().Identify(folder, &id); !e.ok()) return os::PathError("stat", abs, e);
  const std::uint64_t magic = out->Space.Magic;
  out->FileSystem = os::LinuxFileSystemName(magic);
  MountEntry mount;
  const bool mounted = MountOf(folder, &mount);
  if (mounted && !mount.FsType.empty() && magic == os::kFsFuse) out->FileSystem = mount.FsType;
  out->Device = linuxDevicePath(id.VolumeSerial);
  if (out->Device.empty() && mounted) out->Device = mount.Source;

  if (out->Space.ReadOnly) out->ReadOnly = "its file system is read-only";
  if (magic == os::kFsTmpfs || magic == os::kFsRamfs) {
    out->Memory = "its file system (" + out->FileSystem +
                  ") is held in memory: filling it fills the machine's memory";
  }
  if (NetworkMagic(magic) || (mounted && NetworkType(mount.FsType))) {
    out->Network = "it is on a network file system (" +
                   (NetworkMagic(magic) || !mounted ? out->FileSystem : mount.FsType) +
                   "): its free space lives on a server";
  } else if (magic == os::kFsFuse) {
    const bool local = mounted && (mount.FsType == "fuseblk" || LocalSource(mount.Source));
    if (!local) {
      out->Network = "it is on a FUSE file system (" + (mounted ? mount.FsType : std::string("fuse")) +
                     ") from " + (mounted && !mount.Source.empty() ? mount.Source : std::string("an unknown source")) +
                     ", which is no local disk or image: its free space may live on a server";
    }
  }
  SystemPlaces(id.VolumeSerial, out);
  switch (magic) {
    case os::kFsBtrfs:
      out->CopyOnWrite = true;
      [[fallthrough]];
    case os::kFsZfs:
    case os::kFsBcachefs:
      out->Grows = "it is on " + out->FileSystem +
                   ", which copies on write: the old blocks of a file are not where new data goes";
      break;
    case os::kFsF2fs:
    case os::kFsNilfs2:
      out->Grows = "it is on " + out->FileSystem +
                   ", which is log-structured: the old blocks of a file are not where new data goes";
      break;
    case os::kFsOverlay:
      out->Grows = "it is on an overlay, whose free space is its upper layer's file system";
      break;
    default:
      break;
  }
  if (out->Grows.empty() && out->Memory.empty()) {
    Devices(id.VolumeSerial, std::max(out->Space.Free, out->Space.Available), out);
  }
  bool limited = false;
  std::uint64_t room = 0;
  if (os::Sys().QuotaRoom(folder, mounted ? mount.Source : std::string(), &limited, &room).ok() &&
      limited) {
    out->QuotaLimited = true;
    out->QuotaRoom = room;
  }
  return {};
}

// The first extent of the open file's map: DATA_INLINE when its data lives
// in the inode (ext4 inline data, a btrfs inline extent).
bool Resident(os::Handle file, std::uint64_t, const VolumeCheck&) {
  std::vector<unsigned char> buf;
  if (!os::Sys().Fiemap(file, 0, 1, &buf).ok()) return false;
  std::vector<Extent> extents;
  FiemapBatch batch;
  if (!parseFiemap(buf.data(), buf.size(), &extents, &batch).ok() || extents.empty()) return false;
  return (extents.front().Flags & kFiemapExtentDataInline) != 0;
}

// The lock file goes while it is held, so no other run finds it free first;
// the caller closes the lock afterwards.
Error DropLock(os::Handle folder, const std::string& name, os::Handle) {
  return os::Sys().RemoveAt(folder, name);
}

}  // namespace

const FreeSpaceRules kLinuxFreeSpaceRules = {
    .Examine = &Examine,
    .Resident = &Resident,
    .SyncsAll = true,
    .DropLock = &DropLock,
};

}  // namespace ww
