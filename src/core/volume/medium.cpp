// SPDX-License-Identifier: Apache-2.0
// The medium under a file: the warning, and the plain parsing both systems'
// rules share.
#include "core/volume/medium.h"

#include <cstring>

#include "core/base/json.h"
#include "core/base/warnings.h"
#include "core/os/os.h"
#include "core/safe/mounts.h"

namespace ww {

// An unknown rotation counts as not solid state: the answer is true only when the device is named
// and Rotational holds an explicit false. MediumWarning therefore stays empty whenever the medium
// could not be determined.
bool SolidState(const Medium& m) {
  return !m.Device.empty() && m.Rotational.has_value() && !*m.Rotational;
}

std::string MediumWarning(const Medium& m) {
  if (!SolidState(m)) return {};
  return SolidStateWarning(os::Shown(m.Device));
}

// An optional that holds no value leaves its key out, so a reader can tell "not known" from a
// false that was really found.
json::Object MediumJson(const ww::Medium& m) {
  json::Object o;
  json::AddText(o, "device", m.Device, /*omitEmpty=*/true);
  json::AddTextList(o, "via", m.Via);
  json::AddText(o, "unknown", m.Unknown, /*omitEmpty=*/true);
  json::AddText(o, "model", m.Model, /*omitEmpty=*/true);
  json::AddText(o, "serial", m.Serial, /*omitEmpty=*/true);
  json::AddText(o, "firmware", m.Firmware, /*omitEmpty=*/true);
  json::AddText(o, "bus", m.Bus, /*omitEmpty=*/true);
  if (m.Rotational) json::AddBool(o, "rotational", *m.Rotational);
  if (m.Trim) json::AddBool(o, "trim", *m.Trim);
  if (m.Removable) json::AddBool(o, "removable", *m.Removable);
  json::AddText(o, "file_system", m.FileSystem, /*omitEmpty=*/true);
  return o;
}


std::string TrimField(std::string_view text) {
  const char* const kBlank = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlank);
  return std::string(text.substr(first, last - first + 1));
}

namespace {

bool ParseDecimal(std::string_view s, std::uint64_t* out) {
  // The largest 64-bit value has 20 digits, so longer text is refused even when the excess is
  // leading zeros. `*out` is written only on success.
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161, a next digit of 5 still fits and gives exactly UINT64_MAX, while 6 is
    // refused.
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  *out = n;
  return true;
}

// The fields of one mountinfo line, split at blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t sp = line.find(' ', at);
    const std::size_t end = sp == std::string_view::npos ? line.size() : sp;
    // Blanks in a row yield no empty fields. The views point into `line`, so its text must outlive
    // them.
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string Ascii(const std::vector<unsigned char>& bytes, std::uint32_t offset) {
  // Offset 0 stands for an absent string, and one past the data is treated alike. The copy ends at
  // a NUL or at the end of the bytes, so a missing terminator is harmless.
  if (offset == 0 || offset >= bytes.size()) return {};
  std::string s;
  for (std::size_t i = offset; i < bytes.size() && bytes[i] != 0; ++i) {
    s += static_cast<char>(bytes[i]);
  }
  return TrimField(s);
}

// Little-endian, with no bounds check: the caller must make sure that `at + 3` is inside the
// vector.
std::uint32_t Dword(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// The first line whose device number matches and that has a separator decides. Without one, the
// result and `*fsType` are both empty.
std::string MountSourceOf(std::string_view mountinfo, std::uint64_t major, std::uint64_t minor,
                          std::string* fsType) {
  if (fsType != nullptr) fsType->clear();
  std::size_t at = 0;
  while (at < mountinfo.size()) {
    std::size_t nl = mountinfo.find('\n', at);
    if (nl == std::string_view::npos) nl = mountinfo.size();
    const std::vector<std::string_view> f = Fields(mountinfo.substr(at, nl - at));
    at = nl + 1;
    // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - FSTYPE SOURCE SUPER
    std::uint64_t ma = 0, mi = 0;
    if (f.size() < 3 || !ParseMajorMinor(f[2], &ma, &mi) || ma != major || mi != minor) continue;
    // The number of optional fields varies, so the "-" is searched for from index 6 on. In "29 1
    // 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" it is at index 7, the type at 8 and the source at
    // 9. The bound keeps both reads inside the line.
    for (std::size_t i = 6; i + 2 < f.size(); ++i) {
      if (f[i] != "-") continue;
      // Decoded only after the split, so a blank that decoding produces stays inside its field.
      if (fsType != nullptr) *fsType = DecodeMountField(f[i + 1]);
      return DecodeMountField(f[i + 2]);
    }
  }
  return {};
}

bool ParseMajorMinor(std::string_view text, std::uint64_t* major, std::uint64_t* minor) {
  const std::string t = TrimField(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string::npos) return false;
  // On failure `*major` may already be set, as for "8:x", so callers must go by the return value.
  return ParseDecimal(std::string_view(t).substr(0, colon), major) &&
         ParseDecimal(std::string_view(t).substr(colon + 1), minor);
}

// Anything but "0" or "1" is unknown rather than false.
std::optional<bool> ParseSysFlag(std::string_view text) {
  const std::string t = TrimField(text);
  if (t == "0") return false;
  if (t == "1") return true;
  return std::nullopt;
}

std::optional<std::uint64_t> ParseSysNumber(std::string_view text) {
  std::uint64_t n = 0;
  if (!ParseDecimal(TrimField(text), &n)) return std::nullopt;
  return n;
}

std::map<std::string, std::string> ParseUdevProperties(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.size() < 3 || line[0] != 'E' || line[1] != ':') continue;
    // Split at the first "=", so "E:A=b=c" gives key A and value "b=c". An empty key is skipped,
    // and a repeated key keeps its last value.
    const std::size_t eq = line.find('=', 2);
    if (eq == std::string_view::npos || eq == 2) continue;
    out[std::string(line.substr(2, eq - 2))] = std::string(line.substr(eq + 1));
  }
  return out;
}

