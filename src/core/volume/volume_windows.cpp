// SPDX-License-Identifier: Apache-2.0
// Volume path, root and cluster size of an absolute target path.
#include <string>

#include "core/base/text.h"
#include "core/safe/path.h"
#include "core/volume/volume.h"

namespace ww {

std::string windowsVolumePath(std::string_view path) {
  std::string vol = VolumeName(path);
  if (vol.empty()) return {};
  if (vol.back() == '\\') vol.pop_back();
  // UNC shares and \\?\ or \\.\ device paths have no raw volume of their own.
  if (vol.size() >= 2 && vol[0] == '\\' && vol[1] == '\\') return {};
  if (!vol.empty() && vol.back() == ':') vol.pop_back();
  return "\\\\.\\" + vol + ":";
}

std::string windowsRoot(std::string_view path) {
  std::string vol = VolumeName(path);
  if (vol.empty()) return {};
  return vol + "\\";
}

Error windowsClusterSize(std::string_view path, std::uint64_t* size) {
  *size = 0;
  std::string root = windowsRoot(path);
  if (root.empty()) return Error::Msg("cannot determine volume root");
  std::wstring wide;
  if (Error e = text::ToSystemPath(root, &wide); !e.ok()) return e;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
  if (Error e = os::Sys().DiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector); !e.ok()) {
    return e;
  }
  // Both factors are 32-bit; their product needs 64.
  *size = static_cast<std::uint64_t>(sectorsPerCluster) * static_cast<std::uint64_t>(bytesPerSector);
  return {};
}

Error windowsSectorSize(std::string_view path, std::uint64_t* size) {
  *size = 0;
  const std::string root = windowsRoot(path);
  if (root.empty()) return Error::Msg("cannot determine volume root");
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
  if (Error e = os::Sys().DiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector); !e.ok()) {
    return e;
  }
  *size = bytesPerSector;
  return {};
}

}  // namespace ww
