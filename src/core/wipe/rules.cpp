// SPDX-License-Identifier: Apache-2.0
// The one place the wipe asks which system it runs on.
#include "core/os/platform.h"
#include "core/safe/binding.h"
#include "core/wipe/free_space.h"
#include "core/wipe/units.h"

namespace ww {

const WipeRules& Rules() { return LinuxForm() ? kLinuxRules : kWindowsRules; }

const FreeSpaceRules& FreeSpaceRulesInForce() {
  return LinuxForm() ? kLinuxFreeSpaceRules : kWindowsFreeSpaceRules;
}

bool MapPlace(const CheckedTarget& target, PlaceMap* out) {
  out->Mapped = MapFile(target, &out->Map).ok();
  return out->Mapped;
}

bool StayedInPlace(const CheckedTarget& target, const PlaceMap& before) {
  PlaceMap after;
  return !MapPlace(target, &after) || StayedInPlace(before.Map, after.Map);
}

}  // namespace ww
