// SPDX-License-Identifier: Apache-2.0
// The mount table parser: never crash; every entry it accepts has absolute
// names, and the paths it leads to through the mounts stay absolute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/safe/mounts.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ww::MountEntry> table;
  if (!ww::ParseMountInfo(text, &table).ok()) {
    if (!table.empty()) std::abort();
    return 0;
  }
  for (const ww::MountEntry& m : table) {
    if (m.Root.empty() || m.Root[0] != '/' || m.MountPoint.empty() || m.MountPoint[0] != '/') {
      std::abort();
    }
    std::string fsPath;
    if (!ww::PathWithinFileSystem(m, m.MountPoint + "/f", &fsPath)) std::abort();
    for (const std::string& p : ww::PathsThroughMounts(table, m.Major, m.Minor, fsPath)) {
      if (p.empty() || p[0] != '/') std::abort();
    }
  }
  return 0;
}
