// SPDX-License-Identifier: Apache-2.0
// The real wipewright.exe against what only a real Windows has: extent maps
// with real runs, junctions, symbolic links, read-only files that refuse a
// writer, named data streams, NTFS compression and sparse files. Each test
// says why it cannot be real under Wine and is reported as skipped there, and
// skips with its reason on a Windows whose tests' folder cannot hold the
// feature (a volume that is not NTFS, say).
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/os/os.h"
#include "support/cli_output.h"
#include "support/real_windows.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"
#include "support/expected_output.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace ww::testing {
namespace {

using Lines = std::vector<std::string>;

std::wstring W(const std::string& s) { return text::Widen(s); }

Lines SplitLines(const std::string& s) {
  Lines out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

bool SameText(const std::string& a, const std::string& b) {
  const std::wstring wa = W(a), wb = W(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::uint64_t ClusterSizeOf(const std::string& abs) {
  const std::wstring root = W(abs.substr(0, 2)) + L"\\";
  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  EXPECT_TRUE(GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &freeClusters, &total));
  return static_cast<std::uint64_t>(spc) * bps;
}

// A directory junction at `link` (made here as a new folder) leading to
// `target`, as mklink /J makes one: a mount-point reparse point whose
// substitute name is the NT form of the target. Returns the system's error
// code, 0 on success.
DWORD MakeJunction(const std::string& link, const std::string& target) {
  const std::wstring wlink = W(link);
  if (!CreateDirectoryW(wlink.c_str(), nullptr)) return GetLastError();
  HANDLE h = CreateFileW(wlink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  const std::wstring print = W(target);
  const std::wstring substitute = L"\\??\\" + print;
  // REPARSE_DATA_BUFFER in its mount-point form, laid out by hand (the type is
  // the driver kit's): tag, data length, reserved; then the offsets and byte
  // lengths of the two names, and the names themselves, each NUL-terminated.
  const auto subBytes = static_cast<std::uint16_t>(substitute.size() * sizeof(wchar_t));
  const auto printBytes = static_cast<std::uint16_t>(print.size() * sizeof(wchar_t));
  const auto dataBytes = static_cast<std::uint16_t>(8 + subBytes + 2 + printBytes + 2);
  std::vector<unsigned char> buf(8 + dataBytes, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&buf[at], &v, 2); };
  const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buf[0], &tag, 4);
  put16(4, dataBytes);
  put16(8, 0);
  put16(10, subBytes);
  put16(12, static_cast<std::uint16_t>(subBytes + 2));
  put16(14, printBytes);
  std::memcpy(&buf[16], substitute.data(), subBytes);
  std::memcpy(&buf[16 + subBytes + 2], print.data(), printBytes);
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()),
                            nullptr, 0, &got, nullptr);
  DWORD err = ok ? 0 : GetLastError();
  CloseHandle(h);
  return err;
}

struct JsonExtent {
  std::uint64_t Logical = 0, Physical = 0, Length = 0, Flags = 0;
  std::string FlagText;
};

// The value of `"key": value` (a trailing comma dropped) when `line` is that
// member at `indent`; false otherwise.
bool Member(const std::string& line, const std::string& indent, const std::string& key,
            std::string* value) {
  const std::string head = indent + "\"" + key + "\": ";
  if (line.rfind(head, 0) != 0) return false;
  *value = line.substr(head.size());
  if (!value->empty() && value->back() == ',') value->pop_back();
  return true;
}

// The "extents" list of an inspection's JSON, read in the program's fixed
// layout; a line out of place fails the test.
std::vector<JsonExtent> ParseExtents(const Lines& lines) {
  std::vector<JsonExtent> out;
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != "  \"extents\": [") ++i;
  if (i == lines.size()) {
    ADD_FAILURE() << "no \"extents\" member";
    return out;
  }
  ++i;
  const char* keys[] = {"logical_offset", "physical_offset", "length", "flags", "flag_text"};
  while (i < lines.size() && lines[i] == "    {") {
    ++i;
    JsonExtent e;
    std::string v[5];
    for (int k = 0; k < 5; ++k, ++i) {
      if (i >= lines.size() || !Member(lines[i], "      ", keys[k], &v[k])) {
        ADD_FAILURE() << "expected \"" << keys[k] << "\" at line " << i;
        return out;
      }
    }
    e.Logical = std::stoull(v[0]);
    e.Physical = std::stoull(v[1]);
    e.Length = std::stoull(v[2]);
    e.Flags = std::stoull(v[3]);
    e.FlagText = v[4];
    out.push_back(e);
    if (i >= lines.size() || (lines[i] != "    }," && lines[i] != "    }")) {
      ADD_FAILURE() << "extent not closed at line " << i;
      return out;
    }
    ++i;
  }
  EXPECT_TRUE(i < lines.size() && lines[i] == "  ],") << "extents list not closed at line " << i;
  return out;
}

// The listing of an inspection up to and with its extent lines.
std::string ListingHead(const std::string& abs, std::uint64_t size, std::uint64_t cluster,
                        const std::vector<JsonExtent>& extents) {
  std::string s = "Target: " + abs + "\nPlatform: windows\nSize: " + std::to_string(size) +
                  " bytes\nVolume/Device: \\\\.\\" + abs.substr(0, 2) +
                  "\nCluster size: " + std::to_string(cluster) +
                  " bytes\nExtents: " + std::to_string(extents.size()) + "\n";
  for (std::size_t k = 0; k < extents.size(); ++k) {
    s += "  #" + std::to_string(k + 1) + " logical=" + std::to_string(extents[k].Logical) +
         " physical=" + std::to_string(extents[k].Physical) +
         " length=" + std::to_string(extents[k].Length) + " flags=0x0 OK\n";
  }
  return s;
}

