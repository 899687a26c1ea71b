// SPDX-License-Identifier: Apache-2.0
// File inspection: what can be learned about one target without changing it.
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/product.h"
#include "core/base/warnings.h"
#include "core/fileinfo/fileinfo.h"
#include "core/os/platform.h"
#include "core/safe/binding.h"
#include "core/safe/check.h"
#include "core/safe/names.h"
#include "core/safe/status.h"
#include "core/volume/medium.h"
#include "core/volume/volume.h"

namespace ww {

namespace {

// Past the checks nothing fails the inspection: a failed extent query
// becomes a warning, a failed cluster-size query leaves the size at 0.
std::vector<std::string> InspectWarnings(const CheckedTarget& target, const Error& extentErr,
                                         const std::vector<Extent>& extents,
                                         const Medium& medium) {
  // The order of the pushes is the order in which FormatInspect prints the warnings. The common
  // limits come first and are there for every target, so the list is not empty even when nothing
  // else applies.
  std::vector<std::string> warnings = WarningsForCommonLimits();
  if (!extentErr.ok()) warnings.push_back(ExtentInspectionWarning(extentErr.message()));
  for (std::string& w : TargetWarnings(target)) warnings.push_back(std::move(w));
  // InspectFile empties the list when the query fails, so sharing is not judged from a partial
  // map.
  if (HasSharedExtents(extents)) warnings.push_back(SharedExtentsWarning());
  // An empty text means that the medium gives no cause for a warning, and no blank entry is added.
  if (std::string w = MediumWarning(medium); !w.empty()) warnings.push_back(std::move(w));
  return warnings;
}

}  // namespace

// The record is built in a local and moved to *out at the end. When CheckTarget refuses the
// target, the caller gets the error and a record in its default state, not the values of an
// earlier call.
Error InspectFile(std::string_view path, bool allowSystem, InspectResult* out) {
  *out = InspectResult{};
  CheckedTarget target;
  if (Error e = CheckTarget(path, allowSystem, TargetUse::Inspect, &target); !e.ok()) return e;

  FileMap map;
  // The error is kept, not returned: it goes on to InspectWarnings, and the rest of the inspection
  // still runs.
  const Error extentErr = MapFile(target, &map);
  if (!extentErr.ok()) map.Extents.clear();
  Medium medium = DescribeMedium(target);

  InspectResult r;
  r.TargetPath = std::string(path);
  r.Size = target.Status.Size;
  r.Mode = ModeString(target.Status.Mode);
  r.Platform = PlatformName();
  // This has to come before the moves below, because it reads the extents, the medium and the
  // whole target, and each of these gives up contents to the record.
  r.Warnings = InspectWarnings(target, extentErr, map.Extents, medium);
  r.ClusterSize = AllocationUnitOf(target);
  r.VolumeOrDevice = DeviceOf(target);
  r.AbsPath = target.AbsPath;
  // The count is taken while the map still holds its extents; after the move on the next line it
  // could no longer be relied on.
  r.ExtentCount = static_cast<std::int64_t>(map.Extents.size());
  r.Extents = std::move(map.Extents);
  r.Streams = std::move(target.Streams);
  r.Medium = std::move(medium);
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
  AddTargetPaths(o, r.TargetPath, r.AbsPath);
  json::AddInt(o, "size", r.Size);
  json::AddText(o, "mode", r.Mode);
  json::AddText(o, "platform", r.Platform);
  json::AddText(o, "volume_or_device", r.VolumeOrDevice, /*omitEmpty=*/true);
  json::AddUint(o, "cluster_size", r.ClusterSize, /*omitEmpty=*/true);
  // The count comes from its own field and not from the length of the array, so whoever fills a
  // record by hand must keep the two equal.
  json::AddInt(o, "extent_count", r.ExtentCount);
  json::AddList(o, "extents", std::move(extents));
  json::AddList(o, "streams", StreamsJson(r.Streams));
  json::AddTextList(o, "warnings", ShownTexts(r.Warnings));
  o.emplace_back("medium", json::Value{MediumJson(r.Medium)});
  json::AddInt(o, "schema_version", kSchemaVersion);
  return json::Render(json::Value{std::move(o)});
}

}  // namespace ww
