// SPDX-License-Identifier: Apache-2.0
// The volume rules of Windows: the extent map from one
// FSCTL_GET_RETRIEVAL_POINTERS request, parsed into byte runs, and the proof
// from two maps that an overwrite stayed in place.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/safe/binding.h"
#include "core/volume/medium.h"
#include "core/volume/rules.h"
#include "core/volume/volume.h"

namespace ww {
namespace {

// The response is little-endian. Assembling the numbers byte by byte keeps the
// reads free of alignment trouble and independent of the host's byte order.
std::uint32_t ReadU32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::int64_t ReadI64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  std::int64_t s;
  std::memcpy(&s, &v, sizeof s);
  return s;
}

Error Map(const CheckedTarget& target, FileMap* out) {
  return getWindowsExtents(target, &out->Extents, &out->Runs);
}

bool Kept(const FileMap& before, const FileMap& after) {
  return ClustersKept(before.Runs, after.Runs);
}

std::string Device(const CheckedTarget& target) { return windowsVolumePath(target.AbsPath); }

// A failed query leaves the size unknown (0).
std::uint64_t AllocationUnit(const CheckedTarget& target) {
  std::uint64_t size = 0;
  if (Error e = windowsClusterSize(target.AbsPath, &size); !e.ok()) size = 0;
  return size;
}

}  // namespace

Error parseRetrievalPointers(const unsigned char* buf, std::uint32_t returned,
                             std::string_view path, std::vector<Extent>* out,
                             std::vector<ClusterRun>* runs) {
  out->clear();
  if (runs) runs->clear();
  std::vector<ClusterRun> clusterRuns;
  if (returned < 16) return Error::Msg("short retrieval pointer response");
  const std::uint32_t runCount = ReadU32(buf);
  std::int64_t vcn = ReadI64(buf + 8);
  std::size_t pos = 16;
  std::vector<Extent> extents;
  for (std::uint32_t k = 0; k < runCount; ++k) {
    // A count larger than the bytes returned: keep the complete runs present.
    if (pos + 16 > returned) break;
    const std::int64_t nextVcn = ReadI64(buf + pos);
    const std::int64_t lcn = ReadI64(buf + pos + 8);
    if (lcn < 0) {
      return Error::Msg("sparse or unallocated extent at VCN " + std::to_string(vcn));
    }
    // Asked per run, as the volume could in principle answer differently; a
    // failed query leaves the run's numbers at 0 instead of failing the map.
    std::uint64_t cluster = 0;
    if (Error e = windowsClusterSize(path, &cluster); !e.ok()) cluster = 0;
    // Signed difference with two's-complement wrap-around, without the
    // undefined behaviour of overflowing signed arithmetic.
    const std::uint64_t diffBits = static_cast<std::uint64_t>(nextVcn) - static_cast<std::uint64_t>(vcn);
    std::int64_t diff;
    std::memcpy(&diff, &diffBits, sizeof diff);
    if (diff < 0) return Error::Msg("invalid retrieval pointer ordering");
    Extent x;
    x.LogicalOffset = static_cast<std::uint64_t>(vcn) * cluster;
    x.PhysicalOffset = static_cast<std::uint64_t>(lcn) * cluster;
    x.Length = diffBits * cluster;
    x.Flags = 0;
    x.FlagText = "OK";
    extents.push_back(std::move(x));
    clusterRuns.push_back({vcn, nextVcn, lcn});
    vcn = nextVcn;
    pos += 16;
  }
  *out = std::move(extents);
  if (runs) *runs = std::move(clusterRuns);
  return {};
}

bool ClustersKept(const std::vector<ClusterRun>& before, const std::vector<ClusterRun>& after) {
  // LCN intervals of the file before and afterwards.
  auto lcns = [](const std::vector<ClusterRun>& runs) {
    std::vector<Interval> out;
    for (const ClusterRun& r : runs) {
      const auto from = static_cast<std::uint64_t>(r.Lcn);
      out.emplace_back(from, from + static_cast<std::uint64_t>(r.NextVcn - r.Vcn));
    }
    return out;
  };
  return IntervalsCovered(lcns(before), lcns(after));
}

Error getWindowsExtents(const CheckedTarget& target, std::vector<Extent>* out,
                        std::vector<ClusterRun>* runs) {
  out->clear();
  if (runs) runs->clear();
  std::wstring wide;
  if (Error e = text::ToSystemPath(target.AbsPath, &wide); !e.ok()) return e;
  os::UniqueHandle file;
  if (Error e = OpenChecked(target, TargetAccess::Extents, "", &file); !e.ok()) return e;
  // One request into one buffer: a file with more runs than it holds fails
  // with the system's ERROR_MORE_DATA rather than being mapped in part.
  std::vector<unsigned char> buf(kRetrievalBufferSize);
  std::uint32_t returned = 0;
  if (Error e = os::Sys().RetrievalPointers(file.get(), buf.data(), kRetrievalBufferSize, &returned);
      !e.ok()) {
    return e;
  }
  // Never trust a count beyond the buffer that was handed out.
  if (returned > kRetrievalBufferSize) returned = kRetrievalBufferSize;
  return parseRetrievalPointers(buf.data(), returned, target.AbsPath, out, runs);
}

const VolumeRules kWindowsVolumeRules = {
    .Map = &Map,
    .Kept = &Kept,
    .Describe = &WindowsMedium,
    .Device = &Device,
    .AllocationUnit = &AllocationUnit,
};

}  // namespace ww