std::string TopMember(const Lines& lines, const std::string& key) {
  std::string v;
  for (const auto& line : lines) {
    if (Member(line, "  ", key, &v)) return v;
  }
  return "<missing>";
}

const char kCompressedWarning[] =
    "The file is NTFS-compressed: new data goes to new clusters, and the old clusters, freed, "
    "still hold the data until something else overwrites them.";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Bytes that are never zero, so an overwrite with zeros shows in every one.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>(1 + (i * 131 + i / 4093 + seed) % 255);
  }
  return s;
}

// Empty when the volume that holds `folder` is NTFS with `flag` among its
// features (FILE_NAMED_STREAMS, FILE_SUPPORTS_SPARSE_FILES,
// FILE_FILE_COMPRESSION); otherwise why a test of `feature` cannot run there.
std::string WhyNoNtfs(const std::string& folder, DWORD flag, const std::string& feature) {
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(W(folder).c_str(), root, MAX_PATH + 1)) {
    return "cannot find the volume of " + folder + ", error " + std::to_string(GetLastError());
  }
  wchar_t fs[MAX_PATH + 1];
  DWORD flags = 0;
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, fs, MAX_PATH + 1)) {
    return "cannot ask the volume of " + folder + " what it is, error " +
           std::to_string(GetLastError());
  }
  const std::string name = text::Narrow(fs);
  if (name != "NTFS") return "the tests' folder " + folder + " is on " + name + ", not NTFS";
  if (!(flags & flag)) return "the NTFS volume of " + folder + " has no " + feature;
  return {};
}

// A whole file (or stream) by path.
std::string ReadWhole(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << path << ", error " << GetLastError();
    return {};
  }
  std::string out;
  std::vector<char> buf(1 << 16);
  DWORD got = 0;
  while (ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got > 0) {
    out.append(buf.data(), got);
  }
  CloseHandle(h);
  return out;
}

using StreamList = std::vector<std::pair<std::string, std::uint64_t>>;

// The named data streams of `path` as FindFirstStreamW lists them (another
// road than the program's FileStreamInfo), in the system's order.
StreamList NamedStreams(const std::string& path) {
  StreamList out;
  WIN32_FIND_STREAM_DATA d;
  HANDLE h = FindFirstStreamW(W(path).c_str(), FindStreamInfoStandard, &d, 0);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot list the streams of " << path << ", error " << GetLastError();
    return out;
  }
  do {
    const std::string name = text::Narrow(d.cStreamName);
    if (name != "::$DATA") out.push_back({name, static_cast<std::uint64_t>(d.StreamSize.QuadPart)});
  } while (FindNextStreamW(h, &d));
  FindClose(h);
  return out;
}

// The "streams" member of an inspection or report, as the program lays it out.
std::string StreamsJson(const StreamList& streams) {
  std::string s = "  \"streams\": [\n";
  for (std::size_t k = 0; k < streams.size(); ++k) {
    s += "    {\n      \"name\": \"" + streams[k].first + "\",\n      \"size\": " +
         std::to_string(streams[k].second) + "\n    }" + (k + 1 < streams.size() ? ",\n" : "\n");
  }
  return s + "  ],\n";
}

// What the volume that holds a path tells of its device, asked here through
// the SDK's own structures (not the program's parser): the "medium" member
// the program must write, its lines in the listing, and the warning for a
// solid-state device (empty for any other).
struct RunnerMedium {
  std::string Json;
  std::string Listing;
  std::string Warning;
};

