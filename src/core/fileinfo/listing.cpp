// The text listing of an inspection.
#include <cstdint>
#include <string>

#include "core/base/text.h"
#include "core/fileinfo/fileinfo.h"

namespace ww {
std::string FormatInspect(const InspectResult& r) {
  std::string s;
  s += "Target: " + r.AbsPath + "\n";
  s += "Platform: " + r.Platform + "\n";
  s += "Size: " + std::to_string(r.Size) + " bytes\n";
  if (!r.VolumeOrDevice.empty()) s += "Volume/Device: " + r.VolumeOrDevice + "\n";
  if (r.ClusterSize != 0) s += "Cluster size: " + std::to_string(r.ClusterSize) + " bytes\n";
  // The count field is printed as held; the lines follow the list itself.
  s += "Extents: " + std::to_string(r.ExtentCount) + "\n";
  std::size_t n = 0;
  for (const Extent& x : r.Extents) {
    ++n;
    s += "  #" + std::to_string(n) + " logical=" + std::to_string(x.LogicalOffset) +
         " physical=" + std::to_string(x.PhysicalOffset) + " length=" + std::to_string(x.Length) +
         " flags=0x" + text::HexNumber(x.Flags) + " " + x.FlagText + "\n";
  }
  if (!r.Streams.empty()) {
    s += "Streams: " + std::to_string(r.Streams.size()) + "\n";
    for (const os::StreamInfo& st : r.Streams) {
      s += "  " + st.Name + " " + std::to_string(st.Size) + " bytes\n";
    }
  }
  for (const std::string& w : r.Warnings) s += "Warning: " + w + "\n";
  return s;
}

}  // namespace ww