std::string DecodeUdevValue(std::string_view text) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands. Decoded characters are not scanned
    // again: "\x5cx20" becomes the text "\x20", not a blank.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
        hex(text[i + 3]) >= 0) {
      out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
      i += 3;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string StorageBusName(std::uint32_t busType) {
  // Indexed by the bus type number, so the order must not change: 17 is "nvme". Type 0 and numbers
  // past the end give an empty name.
  static const char* const kNames[] = {
      "",     "scsi", "atapi", "ata",   "1394",    "ssa",                 "fibre",  "usb",
      "raid", "iscsi", "sas",  "sata",  "sd",      "mmc",                 "virtual",
      "file-backed virtual",   "spaces", "nvme",  "scm",                 "ufs",
  };
  if (busType >= sizeof kNames / sizeof kNames[0]) return {};
  return kNames[busType];
}

bool ParseStorageDeviceDescriptor(const std::vector<unsigned char>& bytes, StorageDescriptor* out) {
  *out = StorageDescriptor{};
  // Version, Size, DeviceType, DeviceTypeModifier, RemovableMedia,
  // CommandQueueing, then the four string offsets and BusType.
  if (bytes.size() < 32) return false;
  // The length check above covers the fixed fields up to byte 31. A string offset outside the data
  // only empties its own field.
  const std::string vendor = Ascii(bytes, Dword(bytes, 12));
  const std::string product = Ascii(bytes, Dword(bytes, 16));
  out->Model = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
  out->Firmware = Ascii(bytes, Dword(bytes, 20));
  out->Serial = Ascii(bytes, Dword(bytes, 24));
  out->Bus = StorageBusName(Dword(bytes, 28));
  out->Removable = bytes[10] != 0;
  return true;
}

std::optional<bool> ParseDescriptorFlag(const std::vector<unsigned char>& bytes) {
  // The flag follows two 32-bit fields, at byte 8. A shorter answer is unknown, not false.
  if (bytes.size() < 9) return std::nullopt;
  return bytes[8] != 0;
}

}  // namespace ww
