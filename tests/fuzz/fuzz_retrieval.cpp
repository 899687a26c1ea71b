// SPDX-License-Identifier: Apache-2.0
// The retrieval-pointer parser on arbitrary responses: no crash, no undefined
// arithmetic, and never more extents than the response can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/os/os.h"
#include "core/volume/volume.h"

namespace {

std::uint32_t g_sectors = 8;

ww::Error Geometry(const std::string&, std::uint32_t* spc, std::uint32_t* bps) {
  if (g_sectors == 0) return ww::Error::Sys("The device is not ready.", 21);
  *spc = g_sectors;
  *bps = 512;
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the volume geometry (0: the query fails), the rest is
  // the response as the system would return it.
  g_sectors = data[0] % 4 == 0 ? 0 : (1u << (data[0] % 32));
  std::vector<unsigned char> buf(data + 1, data + size);
  auto returned = static_cast<std::uint32_t>(buf.size());
  ww::os::OpsOverride o;
  o->DiskFreeSpace = &Geometry;
  std::vector<ww::Extent> extents;
  ww::Error e = ww::parseRetrievalPointers(buf.data(), returned, "C:\\f.bin", &extents);
  if (!e.ok() && !extents.empty()) std::abort();
  if (e.ok() && returned >= 16) {
    std::uint32_t count = 0;
    std::memcpy(&count, buf.data(), 4);
    if (extents.size() > count || extents.size() > (returned - 16) / 16) std::abort();
  }
  return 0;
}