std::string Quoted(const std::string& s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

std::string Trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// STORAGE_BUS_TYPE by value; the names the report uses.
std::string BusName(DWORD bus) {
  switch (bus) {
    case 1: return "scsi";
    case 2: return "atapi";
    case 3: return "ata";
    case 4: return "1394";
    case 5: return "ssa";
    case 6: return "fibre";
    case 7: return "usb";
    case 8: return "raid";
    case 9: return "iscsi";
    case 10: return "sas";
    case 11: return "sata";
    case 12: return "sd";
    case 13: return "mmc";
    case 14: return "virtual";
    case 15: return "file-backed virtual";
    case 16: return "spaces";
    case 17: return "nvme";
    case 18: return "scm";
    case 19: return "ufs";
    default: return {};
  }
}

RunnerMedium MediumOf(const std::string& path) {
  RunnerMedium m;
  wchar_t root[MAX_PATH + 1];
  EXPECT_TRUE(GetVolumePathNameW(W(path).c_str(), root, MAX_PATH + 1)) << path;
  std::wstring volume = L"\\\\.\\" + std::wstring(root).substr(0, 2);
  const std::string device = text::Narrow(volume);
  wchar_t fs[MAX_PATH + 1] = L"";
  GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1);
  HANDLE h = CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << device << ", error " << GetLastError();
  auto query = [h](DWORD property, std::vector<unsigned char>* out) -> DWORD {
    STORAGE_PROPERTY_QUERY q;
    std::memset(&q, 0, sizeof q);
    q.PropertyId = static_cast<STORAGE_PROPERTY_ID>(property);
    q.QueryType = PropertyStandardQuery;
    out->assign(64 * 1024, 0);
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, out->data(),
                         static_cast<DWORD>(out->size()), &got, nullptr)) {
      return GetLastError();
    }
    out->resize(got);
    return 0;
  };
  std::vector<std::pair<std::string, std::string>> members;  // key, JSON value
  std::string lines;
  std::vector<unsigned char> b;
  const DWORD described = query(StorageDeviceProperty, &b);
  std::string model, serial, firmware, bus;
  bool removable = false;
  if (described == 0) {
    const auto* d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(b.data());
    auto at = [&b](DWORD offset) {
      return offset == 0 || offset >= b.size()
                 ? std::string()
                 : Trimmed(reinterpret_cast<const char*>(b.data()) + offset);
    };
    const std::string vendor = at(d->VendorIdOffset), product = at(d->ProductIdOffset);
    model = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
    firmware = at(d->ProductRevisionOffset);
    serial = at(d->SerialNumberOffset);
    bus = BusName(d->BusType);
    removable = d->RemovableMedia != 0;
  }
  int seekPenalty = -1, trim = -1;
  if (query(StorageDeviceSeekPenaltyProperty, &b) == 0 && b.size() >= sizeof(DEVICE_SEEK_PENALTY_DESCRIPTOR)) {
    seekPenalty = reinterpret_cast<const DEVICE_SEEK_PENALTY_DESCRIPTOR*>(b.data())->IncursSeekPenalty ? 1 : 0;
  }
  if (query(StorageDeviceTrimProperty, &b) == 0 && b.size() >= sizeof(DEVICE_TRIM_DESCRIPTOR)) {
    trim = reinterpret_cast<const DEVICE_TRIM_DESCRIPTOR*>(b.data())->TrimEnabled ? 1 : 0;
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  const std::string fileSystem = text::Narrow(fs);
  if (described != 0 && seekPenalty < 0 && trim < 0) {
    const std::string why =
        "the volume " + device + " answers no storage query: " + os::SystemMessage(described);
    members = {{"unknown", Quoted(why)}};
    lines = "Medium: unknown\n  unknown: " + why + "\n";
  } else {
    lines = "Medium: " + device + "\n";
    members.push_back({"device", Quoted(device)});
    const std::pair<const char*, const std::string*> texts[] = {
        {"model", &model}, {"serial", &serial}, {"firmware", &firmware}, {"bus", &bus}};
    for (const auto& [key, value] : texts) {
      if (value->empty()) continue;
      members.push_back({key, Quoted(*value)});
      lines += std::string("  ") + key + ": " + *value + "\n";
    }
    if (seekPenalty >= 0) {
      members.push_back({"rotational", seekPenalty ? "true" : "false"});
      lines += std::string("  kind: ") + (seekPenalty ? "rotational" : "solid state") + "\n";
    }
    if (trim >= 0) {
      members.push_back({"trim", trim ? "true" : "false"});
      lines += std::string("  trim: ") + (trim ? "yes" : "no") + "\n";
    }
    if (described == 0) {
      members.push_back({"removable", removable ? "true" : "false"});
      lines += std::string("  removable: ") + (removable ? "yes" : "no") + "\n";
    }
    if (seekPenalty == 0) {
      m.Warning = "The file lies on " + device +
                  ", a solid-state device: its controller writes new data to other cells than the "
                  "ones it replaces, so overwrites of a file on it may land on other cells, and the "
                  "old cells may keep the data until the device erases them.";
    }
  }
  if (!fileSystem.empty()) {
    members.push_back({"file_system", Quoted(fileSystem)});
    lines += "  file system: " + fileSystem + "\n";
  }
  m.Json = "  \"medium\": {\n";
  for (std::size_t k = 0; k < members.size(); ++k) {
    m.Json += "    \"" + members[k].first + "\": " + members[k].second +
              (k + 1 < members.size() ? ",\n" : "\n");
  }
  m.Json += "  },\n";
  m.Listing = lines;
  return m;
}

// The warnings a file gets: the ones given, then the medium's.
std::vector<std::string> With(std::vector<std::string> warnings, const RunnerMedium& m) {
  if (!m.Warning.empty()) warnings.push_back(m.Warning);
  return warnings;
}

std::string WarningLines(const std::vector<std::string>& warnings) {
  std::string s;
  for (const std::string& w : warnings) s += "Warning: " + w + "\n";
  return s;
}

std::string WarningsJson(const std::vector<std::string>& warnings) {
  std::string s = "  \"warnings\": [\n";
  for (std::size_t k = 0; k < warnings.size(); ++k) {
    s += "    \"" + warnings[k] + "\"" + (k + 1 < warnings.size() ? ",\n" : "\n");
  }
  return s + "  ],\n";
}

// The end of an inspection's JSON from "warnings" on.
std::string InspectionTail(const std::vector<std::string>& warnings, const RunnerMedium& m) {
  return WarningsJson(With(warnings, m)) + m.Json + "  \"schema_version\": 1\n}\n";
}

// The end of the report of a completed stream-mode wipe, from "extent_count"
// on: everything in it is fixed by the task and the machine.
std::string CompletedReportTail(const std::string& streamsJson, std::uint64_t written,
                                bool deleted, const std::vector<std::string>& warnings,
                                const RunnerMedium& m, const std::string& mode, int passes) {
  return "\n  \"extent_count\": 0,\n" + streamsJson + "  \"bytes_written\": " +
         std::to_string(written) + ",\n  \"verified\": true,\n  \"deleted\": " +
         (deleted ? "true" : "false") + ",\n  \"status\": \"completed\",\n" +
         WarningsJson(With(warnings, m)) + m.Json + ReportTail("windows", mode, passes, "");
}

// The eight lines a finished wipe prints, by label; each must be in its place.
std::map<std::string, std::string> Summary(const std::string& out) {
  const char* labels[] = {"product", "status",   "task",   "bytes_written",
                          "verified", "deleted", "report", "report_sha256"};
  const Lines lines = SplitLines(out);
  EXPECT_EQ(lines.size(), 8u) << out;
  std::map<std::string, std::string> m;
  for (std::size_t k = 0; k < 8; ++k) {
    const std::string head = std::string(labels[k]) + ": ";
    if (k < lines.size() && lines[k].rfind(head, 0) == 0) {
      m[labels[k]] = lines[k].substr(head.size());
    } else {
      ADD_FAILURE() << "no \"" << head << "\" line " << k + 1 << " in:\n" << out;
      m[labels[k]] = "<missing>";
    }
  }
  return m;
}

