// SPDX-License-Identifier: Apache-2.0
// The Linux guard by identity: the folders above a file compared, by device
// and inode, with the protected folders and the users' places.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/os.h"
#include "core/safe/guard.h"
#include "core/safe/path.h"
#include "core/safe/rules.h"

namespace ww {
namespace {

struct Place {
  os::FileIdentity id;
  bool users = false;  // a users' place below a protected root
};

}  // namespace

Error GuardLinuxIdentity(std::string_view realPath, std::string_view shownPath, bool strict) {
  // Roots that do not exist here guard nothing; the users' places are known
  // by identity too, so they cannot be faked by a name.
  std::vector<Place> known;
  for (const std::string& folder : LinuxProtectedFolders()) {
    Place p;
    if (IdentityOf(folder, &p.id)) known.push_back(p);
  }
  for (const std::string& place : LinuxUserPlaces()) {
    Place p;
    p.users = true;
    if (IdentityOf(place, &p.id)) known.push_back(p);
  }

  const std::string real = CleanPosixPath(realPath);
  if (real.empty() || real[0] != '/') {
    return PlaceUnknown(shownPath);
  }
  std::string dir = PosixDirPart(real);
  for (;;) {
    os::FileIdentity id;
    if (!IdentityOf(dir, &id)) {
      if (strict) return PlaceUnknown(shownPath);
      // Another mount's path may be hidden under a later mount: what it
      // reaches is not that mount's folder, so there is nothing to compare.
      if (dir == "/") return {};
      dir = PosixDirPart(dir);
      continue;
    }
    bool users = false;
    for (const Place& p : known) {
      if (!os::SameFile(p.id, id)) continue;
      // A folder that is both (one mounted over the other) is protected.
      if (!p.users) {
        return Error::Msg("refuse system/sensitive path without --allow-system: " +
                          os::Shown(real));
      }
      users = true;
    }
    if (users || dir == "/") return {};
    dir = PosixDirPart(dir);
  }
}

}  // namespace ww
