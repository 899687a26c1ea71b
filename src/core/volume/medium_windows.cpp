// SPDX-License-Identifier: Apache-2.0
// The medium under a file on Windows: the volume that holds it, opened with
// no access (which needs no administrator), asked with
// IOCTL_STORAGE_QUERY_PROPERTY for the device's descriptor (model, serial
// number, firmware, bus, removable), its seek penalty (rotational) and its
// TRIM support. A property the device does not answer is left out.
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/volume/medium.h"
#include "core/volume/volume.h"

namespace ww {

Medium WindowsMedium(const CheckedTarget& target) {
  Medium m;
  m.FileSystem = target.FileSystem;
  // Where the file really is: a junction or a mapped drive letter may lead
  // to another volume than the one its path is spelled on.
  const std::string volume =
      windowsVolumePath(target.RealPath.empty() ? target.AbsPath : target.RealPath);
  if (volume.empty()) {
    m.Unknown = "the file is not on a local volume";
    return m;
  }
  os::Handle h = 0;
  if (Error e = os::Sys().OpenVolumeForQuery(volume, &h); !e.ok()) {
    m.Unknown = "the volume " + volume + " cannot be asked: " + e.message();
    return m;
  }
  os::UniqueHandle handle(h);
  std::vector<unsigned char> answer;
  StorageDescriptor desc;
  Error first = os::Sys().StorageProperty(h, os::kStorageDeviceProperty, &answer);
  const bool described = first.ok() && ParseStorageDeviceDescriptor(answer, &desc);
  std::optional<bool> seekPenalty, trim;
  if (os::Sys().StorageProperty(h, os::kStorageDeviceSeekPenaltyProperty, &answer).ok()) {
    seekPenalty = ParseDescriptorFlag(answer);
  }
  if (os::Sys().StorageProperty(h, os::kStorageDeviceTrimProperty, &answer).ok()) {
    trim = ParseDescriptorFlag(answer);
  }
  if (!described && !seekPenalty && !trim) {
    m.Unknown = "the volume " + volume + " answers no storage query" +
                (first.ok() ? std::string() : ": " + first.message());
    return m;
  }
  m.Device = volume;
  m.Model = desc.Model;
  m.Serial = desc.Serial;
  m.Firmware = desc.Firmware;
  m.Bus = desc.Bus;
  m.Removable = desc.Removable;
  // A device without a seek penalty has no heads to move: solid state.
  m.Rotational = seekPenalty;
  m.Trim = trim;
  return m;
}

}  // namespace ww
