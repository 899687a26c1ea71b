// The one place the wipe asks which system it runs on.
#include "core/os/platform.h"
#include "core/safe/binding.h"
#include "core/wipe/units.h"

namespace ww {

const WipeRules& Rules() { return LinuxForm() ? kLinuxRules : kWindowsRules; }

bool StayedInPlace(const CheckedTarget& target, const PlaceMap& before) {
  PlaceMap after;
  return !Rules().MapPlace(target, &after) || Rules().Kept(before, after);
}

}  // namespace ww
