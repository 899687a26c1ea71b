// SPDX-License-Identifier: Apache-2.0
// The map of a file on its medium: raw volume path, volume root, cluster size
// and the extent map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"
#include "core/safe/binding.h"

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

// Linux: the extent map of the checked target (opened again by name, proven
// the same file) from FIEMAP requests of kFiemapBatch extents each, asked
// again from where the last answer ended until the extent marked last. Only
// one request's buffer is held at a time. Errors of the system come back as
// they are.
inline constexpr std::uint32_t kFiemapBatch = 256;
Error getLinuxExtents(const CheckedTarget& target, std::vector<Extent>* out);
// True when every byte that `before` places on the device is still among the
// bytes that `after` places there (an overwrite in place keeps the file where
// it was). Extents of `before` whose place says nothing are left out: shared
// ones (another file keeps them, and copy-on-write moves this file's data off
// them by design), unknown and delayed ones.
bool PhysicalKept(const std::vector<Extent>& before, const std::vector<Extent>& after);
// Whether an extent of the map is shared with another file (reflinks,
// de-duplication).
bool HasSharedExtents(const std::vector<Extent>& extents);
// Linux: "/dev/" and the name of the block device with number `dev`, or
// empty when there is none (major 0, as for btrfs and tmpfs) or it cannot be
// had.
std::string linuxDevicePath(std::uint64_t dev);
// The major and minor numbers of a Linux device number (glibc's encoding).
std::uint64_t linuxMajor(std::uint64_t dev);
std::uint64_t linuxMinor(std::uint64_t dev);

// Turns a FSCTL_GET_RETRIEVAL_POINTERS response of `returned` bytes into
// extents, querying the cluster size of `path` afresh for each run; `runs`,
// when given, receives the same runs in clusters.
Error parseRetrievalPointers(const unsigned char* buf, std::uint32_t returned,
                             std::string_view path, std::vector<Extent>* out,
                             std::vector<ClusterRun>* runs = nullptr);
// The extent map of the checked target (opened again by name, proven the same file).
Error getWindowsExtents(const CheckedTarget& target, std::vector<Extent>* out,
                        std::vector<ClusterRun>* runs = nullptr);

// A file's map by the rules of the system in force: the extents (and on
// Windows the same runs in clusters).
struct FileMap {
  std::vector<Extent> Extents;
  std::vector<ClusterRun> Runs;
};
// The extent map of the checked target: the Linux map or getWindowsExtents.
Error MapFile(const CheckedTarget& target, FileMap* out);
// The proof of place: everything `before` placed on the medium is still
// where `after` places the file (PhysicalKept on Linux, ClustersKept on
// Windows).
bool StayedInPlace(const FileMap& before, const FileMap& after);
// The device that holds the target ("/dev/sda1", "\\.\C:"; empty when none)
// and its allocation unit (block or cluster size; 0 when unknown).
std::string DeviceOf(const CheckedTarget& target);
std::uint64_t AllocationUnitOf(const CheckedTarget& target);

// Half-open intervals [first, second): whether every non-empty interval of
// `before` lies within the union of `after`.
using Interval = std::pair<std::uint64_t, std::uint64_t>;
bool IntervalsCovered(const std::vector<Interval>& before, std::vector<Interval> after);

}  // namespace ww
