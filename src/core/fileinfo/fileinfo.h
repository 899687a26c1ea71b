// SPDX-License-Identifier: Apache-2.0
// File inspection: what can be learned about one target without changing it,
// as a record, its JSON text and its listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/volume/medium.h"
#include "core/volume/volume.h"

namespace ww {

struct InspectResult {
  std::string TargetPath;
  std::string AbsPath;
  std::int64_t Size = 0;
  std::string Mode;
  std::string Platform;
  std::string VolumeOrDevice;
  std::uint64_t ClusterSize = 0;
  std::int64_t ExtentCount = 0;
  std::vector<Extent> Extents;
  std::vector<os::StreamInfo> Streams;
  std::vector<std::string> Warnings;
  ww::Medium Medium;
};

Error InspectFile(std::string_view path, bool allowSystem, InspectResult* out);
// The JSON text of an inspection (two-space indent, no trailing newline).
std::string InspectJson(const InspectResult& r);
// The text listing of an inspection.
std::string FormatInspect(const InspectResult& r);
// The medium's lines of the listing: "Medium: DEVICE" (or "unknown"), then
// one indented line for each layer and each known field.
std::string MediumListing(const Medium& m);

}  // namespace ww
