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

// One run of a file as the retrieval-pointer answer gives it, in clusters:
// VCNs [Vcn, NextVcn) of the file lie from LCN Lcn on the volume.
struct ClusterRun {
  std::int64_t Vcn = 0;
  std::int64_t NextVcn = 0;
  std::int64_t Lcn = 0;
};

// True when every cluster of `before` is still among the clusters of `after`:
// an overwrite in place keeps the file where it was.
bool ClustersKept(const std::vector<ClusterRun>& before, const std::vector<ClusterRun>& after);

inline constexpr std::uint32_t kRetrievalBufferSize = 65552;  // header + 4,096 runs

std::string windowsVolumePath(std::string_view path);
std::string windowsRoot(std::string_view path);
Error windowsClusterSize(std::string_view path, std::uint64_t* size);
// The bytes per sector of the path's volume.
Error windowsSectorSize(std::string_view path, std::uint64_t* size);

// Turns a FSCTL_GET_RETRIEVAL_POINTERS response of `returned` bytes into
// extents, querying the cluster size of `path` afresh for each run; `runs`,
// when given, receives the same runs in clusters.
Error parseRetrievalPointers(const unsigned char* buf, std::uint32_t returned,
                             std::string_view path, std::vector<Extent>* out,
                             std::vector<ClusterRun>* runs = nullptr);
// The extent map of the checked target (opened again by name, proven the same file).
Error getWindowsExtents(const CheckedTarget& target, std::vector<Extent>* out,
                        std::vector<ClusterRun>* runs = nullptr);

}  // namespace ww