// The report a summary names, its digest checked against the printed one.
std::string SavedReport(const std::map<std::string, std::string>& summary) {
  const std::string bytes = ReadWhole(summary.at("report"));
  std::uint8_t digest[32];
  EXPECT_TRUE(os::Sys().Sha256(bytes.data(), bytes.size(), digest).ok());
  EXPECT_EQ(text::Hex(digest, sizeof digest), summary.at("report_sha256"));
  return bytes;
}

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // offset, length

// What FSCTL_QUERY_ALLOCATED_RANGES says of [0, size) of `path`, ranges that
// touch merged (the system may answer one run of data in pieces).
Ranges AllocatedRanges(const std::string& path, std::uint64_t size) {
  Ranges out;
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << path << ", error " << GetLastError();
    return out;
  }
  FILE_ALLOCATED_RANGE_BUFFER query;
  query.FileOffset.QuadPart = 0;
  query.Length.QuadPart = static_cast<LONGLONG>(size);
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> got(4096);
  DWORD bytes = 0;
  if (!DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, got.data(),
                       static_cast<DWORD>(got.size() * sizeof got[0]), &bytes, nullptr)) {
    ADD_FAILURE() << "FSCTL_QUERY_ALLOCATED_RANGES on " << path << ", error " << GetLastError();
  } else {
    for (std::size_t k = 0; k < bytes / sizeof got[0]; ++k) {
      const auto at = static_cast<std::uint64_t>(got[k].FileOffset.QuadPart);
      const auto length = static_cast<std::uint64_t>(got[k].Length.QuadPart);
      if (!out.empty() && out.back().first + out.back().second == at) {
        out.back().second += length;
      } else {
        out.push_back({at, length});
      }
    }
  }
  CloseHandle(h);
  return out;
}

TEST(RealWindows, InspectionOfAFileInClustersListsItsRuns) {
  WW_NEEDS_REAL_WINDOWS("Wine's FSCTL_GET_RETRIEVAL_POINTERS is a stub with one backward run");
  TempDir t;
  // Large enough to live in clusters rather than inside its file record.
  const std::size_t size = 3 * 1048576 + 12345;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4093);
  t.Write("big.bin", bytes);
  const std::string abs = t.Join("big.bin");
  const std::uint64_t cluster = ClusterSizeOf(abs);
  ASSERT_GT(cluster, 0u);

  ExeResult r = RunWipewright({"inspect", "--json", abs});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out;
  const Lines json = SplitLines(r.Out);
  EXPECT_EQ(TopMember(json, "size"), std::to_string(size));
  EXPECT_EQ(TopMember(json, "volume_or_device"), "\"\\\\\\\\.\\\\" + abs.substr(0, 2) + "\"");
  EXPECT_EQ(TopMember(json, "cluster_size"), std::to_string(cluster));
  const std::vector<JsonExtent> extents = ParseExtents(json);
  ASSERT_FALSE(extents.empty()) << r.Out;
  EXPECT_EQ(TopMember(json, "extent_count"), std::to_string(extents.size()));

  // Runs in file order, one after the other, whole clusters at real places.
  std::uint64_t next = 0;
  for (std::size_t k = 0; k < extents.size(); ++k) {
    SCOPED_TRACE("extent " + std::to_string(k + 1));
    const JsonExtent& e = extents[k];
    EXPECT_EQ(e.Logical, next);
    EXPECT_GT(e.Length, 0u);
    EXPECT_EQ(e.Length % cluster, 0u);
    EXPECT_EQ(e.Physical % cluster, 0u);
    EXPECT_GT(e.Physical, 0u);  // cluster 0 holds the boot sector, never a file's data
    EXPECT_EQ(e.Flags, 0u);
    EXPECT_EQ(e.FlagText, "\"OK\"");
    next = e.Logical + e.Length;
  }
  EXPECT_GE(next, size);  // the runs cover every byte of the file
  // No warning beyond the standing ones, and the medium's.
  const RunnerMedium medium = MediumOf(abs);
  EXPECT_TRUE(EndsWith(r.Out, "  ],\n" + InspectionTail({kWarn1, kWarn2}, medium))) << r.Out;

  // The listing shows the same map.
  r = RunWipewright({"inspect", abs});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, ListingHead(abs, size, cluster, extents) + medium.Listing +
                       WarningLines(With({kWarn1, kWarn2}, medium)));
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(t.Read("big.bin"), bytes);
}

// The victim is a file of the test's own in a folder it made inside the
// Windows folder; the guard must judge where the file really is, not how the
// path was spelled.
TEST(RealWindows, JunctionInAParentFolderIntoTheWindowsFolderIsRefused) {
  WW_NEEDS_REAL_WINDOWS("Wine cannot make junctions");
  TempDir sys(WindowsFolder());
  if (sys.path().empty()) GTEST_SKIP() << "needs a folder in the Windows folder: " << sys.error();
  sys.Write("victim.txt", "system-owned bytes");
  TempDir t;
  ASSERT_EQ(MakeJunction(t.Join("junction"), sys.path()), 0u);
  const std::string typed = t.Join("junction\\victim.txt");
  const std::string real = FinalPath(typed);
  ASSERT_TRUE(SameText(real, sys.Join("victim.txt"))) << real;
  const std::string refusal =
      "refuse system/sensitive path without --allow-system: " + real + "\n";

  ExeResult r = RunWipewright({"wipe", "--yes", "--mode", "zero", typed}, t.path());
  EXPECT_EQ(r.Err, "wipe failed: " + refusal);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Status, 1);
  r = RunWipewright({"inspect", typed}, t.path());
  EXPECT_EQ(r.Err, "inspect failed: " + refusal);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Status, 1);

  EXPECT_EQ(t.List(), Lines{"junction"});  // no reports folder
  EXPECT_EQ(sys.List(), Lines{"victim.txt"});
  EXPECT_EQ(sys.Read("victim.txt"), "system-owned bytes");
}

