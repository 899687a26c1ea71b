// SPDX-License-Identifier: Apache-2.0
// The volume rules of one system; Rules of the system in force are picked
// once, in map.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/safe/binding.h"
#include "core/volume/medium.h"
#include "core/volume/volume.h"

namespace ww {

struct VolumeRules {
  Error (*Map)(const CheckedTarget& target, FileMap* out);
  bool (*Kept)(const FileMap& before, const FileMap& after);
  Medium (*Describe)(const CheckedTarget& target);
  std::string (*Device)(const CheckedTarget& target);
  std::uint64_t (*AllocationUnit)(const CheckedTarget& target);
};

const VolumeRules& VolumeRulesInForce();
extern const VolumeRules kLinuxVolumeRules;
extern const VolumeRules kWindowsVolumeRules;

}  // namespace ww
