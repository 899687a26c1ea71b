// SPDX-License-Identifier: Apache-2.0
// The volume rules of Linux: FIEMAP in batches, the device that holds a file,
// and the proof from two maps that an overwrite stayed in place.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/os/os.h"
#include "core/volume/fiemap.h"
#include "core/volume/medium.h"
#include "core/volume/rules.h"
#include "core/volume/volume.h"

namespace ww {
namespace {

constexpr std::uint32_t kPlaceUnknown =
    kFiemapExtentShared | kFiemapExtentUnknown | kFiemapExtentDelalloc;

Error Map(const CheckedTarget& target, FileMap* out) {
  return getLinuxExtents(target, &out->Extents);
}

bool Kept(const FileMap& before, const FileMap& after) {
  return PhysicalKept(before.Extents, after.Extents);
}

// The block device that holds the file (none for btrfs, tmpfs and the like).
std::string Device(const CheckedTarget& target) {
  return linuxDevicePath(target.Identity.VolumeSerial);
}

// The file system's block size.
std::uint64_t AllocationUnit(const CheckedTarget& target) { return target.BlockSize; }

}  // namespace

Error getLinuxExtents(const CheckedTarget& target, std::vector<Extent>* out) {
  out->clear();
  os::UniqueHandle file;
  if (Error e = OpenChecked(target, TargetAccess::Extents, "", &file); !e.ok()) return e;
  std::vector<Extent> extents;
  std::uint64_t start = 0;
  for (;;) {
    std::vector<unsigned char> answer;
    if (Error e = os::Sys().Fiemap(file.get(), start, kFiemapBatch, &answer); !e.ok()) return e;
    FiemapBatch batch;
    if (Error e = parseFiemap(answer.data(), answer.size(), &extents, &batch); !e.ok()) return e;
    if (batch.Done) break;
    // The parser only accepts extents that continue after the ones before,
    // so every batch moves the start on: the loop ends.
    start = batch.NextStart;
  }
  *out = std::move(extents);
  return {};
}

bool PhysicalKept(const std::vector<Extent>& before, const std::vector<Extent>& after) {
  std::vector<Interval> was, now;
  for (const Extent& x : after) now.emplace_back(x.PhysicalOffset, x.PhysicalOffset + x.Length);
  for (const Extent& x : before) {
    if (x.Length == 0 || (x.Flags & kPlaceUnknown) != 0) continue;
    was.emplace_back(x.PhysicalOffset, x.PhysicalOffset + x.Length);
  }
  return IntervalsCovered(was, std::move(now));
}

bool HasSharedExtents(const std::vector<Extent>& extents) {
  return std::any_of(extents.begin(), extents.end(),
                     [](const Extent& x) { return (x.Flags & kFiemapExtentShared) != 0; });
}

std::uint64_t linuxMajor(std::uint64_t dev) {
  return ((dev >> 8) & 0xFFF) | ((dev >> 32) & ~std::uint64_t{0xFFF});
}

std::uint64_t linuxMinor(std::uint64_t dev) {
  return (dev & 0xFF) | ((dev >> 12) & ~std::uint64_t{0xFF});
}

std::string linuxDevicePath(std::uint64_t dev) {
  std::string name;
  if (!os::Sys().DeviceName(dev, &name).ok() || name.empty()) return {};
  return "/dev/" + name;
}

const VolumeRules kLinuxVolumeRules = {
    .Map = &Map,
    .Kept = &Kept,
    .Describe = &LinuxMedium,
    .Device = &Device,
    .AllocationUnit = &AllocationUnit,
};

}  // namespace ww
