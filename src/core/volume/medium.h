// SPDX-License-Identifier: Apache-2.0
// The medium under a file's file system: what the system can tell about the
// device that holds the data (its path, model, serial number, firmware, bus,
// whether it is rotational, supports TRIM and is removable), found through
// the layers between (partitions, device-mapper and md devices, loop
// devices). What cannot be learned is left out; nothing is guessed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/safe/binding.h"

namespace ww {

struct Medium {
  // The device the fields below describe: "/dev/sda", "\\.\C:"; empty when
  // the medium is not known.
  std::string Device;
  // The layers from the file system's device to that one, in order, in words
  // ("partition /dev/sda2 of /dev/sda").
  std::vector<std::string> Via;
  // Why the medium is not known, when it is not.
  std::string Unknown;
  std::string Model;
  std::string Serial;
  std::string Firmware;
  std::string Bus;
  std::optional<bool> Rotational;
  std::optional<bool> Trim;
  std::optional<bool> Removable;
  // The file system that holds the file ("ext4", "NTFS").
  std::string FileSystem;
};

// The medium of a checked target, by the rules of the system in force.
Medium DescribeMedium(const CheckedTarget& target);
Medium LinuxMedium(const CheckedTarget& target);
Medium WindowsMedium(const CheckedTarget& target);

// Known to be solid state: a device that says it is not rotational.
bool SolidState(const Medium& m);
// The warning for a report or inspection on a solid-state device; empty for
// any other medium.
std::string MediumWarning(const Medium& m);

// The medium as JSON: known fields only; booleans present when known.
json::Object MediumJson(const Medium& m);

// --- Plain parsing, tested by table.

// The mount source ("/dev/sda2") of the mount whose major:minor in
// /proc/self/mountinfo is `major`:`minor`, octal escapes (\040) decoded;
// empty when no line has it. `fsType`, when given, receives its file system
// type ("btrfs", "fuse.sshfs").
std::string MountSourceOf(std::string_view mountinfo, std::uint64_t major, std::uint64_t minor,
                          std::string* fsType = nullptr);
// "8:1\n" as a device number's parts; false for anything else.
bool ParseMajorMinor(std::string_view text, std::uint64_t* major, std::uint64_t* minor);
// A sysfs flag ("0\n", "1\n"): true, false or nothing.
std::optional<bool> ParseSysFlag(std::string_view text);
// A sysfs decimal count; nothing when it is no number.
std::optional<std::uint64_t> ParseSysNumber(std::string_view text);
// The "E:KEY=VALUE" properties of a udev database entry (/run/udev/data/bM:N).
std::map<std::string, std::string> ParseUdevProperties(std::string_view text);
// A udev "_ENC" value with its \xHH escapes decoded ("Samsung\x20SSD" is
// "Samsung SSD"); a broken escape stays as it is.
std::string DecodeUdevValue(std::string_view text);
// A text as sysfs and device descriptors pad it: blanks, tabs and line ends
// at either end removed.
std::string TrimField(std::string_view text);

// Windows: what STORAGE_DEVICE_DESCRIPTOR, DEVICE_SEEK_PENALTY_DESCRIPTOR and
// DEVICE_TRIM_DESCRIPTOR answers hold. Offsets and strings outside the answer
// are ignored.
struct StorageDescriptor {
  std::string Model;     // vendor and product, as the device reports them
  std::string Serial;
  std::string Firmware;  // the product revision
  std::string Bus;       // "sata", "nvme", "usb", ...; empty when unknown
  std::optional<bool> Removable;
};
bool ParseStorageDeviceDescriptor(const std::vector<unsigned char>& bytes, StorageDescriptor* out);
// The BOOLEAN after the version and size of a seek-penalty or TRIM answer.
std::optional<bool> ParseDescriptorFlag(const std::vector<unsigned char>& bytes);
// The name of a STORAGE_BUS_TYPE; empty for unknown values.
std::string StorageBusName(std::uint32_t busType);

}  // namespace ww
