// File inspection: what can be learned about one target without changing it.
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/safe/safe.h"
#include "core/fileinfo/fileinfo.h"
#include "core/report/report.h"
#include "core/volume/volume.h"

namespace ww {

Error InspectFile(std::string_view path, bool allowSystem, InspectResult* out) {
  *out = InspectResult{};
  std::string abs;
  FileStatus status;
  if (Error e = NormalizeTarget(path, &abs, &status); !e.ok()) return e;
  if (Error e = GuardTarget(abs, allowSystem); !e.ok()) return e;
  CheckedTarget target;
  if (Error e = BindTarget(abs, status, allowSystem, &target); !e.ok()) return e;
  const bool onLinux = LinuxForm();

  // Past the checks nothing fails the inspection: a failed extent query
  // becomes a warning, a failed cluster-size query leaves the size at 0.
  std::vector<Extent> extents;
  Error extentErr = onLinux ? getLinuxExtents(target, &extents) : getWindowsExtents(target, &extents);
  if (!extentErr.ok()) extents.clear();

  std::vector<std::string> warnings = WarningsForCommonLimits();
  if (!extentErr.ok()) warnings.push_back("extent inspection failed: " + extentErr.message());
  if (target.Identity.Links > 1) warnings.push_back(HardLinkWarning(target.Identity.Links));
  for (std::string& w : StorageWarnings(target)) warnings.push_back(std::move(w));
  if (onLinux && HasSharedExtents(extents)) warnings.push_back(SharedExtentsWarning());

  std::uint64_t clusterSize = 0;
  std::string device;
  if (onLinux) {
    // The file system's block size, and the block device that holds the file
    // (none for btrfs, tmpfs and the like).
    clusterSize = target.BlockSize;
    device = linuxDevicePath(target.Identity.VolumeSerial);
  } else {
    if (Error e = windowsClusterSize(abs, &clusterSize); !e.ok()) clusterSize = 0;
    device = windowsVolumePath(abs);
  }

  InspectResult r;
  r.TargetPath = std::string(path);
  r.Size = status.Size;
  r.Mode = ModeString(status.Mode);
  r.Platform = onLinux ? "linux" : "windows";
  r.VolumeOrDevice = std::move(device);
  r.AbsPath = std::move(abs);
  r.ClusterSize = clusterSize;
  r.ExtentCount = static_cast<std::int64_t>(extents.size());
  r.Extents = std::move(extents);
  r.Streams = std::move(target.Streams);
  r.Warnings = std::move(warnings);
  *out = std::move(r);
  return {};
}

std::string InspectJson(const InspectResult& r) {
  json::Array extents;
  extents.reserve(r.Extents.size());
  for (const Extent& x : r.Extents) {
    json::Object e;
    json::AddUint(e, "logical_offset", x.LogicalOffset);
    json::AddUint(e, "physical_offset", x.PhysicalOffset);
    json::AddUint(e, "length", x.Length);
    json::AddUint(e, "flags", x.Flags);
    json::AddText(e, "flag_text", x.FlagText);
    extents.push_back(json::Value{std::move(e)});
  }
  json::Object o;
  json::AddText(o, "target_path", ShownText(r.TargetPath));
  json::AddText(o, "target_path_hex", ExactNameHex(r.TargetPath), /*omitEmpty=*/true);
  json::AddText(o, "abs_path", ShownText(r.AbsPath));
  json::AddText(o, "abs_path_hex", ExactNameHex(r.AbsPath), /*omitEmpty=*/true);
  json::AddInt(o, "size", r.Size);
  json::AddText(o, "mode", r.Mode);
  json::AddText(o, "platform", r.Platform);
  json::AddText(o, "volume_or_device", r.VolumeOrDevice, /*omitEmpty=*/true);
  json::AddUint(o, "cluster_size", r.ClusterSize, /*omitEmpty=*/true);
  json::AddInt(o, "extent_count", r.ExtentCount);
  json::AddList(o, "extents", std::move(extents));
  json::AddList(o, "streams", StreamsJson(r.Streams));
  json::AddTextList(o, "warnings", ShownTexts(r.Warnings));
  return json::Render(json::Value{std::move(o)});
}

}  // namespace ww
