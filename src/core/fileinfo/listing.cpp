// SPDX-License-Identifier: Apache-2.0
// The text listing of an inspection. Names, paths and what devices call
// themselves are shown as every text meant for a person shows them.
#include <cstdint>
#include <string>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/fileinfo/fileinfo.h"

namespace ww {
namespace {

// Turns an inspection record into lines of text. FormatInspect writes the target, its extents and
// streams, then the block from MediumListing, and ends with the warnings; MediumListing also works
// alone on a medium. Both only read what they are given. Most details that are empty, zero or
// unset get no line, but the medium's first line and the extent count are printed regardless.
const char* YesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

std::string MediumListing(const Medium& m) {
  std::string s =
      "Medium: " + (m.Device.empty() ? std::string("unknown") : os::Shown(m.Device)) + "\n";
  for (const std::string& v : m.Via) s += "  via: " + v + "\n";
  if (!m.Unknown.empty()) s += "  unknown: " + m.Unknown + "\n";
  if (!m.Model.empty()) s += "  model: " + os::Shown(m.Model) + "\n";
  if (!m.Serial.empty()) s += "  serial: " + os::Shown(m.Serial) + "\n";
  if (!m.Firmware.empty()) s += "  firmware: " + os::Shown(m.Firmware) + "\n";
  if (!m.Bus.empty()) s += "  bus: " + os::Shown(m.Bus) + "\n";
  // Three states are kept apart here and in the two lines below: unset prints nothing, while a
  // known false prints "solid state" or "no". The std::string around the label is needed, since +
  // cannot join two plain character pointers.
  if (m.Rotational) s += std::string("  kind: ") + (*m.Rotational ? "rotational" : "solid state") + "\n";
  if (m.Trim) s += std::string("  trim: ") + YesNo(*m.Trim) + "\n";
  if (m.Removable) s += std::string("  removable: ") + YesNo(*m.Removable) + "\n";
  if (!m.FileSystem.empty()) s += "  file system: " + os::Shown(m.FileSystem) + "\n";
  return s;
}

std::string FormatInspect(const InspectResult& r) {
  std::string s;
  s += "Target: " + os::Shown(r.AbsPath) + "\n";
  s += "Platform: " + r.Platform + "\n";
  s += "Size: " + std::to_string(r.Size) + " bytes\n";
  if (!r.VolumeOrDevice.empty()) s += "Volume/Device: " + os::Shown(r.VolumeOrDevice) + "\n";
  if (r.ClusterSize != 0) s += "Cluster size: " + std::to_string(r.ClusterSize) + " bytes\n";
  // The count field is printed as held; the lines follow the list itself.
  s += "Extents: " + std::to_string(r.ExtentCount) + "\n";
  // Extents are numbered from 1. Offsets and lengths are printed in decimal and flags in
  // hexadecimal, so a Flags value of 2049 shows as flags=0x801.
  std::size_t n = 0;
  for (const Extent& x : r.Extents) {
    ++n;
    s += "  #" + std::to_string(n) + " logical=" + std::to_string(x.LogicalOffset) +
         " physical=" + std::to_string(x.PhysicalOffset) + " length=" + std::to_string(x.Length) +
         " flags=0x" + text::HexNumber(x.Flags) + " " + x.FlagText + "\n";
  }
  // Unlike the extents, streams get no heading when there are none.
  if (!r.Streams.empty()) {
    s += "Streams: " + std::to_string(r.Streams.size()) + "\n";
    for (const os::StreamInfo& st : r.Streams) {
      s += "  " + os::Shown(st.Name) + " " + std::to_string(st.Size) + " bytes\n";
    }
  }
  s += MediumListing(r.Medium);
  for (const std::string& w : r.Warnings) s += "Warning: " + w + "\n";
  return s;
}

}  // namespace ww