// A second mount point of the system volume, in a folder the workflow names
// (WW_SYSTEM_VOLUME_MOUNT, a folder of this run's own) and removes again in a
// step that always runs; the test mounts it itself and takes it down on every
// way out. A file planted in the Windows folder and reached through it must
// be refused by where it really is.
TEST(RealWindows, SecondMountPointOfTheSystemVolumeIsRefusedByTheRealPath) {
  WW_NEEDS_REAL_WINDOWS("Wine has no volume mount points");
  wchar_t dirEnv[MAX_PATH] = {};
  const DWORD dirLen = GetEnvironmentVariableW(L"WW_SYSTEM_VOLUME_MOUNT", dirEnv, MAX_PATH);
  if (dirLen == 0 || dirLen >= MAX_PATH) {
    GTEST_SKIP() << "no folder for a second mount point (WW_SYSTEM_VOLUME_MOUNT is not set)";
  }
  const std::string mountDir = text::Narrow(dirEnv);
  TempDir sys(WindowsFolder());
  if (sys.path().empty()) GTEST_SKIP() << "needs a folder in the Windows folder: " << sys.error();
  sys.Write("victim.txt", "system-owned bytes");

  // The volume of the Windows folder, mounted a second time at the folder.
  const std::string windows = WindowsFolder();
  wchar_t volume[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(W(windows.substr(0, 3)).c_str(), volume, MAX_PATH))
      << GetLastError();
  CreateDirectoryW(W(mountDir).c_str(), nullptr);
  const std::wstring at = W(mountDir) + L"\\";
  ASSERT_TRUE(SetVolumeMountPointW(at.c_str(), volume)) << "mount at " << mountDir << ": "
                                                        << GetLastError();
  struct Unmount {
    std::wstring at;
    ~Unmount() { DeleteVolumeMountPointW(at.c_str()); }
  } unmount{at};

  // The victim's path below the volume's root, reached through the mount point.
  const std::string victim = sys.Join("victim.txt");
  const std::string typed = mountDir + victim.substr(2);
  const std::string real = FinalPath(typed);
  ASSERT_TRUE(SameText(real, victim)) << real;
  const std::string refusal = "refuse system/sensitive path without --allow-system: " + real + "\n";
  TempDir t;
  ExeResult r = RunWipewright({"wipe", "--yes", "--mode", "zero", typed}, t.path());
  EXPECT_EQ(r.Err, "wipe failed: " + refusal);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Status, 1);
  r = RunWipewright({"inspect", typed}, t.path());
  EXPECT_EQ(r.Err, "inspect failed: " + refusal);
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(t.List().empty());  // no reports folder
  EXPECT_EQ(sys.List(), Lines{"victim.txt"});
  EXPECT_EQ(sys.Read("victim.txt"), "system-owned bytes");
}

// UTF-16LE code units of a text as lowercase hex.
std::string Utf16Hex(const std::wstring& w) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (wchar_t c : w) {
    for (unsigned v : {static_cast<unsigned>(c) & 0xFFu, (static_cast<unsigned>(c) >> 8) & 0xFFu}) {
      out += kDigits[v >> 4];
      out += kDigits[v & 15];
    }
  }
  return out;
}

// NTFS keeps any sequence of code units as a name, unpaired surrogates
// included: the text shows U+FFFD, and the exact units follow it as hex.
TEST(RealWindows, NameWithAnUnpairedSurrogateIsReportedExactly) {
  WW_NEEDS_REAL_WINDOWS("Wine cannot make a name with an unpaired surrogate");
  TempDir t;
  const std::wstring wname = {L's', wchar_t(0xD800), L'.', L't', L'x', L't'};
  const std::string name = text::Narrow(wname);  // the unit in its three-byte form
  t.Write(name, "abc");
  const std::string shownName = "s\xEF\xBF\xBD.txt";
  const std::string absHex = Utf16Hex(W(t.path()) + L"\\" + wname);
  std::string escapedDir;
  for (char c : t.path()) escapedDir += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string head = "\"target_path\": \"" + shownName + "\",\n  \"target_path_hex\": \"" +
                           Utf16Hex(wname) + "\",\n  \"abs_path\": \"" + escapedDir + "\\\\" +
                           shownName + "\",\n  \"abs_path_hex\": \"" + absHex + "\",\n";
  ExeResult r = RunWipewright({"inspect", "--json", name}, t.path());
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find(head), std::string::npos) << r.Out;
  r = RunWipewright({"wipe", "--yes", "--report-dir", t.Join("r"), name}, t.path());
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string reportPath = r.Out.substr(r.Out.find("\nreport: ") + 10);
  const std::string report = t.Read("r\\" + reportPath.substr(reportPath.rfind('\\') + 1,
                                                        reportPath.find('\n') - reportPath.rfind('\\') - 1));
  EXPECT_NE(report.find(head), std::string::npos) << report;
  EXPECT_EQ(t.List(), Lines{"r"});
}

