// The real wipewright.exe against what only a real Windows has: extent maps
// with real runs, junctions, symbolic links and read-only files that refuse a
// writer. Each test says why it cannot be real under Wine and is reported as
// skipped there.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/os/os.h"
#include "support/real_windows.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace ww::testing {
namespace {

using Lines = std::vector<std::string>;

const char kWarn1[] =
    "File-level wiping cannot guarantee removal of old copies, snapshots, cloud copies, journal "
    "entries, backups, or prior versions.";
const char kWarn2[] =
    "On SSD/NVMe media, logical overwrites may not map to the same physical NAND cells due to "
    "wear leveling.";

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

std::string TopMember(const Lines& lines, const std::string& key) {
  std::string v;
  for (const auto& line : lines) {
    if (Member(line, "  ", key, &v)) return v;
  }
  return "<missing>";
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
  EXPECT_EQ(json.end()[-4], "    \"" + std::string(kWarn1) + "\",");
  EXPECT_EQ(json.end()[-3], "    \"" + std::string(kWarn2) + "\"");  // no third warning

  // The listing shows the same map.
  std::string listing = "Target: " + abs + "\nPlatform: windows\nSize: " + std::to_string(size) +
                        " bytes\nVolume/Device: \\\\.\\" + abs.substr(0, 2) +
                        "\nCluster size: " + std::to_string(cluster) +
                        " bytes\nExtents: " + std::to_string(extents.size()) + "\n";
  for (std::size_t k = 0; k < extents.size(); ++k) {
    listing += "  #" + std::to_string(k + 1) + " logical=" + std::to_string(extents[k].Logical) +
               " physical=" + std::to_string(extents[k].Physical) +
               " length=" + std::to_string(extents[k].Length) + " flags=0x0 OK\n";
  }
  listing += std::string("Warning: ") + kWarn1 + "\nWarning: " + kWarn2 + "\n";
  r = RunWipewright({"inspect", abs});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, listing);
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

}  // namespace
}  // namespace ww::testing
