// SPDX-License-Identifier: Apache-2.0
// The medium under a file on Linux, from what the kernel publishes: the
// file system's device in /sys/dev/block, the whole disk above a partition,
// the devices below device-mapper and md devices (slaves/), the file behind
// a loop device and the device that holds that file, and at the bottom the
// disk's own queue/rotational, queue/discard_max_bytes, removable and
// device/model, with the udev database for the serial number, bus and
// firmware where it exists. A loop device's own values describe the loop, so
// the file behind it is followed instead, or the medium stays unknown.
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/volume/medium.h"
#include "core/volume/volume.h"

namespace ww {
namespace {

// Layers are few in practice; a chain longer than this is a loop of loop
// devices, and is not followed for ever.
constexpr int kMaxLayers = 8;

std::string MajMin(std::uint64_t major, std::uint64_t minor) {
  return std::to_string(major) + ":" + std::to_string(minor);
}

std::uint64_t MakeDev(std::uint64_t major, std::uint64_t minor) {
  return ((major & 0xFFF) << 8) | ((major & ~std::uint64_t{0xFFF}) << 32) | (minor & 0xFF) |
         ((minor & ~std::uint64_t{0xFF}) << 12);
}

std::string ReadAttr(const std::string& path) {
  std::string text;
  if (!os::Sys().ReadSmallFile(path, &text).ok()) return {};
  return text;
}

std::string DevPath(std::uint64_t dev) {
  std::string path = linuxDevicePath(dev);
  return path.empty() ? "block device " + MajMin(linuxMajor(dev), linuxMinor(dev)) : path;
}

std::string Parent(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos || cut == 0 ? std::string("/") : path.substr(0, cut);
}

std::string BaseName(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The disk at the bottom: its own attributes, and udev's where it has them.
void ReadDisk(const std::string& sys, std::uint64_t dev, Medium* m) {
  m->Rotational = ParseSysFlag(ReadAttr(sys + "/queue/rotational"));
  m->Removable = ParseSysFlag(ReadAttr(sys + "/removable"));
  if (const auto discard = ParseSysNumber(ReadAttr(sys + "/queue/discard_max_bytes"))) {
    m->Trim = *discard > 0;
  }
  std::string udevText;
  const bool haveUdev =
      os::Sys()
          .ReadSmallFile("/run/udev/data/b" + MajMin(linuxMajor(dev), linuxMinor(dev)), &udevText)
          .ok();
  const auto udev = haveUdev ? ParseUdevProperties(udevText) : std::map<std::string, std::string>{};
  auto prop = [&udev](const char* key) {
    auto it = udev.find(key);
    return it == udev.end() ? std::string() : TrimField(it->second);
  };
  // sysfs pads the model; udev's encoded form keeps its blanks, the plain
  // one turns them into underscores.
  m->Model = TrimField(ReadAttr(sys + "/device/model"));
  if (m->Model.empty()) m->Model = TrimField(DecodeUdevValue(prop("ID_MODEL_ENC")));
  if (m->Model.empty()) m->Model = prop("ID_MODEL");
  m->Serial = prop("ID_SERIAL_SHORT");
  if (m->Serial.empty()) m->Serial = TrimField(ReadAttr(sys + "/device/serial"));
  m->Firmware = prop("ID_REVISION");
  if (m->Firmware.empty()) m->Firmware = TrimField(ReadAttr(sys + "/device/firmware_rev"));
  if (m->Firmware.empty()) m->Firmware = TrimField(ReadAttr(sys + "/device/rev"));
  m->Bus = prop("ID_BUS");
}

void FollowDevice(std::uint64_t dev, int depth, Medium* m);

// A file system or file with st_dev `dev`. An anonymous device (major 0:
// btrfs, tmpfs, overlays, network file systems) has no entry of its own in
// /sys; the mount table names the device it was mounted from, if any.
void FollowFileSystem(std::uint64_t dev, int depth, Medium* m) {
  if (linuxMajor(dev) != 0) {
    FollowDevice(dev, depth, m);
    return;
  }
  std::string mountinfo;
  std::string source, type;
  if (os::Sys().MountTable(&mountinfo).ok()) {
    source = MountSourceOf(mountinfo, 0, linuxMinor(dev), &type);
  }
  const std::string which = "the file system " + MajMin(0, linuxMinor(dev));
  if (source.rfind("/dev/", 0) != 0) {
    m->Unknown = which + (source.empty() ? std::string(" is not in the mount table")
                                         : " has no block device (mounted from " +
                                               os::Shown(source) + ")");
    return;
  }
  // Whoever mounts a file system names its source, and a FUSE daemon any
  // user runs may name any disk: only btrfs, which the kernel mounts from
  // the device it names, is taken at its word.
  if (type != "btrfs") {
    m->Unknown = which + " (" + os::Shown(type) + ") names " + os::Shown(source) +
                 ", which is not taken as its medium";
    return;
  }
  os::DeviceInfo info;
  if (!os::Sys().Device(source, &info).ok() || !info.Block) {
    m->Unknown = which + " is mounted from " + os::Shown(source) + ", which is not a block device";
    return;
  }
  m->Via.push_back("file system " + MajMin(0, linuxMinor(dev)) + " mounted from " +
                   os::Shown(source));
  FollowDevice(info.Rdev, depth + 1, m);
}

// A partition has no queue of its own: the disk above it has. Moves `dev`,
// `path` and `sys` up to that disk; false when it is not known.
bool UpToDisk(std::uint64_t* dev, std::string* path, std::string* sys, Medium* m) {
  std::string partition;
  if (!os::Sys().ReadSmallFile(*sys + "/partition", &partition).ok()) return true;
  const std::string whole = Parent(*sys);
  std::uint64_t ma = 0, mi = 0;
  if (!ParseMajorMinor(ReadAttr(whole + "/dev"), &ma, &mi)) {
    m->Unknown = "the disk that holds the partition " + *path + " is not known";
    return false;
  }
  *dev = MakeDev(ma, mi);
  const std::string disk = DevPath(*dev);
  m->Via.push_back("partition " + *path + " of " + disk);
  *path = disk;
  *sys = whole;
  return true;
}

// Device-mapper and md devices keep their data on the devices below them:
// the one below is followed. False when `sys` has none.
bool FollowBelow(const std::string& path, const std::string& sys, int depth, Medium* m) {
  std::vector<std::string> below;
  if (!os::Sys().ListNames(sys + "/slaves", &below).ok() || below.empty()) return false;
  if (below.size() > 1) {
    std::string names;
    for (const std::string& n : below) names += (names.empty() ? "/dev/" : ", /dev/") + n;
    m->Unknown = path + " spans " + std::to_string(below.size()) + " devices: " + names;
    return true;
  }
  std::uint64_t ma = 0, mi = 0;
  if (!ParseMajorMinor(ReadAttr(sys + "/slaves/" + below[0] + "/dev"), &ma, &mi)) {
    m->Unknown = "the device below " + path + " is not known";
    return true;
  }
  m->Via.push_back(path + " over /dev/" + below[0]);
  FollowDevice(MakeDev(ma, mi), depth + 1, m);
  return true;
}

// A loop device's data is its backing file, on the file system that holds
// it. False when `sys` is no loop device.
bool FollowLoop(const std::string& path, const std::string& sys, int depth, Medium* m) {
  if (BaseName(sys).rfind("loop", 0) != 0) return false;
  const std::string backing = TrimField(ReadAttr(sys + "/loop/backing_file"));
  if (backing.empty()) {
    m->Unknown = "the loop device " + path + " names no backing file";
    return true;
  }
  m->Via.push_back("loop device " + path + ", backing file " + os::Shown(backing));
  os::DeviceInfo info;
  if (!os::Sys().Device(backing, &info).ok()) {
    m->Unknown = "the backing file " + os::Shown(backing) + " of " + path + " cannot be found";
    return true;
  }
  FollowFileSystem(info.Dev, depth + 1, m);
  return true;
}

void FollowDevice(std::uint64_t dev, int depth, Medium* m) {
  if (depth > kMaxLayers) {
    m->Unknown = "more than " + std::to_string(kMaxLayers) + " layers of devices";
    return;
  }
  std::string path = DevPath(dev);
  std::string sys;
  if (!os::Sys().RealPath("/sys/dev/block/" + MajMin(linuxMajor(dev), linuxMinor(dev)), &sys).ok()) {
    m->Unknown = path + " is not in /sys/dev/block";
    return;
  }
  if (!UpToDisk(&dev, &path, &sys, m)) return;
  if (FollowBelow(path, sys, depth, m) || FollowLoop(path, sys, depth, m)) return;
  m->Device = path;
  ReadDisk(sys, dev, m);
}

}  // namespace

Medium LinuxMedium(const CheckedTarget& target) {
  Medium m;
  FollowFileSystem(target.Identity.VolumeSerial, 0, &m);
  m.FileSystem = target.FileSystem;
  return m;
}

}  // namespace ww