// Two names that differ only in an unpaired surrogate both show U+FFFD in
// JSON: each entry of the dry run and each record of the folder run carries
// its own code units, and the dry run's lines show each surrogate escaped.
TEST(RealWindows, FolderRunNamesEachFileWithAnUnpairedSurrogate) {
  WW_NEEDS_REAL_WINDOWS("Wine cannot make a name with an unpaired surrogate");
  TempDir t;
  t.MakeDir("tree");
  const std::wstring names[] = {{L's', wchar_t(0xD800)}, {L's', wchar_t(0xDC00)}};
  for (const std::wstring& n : names) t.Write("tree\\" + text::Narrow(n), "x");
  std::string escapedTree;
  for (char c : t.Join("tree")) escapedTree += c == '\\' ? std::string("\\\\") : std::string(1, c);

  ExeResult plan = RunWipewright({"inspect", "--recursive", t.Join("tree")});
  ASSERT_EQ(plan.Status, 0) << plan.Err;
  for (const char* unit : {"\\ud800", "\\udc00"}) {
    EXPECT_NE(plan.Out.find("\n\"" + escapedTree + "\\\\s" + unit + "\": would wipe, 1 bytes\n"),
              std::string::npos)
        << plan.Out;
  }
  ExeResult json = RunWipewright({"inspect", "--recursive", "--json", t.Join("tree")});
  ASSERT_EQ(json.Status, 0) << json.Err;
  ExeResult w = RunWipewright({"wipe", "--yes", "--recursive", "--report-dir", t.Join("r"),
                               t.Join("tree")});
  ASSERT_EQ(w.Status, 0) << w.Err;
  const auto s = ParseSummary(w.Out);
  const std::string report = CheckedReport(t, s.report, s.sha);
  for (const std::wstring& n : names) {
    const std::string entry = "\"path\": \"" + escapedTree + "\\\\s\xEF\xBF\xBD\",\n      \"path_hex\": \"" +
                              Utf16Hex(W(t.Join("tree")) + L"\\" + n) + "\",";
    EXPECT_NE(json.Out.find(entry), std::string::npos) << json.Out;
    EXPECT_NE(report.find(entry), std::string::npos) << report;
  }
}

