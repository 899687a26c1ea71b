// SPDX-License-Identifier: Apache-2.0
// The one choice of the volume rules, and the interval merge both systems'
// proofs of place share.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/os/platform.h"
#include "core/safe/binding.h"
#include "core/volume/medium.h"
#include "core/volume/rules.h"
#include "core/volume/volume.h"

namespace ww {

const VolumeRules& VolumeRulesInForce() {
  return LinuxForm() ? kLinuxVolumeRules : kWindowsVolumeRules;
}

Error MapFile(const CheckedTarget& target, FileMap* out) {
  *out = FileMap{};
  return VolumeRulesInForce().Map(target, out);
}

bool StayedInPlace(const FileMap& before, const FileMap& after) {
  return VolumeRulesInForce().Kept(before, after);
}

Medium DescribeMedium(const CheckedTarget& target) { return VolumeRulesInForce().Describe(target); }

std::string DeviceOf(const CheckedTarget& target) { return VolumeRulesInForce().Device(target); }

std::uint64_t AllocationUnitOf(const CheckedTarget& target) {
  return VolumeRulesInForce().AllocationUnit(target);
}

bool IntervalsCovered(const std::vector<Interval>& before, std::vector<Interval> after) {
  std::sort(after.begin(), after.end());
  std::vector<Interval> merged;
  for (const Interval& iv : after) {
    if (!merged.empty() && iv.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, iv.second);
    } else {
      merged.push_back(iv);
    }
  }
  for (const Interval& iv : before) {
    if (iv.second == iv.first) continue;
    // The interval that starts at or before this one must reach its end.
    auto it = std::upper_bound(merged.begin(), merged.end(), Interval(iv.first, UINT64_MAX));
    if (it == merged.begin() || std::prev(it)->second < iv.second) return false;
  }
  return true;
}

}  // namespace ww
