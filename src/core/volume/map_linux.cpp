// The map of a file on Linux: FIEMAP in batches, the device that holds it, and
// the proof from two maps that an overwrite stayed in place.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/os/os.h"
#include "core/volume/fiemap.h"
#include "core/volume/volume.h"

namespace ww {
namespace {

using Interval = std::pair<std::uint64_t, std::uint64_t>;  // [first, second)

constexpr std::uint32_t kPlaceUnknown =
    kFiemapExtentShared | kFiemapExtentUnknown | kFiemapExtentDelalloc;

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
  std::vector<Interval> now;
  for (const Extent& x : after) now.emplace_back(x.PhysicalOffset, x.PhysicalOffset + x.Length);
  std::sort(now.begin(), now.end());
  std::vector<Interval> merged;
  for (const Interval& iv : now) {
    if (!merged.empty() && iv.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, iv.second);
    } else {
      merged.push_back(iv);
    }
  }
  for (const Extent& x : before) {
    if (x.Length == 0 || (x.Flags & kPlaceUnknown) != 0) continue;
    const std::uint64_t from = x.PhysicalOffset, to = x.PhysicalOffset + x.Length;
    // The interval that starts at or before `from` must reach `to`.
    auto it = std::upper_bound(merged.begin(), merged.end(), Interval(from, UINT64_MAX));
    if (it == merged.begin() || std::prev(it)->second < to) return false;
  }
  return true;
}

bool HasSharedExtents(const std::vector<Extent>& extents) {
  return std::any_of(extents.begin(), extents.end(),
                     [](const Extent& x) { return (x.Flags & kFiemapExtentShared) != 0; });
}

std::string SharedExtentsWarning() {
  return "The file shares extents with other files (reflinks or deduplication): they keep that "
         "data, and wiping this file does not reach it.";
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

}  // namespace ww