TEST(RealWindows, JunctionsToAnOrdinaryFolder) {
  WW_NEEDS_REAL_WINDOWS("Wine cannot make junctions");
  TempDir t;
  t.MakeDir("real");
  t.Write("real\\doc.txt", "hello");
  ASSERT_EQ(MakeJunction(t.Join("j"), t.Join("real")), 0u);

  // The junction itself is followed to its folder, which is no regular file.
  ExeResult r = RunWipewright({"inspect", t.Join("j")});
  EXPECT_EQ(r.Err, "inspect failed: target is not a regular file: drwxrwxrwx\n");
  EXPECT_EQ(r.Status, 1);

  // Only the last element is tested for being a link: a file reached through
  // a junction in a parent folder is inspected.
  r = RunWipewright({"inspect", t.Join("j\\doc.txt")});
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find("\nSize: 5 bytes\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(t.Read("real\\doc.txt"), "hello");
}

TEST(RealWindows, SymbolicLinkToAFileIsRefused) {
  WW_NEEDS_REAL_WINDOWS("Wine's CreateSymbolicLinkW reports success and makes nothing");
  TempDir t;
  t.Write("target.txt", "linked bytes");
  if (!CreateSymbolicLinkW(W(t.Join("link.txt")).c_str(), W(t.Join("target.txt")).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "cannot make a symbolic link here (needs the privilege or developer mode), "
                    "error "
                 << GetLastError();
  }
  const std::string refusal = "refuse to operate on symlink/reparse point\n";
  ExeResult r = RunWipewright({"inspect", "--json", t.Join("link.txt")});
  EXPECT_EQ(r.Err, "inspect failed: " + refusal);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Status, 1);
  r = RunWipewright({"wipe", "--yes", t.Join("link.txt")}, t.path());
  EXPECT_EQ(r.Err, "wipe failed: " + refusal);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(t.List(), (Lines{"link.txt", "target.txt"}));
  EXPECT_EQ(t.Read("target.txt"), "linked bytes");
}

TEST(RealWindows, ReadOnlyFileIsNotWritten) {
  WW_NEEDS_REAL_WINDOWS("Wine, run as root, opens a read-only file for writing");
  TempDir t;
  t.Write("ro.txt", "keep me");
  const std::wstring wpath = W(t.Join("ro.txt"));
  ASSERT_TRUE(SetFileAttributesW(wpath.c_str(), FILE_ATTRIBUTE_READONLY));
  ExeResult r = RunWipewright({"wipe", "--yes", "--report-dir", t.Join("r"), t.Join("ro.txt")});
  EXPECT_EQ(r.Err, "wipe failed: open " + t.Join("ro.txt") + ": " +
                       os::SystemMessage(ERROR_ACCESS_DENIED) + "\n");
  EXPECT_EQ(r.Out.rfind("partial report: " + t.Join("r\\"), 0), 0u) << r.Out;
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(t.Read("ro.txt"), "keep me");
  EXPECT_NE(GetFileAttributesW(wpath.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// The Zone.Identifier stream holds the address a file came from; any other
// stream may hold anything. Both must be overwritten like the file's own
// data, and go with it.
TEST(RealWindows, NamedStreamsAreOverwrittenAndGoWithTheFile) {
  WW_NEEDS_REAL_WINDOWS("Wine has no named streams (\"a.txt:s\" is a file of its own there)");
  TempDir t;
  if (std::string why = WhyNoNtfs(t.path(), FILE_NAMED_STREAMS, "named streams"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  t.MakeDir("files");
  const std::string file = t.Join("files\\report.docx");
  // Beyond its file record, so that the file's own data has real runs.
  const std::string data = Pattern(64 * 1024 + 5, 1);
  const std::string zone =
      "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://downloads.example.com/q3/report.docx\r\n";
  // More than one 1 MiB chunk of a pass.
  const std::string secret = Pattern(1048576 + 4097, 2);
  t.Write("files\\report.docx", data);
  t.Write("files\\report.docx:Zone.Identifier", zone);
  t.Write("files\\report.docx:secret", secret);
  const StreamList streams = NamedStreams(file);
  StreamList sorted = streams;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted, (StreamList{{":Zone.Identifier:$DATA", zone.size()},
                                {":secret:$DATA", secret.size()}}));
  const std::uint64_t all = data.size() + zone.size() + secret.size();

  // The inspection lists them after the extents, in the system's order.
  ExeResult r = RunWipewright({"inspect", "--json", file});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out;
  const Lines json = SplitLines(r.Out);
  const std::vector<JsonExtent> extents = ParseExtents(json);
  EXPECT_FALSE(extents.empty()) << r.Out;
  const RunnerMedium medium = MediumOf(file);
  EXPECT_TRUE(EndsWith(r.Out, "  ],\n" + StreamsJson(streams) + InspectionTail({kWarn1, kWarn2}, medium)))
      << r.Out;
  std::string streamLines = "Streams: " + std::to_string(streams.size()) + "\n";
  for (const auto& st : streams) {
    streamLines += "  " + st.first + " " + std::to_string(st.second) + " bytes\n";
  }
  r = RunWipewright({"inspect", file});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, ListingHead(file, data.size(), ClusterSizeOf(file), extents) + streamLines +
                       medium.Listing + WarningLines(With({kWarn1, kWarn2}, medium)));
  EXPECT_EQ(r.Status, 0);

  // Zeros, two passes, the file kept: every stream reads back as zeros at its
  // own size, and every byte of every pass is counted.
  r = RunWipewright({"wipe", "--yes", "--mode", "zero", "--passes", "2", "--delete=false",
                     "--report-dir", t.Join("r"), file});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out;
  std::map<std::string, std::string> s = Summary(r.Out);
  EXPECT_EQ(s.at("status"), "completed");
  EXPECT_EQ(s.at("bytes_written"), std::to_string(2 * all));
  EXPECT_EQ(s.at("verified"), "true");
  EXPECT_EQ(s.at("deleted"), "false");
  EXPECT_EQ(t.Read("files\\report.docx"), std::string(data.size(), '\0'));
  EXPECT_EQ(t.Read("files\\report.docx:Zone.Identifier"), std::string(zone.size(), '\0'));
  EXPECT_EQ(t.Read("files\\report.docx:secret"), std::string(secret.size(), '\0'));
  EXPECT_EQ(NamedStreams(file), streams);
  std::string report = SavedReport(s);
  EXPECT_TRUE(EndsWith(report, CompletedReportTail(StreamsJson(streams), 2 * all, false,
                                                   {kWarn1, kWarn2}, medium, "zero", 2)))
      << report;

  // Deleted: the streams go with the file, and no neutral name is left.
  r = RunWipewright({"wipe", "--yes", "--report-dir", t.Join("r2"), file});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out;
  s = Summary(r.Out);
  EXPECT_EQ(s.at("status"), "completed");
  EXPECT_EQ(s.at("bytes_written"), std::to_string(all));
  EXPECT_EQ(s.at("deleted"), "true");
  report = SavedReport(s);
  EXPECT_TRUE(EndsWith(report, CompletedReportTail(StreamsJson(streams), all, true,
                                                   {kWarn1, kWarn2}, medium, "random", 1)))
      << report;
  EXPECT_EQ(t.List("files"), Lines{});
  EXPECT_EQ(t.List(), (Lines{"files", "r", "r2"}));
}

// Compression writes new data to new clusters and frees the old ones with the
// data still in them: refused, unless --allow-system, which warns.
TEST(RealWindows, CompressedFileIsRefusedUnlessAllowed) {
  WW_NEEDS_REAL_WINDOWS("Wine reports no compressed attribute and cannot compress a file");
  TempDir t;
  if (std::string why = WhyNoNtfs(t.path(), FILE_FILE_COMPRESSION, "file compression");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::string text;
  while (text.size() < 256 * 1024) text += "Quarterly figures, not for distribution.\r\n";
  t.Write("figures.txt", text);
  const std::string file = t.Join("figures.txt");
  {
    HANDLE h = CreateFileW(W(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0,
                                    &got, nullptr);
    const DWORD err = ok ? 0 : GetLastError();
    CloseHandle(h);
    // NTFS compresses only on volumes with clusters of 4 KiB or less.
    if (!ok) GTEST_SKIP() << "this volume would not compress " << file << ", error " << err;
  }
  ASSERT_NE(GetFileAttributesW(W(file).c_str()) & FILE_ATTRIBUTE_COMPRESSED, 0u);

  // Refused before the options are looked at, so even without --yes.
  for (const char* yes : {"--yes", "--yes=false"}) {
    SCOPED_TRACE(yes);
    ExeResult r =
        RunWipewright({"wipe", yes, "--mode", "zero", "--report-dir", t.Join("r"), file});
    EXPECT_EQ(r.Err, "wipe failed: refuse compressed file without --allow-system: " + file + "\n");
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Status, 1);
  }
  EXPECT_EQ(t.Read("figures.txt"), text);
  EXPECT_EQ(t.List(), Lines{"figures.txt"});  // no report

  // The inspection warns, after every other warning, and refuses nothing.
  ExeResult r = RunWipewright({"inspect", file});
  EXPECT_EQ(r.Err, "");
  const RunnerMedium medium = MediumOf(file);
  EXPECT_TRUE(EndsWith(r.Out, "\n" + WarningLines(With({kCompressedWarning}, medium)))) << r.Out;
  EXPECT_EQ(r.Status, 0);

  r = RunWipewright({"wipe", "--yes", "--allow-system", "--mode", "zero", "--delete=false",
                     "--report-dir", t.Join("r"), file});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out;
  const std::map<std::string, std::string> s = Summary(r.Out);
  EXPECT_EQ(s.at("status"), "completed");
  EXPECT_EQ(s.at("bytes_written"), std::to_string(text.size()));
  EXPECT_EQ(s.at("deleted"), "false");
  EXPECT_EQ(t.Read("figures.txt"), std::string(text.size(), '\0'));
  const std::string report = SavedReport(s);
  EXPECT_TRUE(EndsWith(report, CompletedReportTail("", text.size(), false,
                                                   {kWarn1, kWarn2, kCompressedWarning}, medium,
                                                   "zero", 1)))
      << report;
}

// A sparse file holds data only in its allocated ranges: those are
// overwritten, the holes hold nothing, and writing them would allocate them.
TEST(RealWindows, SparseFileIsWrittenByItsAllocatedRangesAndKeepsItsHoles) {
  WW_NEEDS_REAL_WINDOWS(
      "Wine reports no sparse attribute and fails FSCTL_QUERY_ALLOCATED_RANGES (not supported)");
  TempDir t;
  if (std::string why = WhyNoNtfs(t.path(), FILE_SUPPORTS_SPARSE_FILES, "sparse files");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  // Holes at [0, 1 MiB) and [2, 3 MiB), data between and after them up to an
  // end inside an allocation unit. 1 MiB boundaries are whole allocation
  // units at every usual cluster size.
  constexpr std::uint64_t kMiB = 1048576;
  const std::uint64_t size = 4 * kMiB + 100;
  const std::string original = Pattern(size, 3);
  t.Write("sparse.bin", original);
  const std::string file = t.Join("sparse.bin");
  {
    HANDLE h = CreateFileW(W(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
    for (std::uint64_t from : {std::uint64_t{0}, 2 * kMiB}) {
      FILE_ZERO_DATA_INFORMATION hole;
      hole.FileOffset.QuadPart = static_cast<LONGLONG>(from);
      hole.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(from + kMiB);
      ok = ok && DeviceIoControl(h, FSCTL_SET_ZERO_DATA, &hole, sizeof hole, nullptr, 0, &got,
                                 nullptr);
    }
    const DWORD err = ok ? 0 : GetLastError();
    CloseHandle(h);
    ASSERT_TRUE(ok) << "cannot punch holes in " << file << ", error " << err;
  }
  ASSERT_NE(GetFileAttributesW(W(file).c_str()) & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  const Ranges before = AllocatedRanges(file, size);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(before[0], (std::pair<std::uint64_t, std::uint64_t>{kMiB, kMiB}));
  ASSERT_EQ(before[1].first, 3 * kMiB);
  ASSERT_GE(before[1].first + before[1].second, size);
  const std::uint64_t allocated = 2 * kMiB + 100;  // the ranges, up to the end of the file

  ExeResult r = RunWipewright({"wipe", "--yes", "--passes", "2", "--delete=false",
                               "--report-dir", t.Join("r"), file});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out;
  const std::map<std::string, std::string> s = Summary(r.Out);
  EXPECT_EQ(s.at("status"), "completed");
  EXPECT_EQ(s.at("bytes_written"), std::to_string(2 * allocated));
  EXPECT_EQ(s.at("deleted"), "false");

  EXPECT_NE(GetFileAttributesW(W(file).c_str()) & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  EXPECT_EQ(AllocatedRanges(file, size), before);
  const std::string after = t.Read("sparse.bin");
  ASSERT_EQ(after.size(), size);
  const std::string zeros(kMiB, '\0');
  EXPECT_TRUE(after.compare(0, kMiB, zeros) == 0);
  EXPECT_TRUE(after.compare(2 * kMiB, kMiB, zeros) == 0);
  // The data is new in every 4 KiB of it (random bytes, never the pattern,
  // never left as zeros).
  std::size_t kept = 0, blank = 0;
  const std::pair<std::uint64_t, std::uint64_t> dataFromTo[] = {{kMiB, 2 * kMiB}, {3 * kMiB, size}};
  for (const auto& [from, to] : dataFromTo) {
    for (std::uint64_t at = from; at < to; at += 4096) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(4096, to - at));
      if (after.compare(at, n, original, at, n) == 0) ++kept;
      if (after.compare(at, n, std::string(n, '\0')) == 0) ++blank;
    }
  }
  EXPECT_EQ(kept, 0u);
  EXPECT_EQ(blank, 0u);
  const std::string report = SavedReport(s);
  EXPECT_TRUE(EndsWith(report, CompletedReportTail("", 2 * allocated, false, {kWarn1, kWarn2},
                                                   MediumOf(file), "random", 2)))
      << report;
}

// The runner's own disk: the medium the program reports for a file in the
// tests' folder is what the volume's storage queries say, in the inspection
// as JSON and as a listing, and in a wipe's report; a solid-state device adds
// its warning. What the runner has is printed, for the record.
TEST(RealWindows, TheRunnersDiskIsTheMedium) {
  WW_NEEDS_REAL_WINDOWS("Wine answers no IOCTL_STORAGE_QUERY_PROPERTY on its drives");
  TempDir t;
  t.Write("a.txt", "hello");
  const std::string file = t.Join("a.txt");
  const RunnerMedium medium = MediumOf(file);
  std::printf("the runner's medium:\n%s%s", medium.Json.c_str(), medium.Listing.c_str());

  ExeResult r = RunWipewright({"inspect", "--json", file});
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.Status, 0) << r.Out;
  std::string got;
  CutMedium(r.Out, &got);
  EXPECT_EQ(got, medium.Json);
  EXPECT_EQ(medium.Json.find("\"unknown\""), std::string::npos)
      << "a real Windows volume answers its storage queries: " << medium.Json;

  r = RunWipewright({"inspect", file});
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find("\n" + medium.Listing + "Warning: "), std::string::npos) << r.Out;
  EXPECT_TRUE(EndsWith(r.Out, WarningLines(With({kWarn1, kWarn2}, medium)))) << r.Out;

  r = RunWipewright({"wipe", "--yes", "--delete=false", "--report-dir", t.Join("r"), file});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  const std::string report = SavedReport(Summary(r.Out));
  CutMedium(report, &got);
  EXPECT_EQ(got, medium.Json);
}

}  // namespace
}  // namespace ww::testing
