// The map of a file on its medium: raw volume path, volume root, cluster size
// and the extent map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"
#include "core/safe/safe.h"

namespace ww {

// One run of a file on its volume, in bytes.
struct Extent {
  std::uint64_t LogicalOffset = 0;
  std::uint64_t PhysicalOffset = 0;
  std::uint64_t Length = 0;
  std::uint32_t Flags = 0;
  std::string FlagText;
};

inline constexpr std::uint32_t kRetrievalBufferSize = 65552;  // header + 4,096 runs

std::string windowsVolumePath(std::string_view path);
std::string windowsRoot(std::string_view path);
Error windowsClusterSize(std::string_view path, std::uint64_t* size);

// Turns a FSCTL_GET_RETRIEVAL_POINTERS response of `returned` bytes into
// extents, querying the cluster size of `path` afresh for each run.
Error parseRetrievalPointers(const unsigned char* buf, std::uint32_t returned,
                             std::string_view path, std::vector<Extent>* out);
// The extent map of the checked target (opened again by name, proven the same file).
Error getWindowsExtents(const CheckedTarget& target, std::vector<Extent>* out);

}  // namespace ww
