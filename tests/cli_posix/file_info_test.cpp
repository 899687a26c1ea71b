// SPDX-License-Identifier: Apache-2.0
// The inspect command of the Linux program on real files, output compared
// byte for byte. What belongs to this machine (the device that holds the
// temporary folder, its block size, where the file's blocks lie) is asked of
// the kernel by the test itself: /sys, statfs and its own FIEMAP request.
// The cases both forms answer alike are in tests/cli_shared/file_info_test.cpp.
#include <gtest/gtest.h>

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_form.h"
#include "core/volume/fiemap.h"
#include "support/cli_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"
#include "support/expected_output.h"

namespace ww::testing {
namespace {

// "/dev/NAME" of the block device that holds `path`, from its uevent file;
// empty where there is none (major 0: btrfs, tmpfs, overlay).
std::string DeviceOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  if (major(st.st_dev) == 0) return {};
  std::ifstream f("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                  std::to_string(minor(st.st_dev)) + "/uevent");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("DEVNAME=", 0) == 0) return "/dev/" + line.substr(8);
  }
  return {};
}

std::uint64_t BlockSizeOf(const std::string& path) {
  struct statfs sf {};
  EXPECT_EQ(statfs(path.c_str(), &sf), 0);
  return static_cast<std::uint64_t>(sf.f_bsize);
}

struct Mapped {
  bool Supported = false;
  std::vector<fiemap_extent> Extents;
};

// The file's extents as the kernel gives them to a request of the test's own.
Mapped ExtentsOf(const std::string& path) {
  Mapped m;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  constexpr unsigned kRoom = 64;
  std::vector<std::uint64_t> buf((sizeof(fiemap) + kRoom * sizeof(fiemap_extent)) / 8 + 1, 0);
  auto* req = reinterpret_cast<fiemap*>(buf.data());
  req->fm_length = FIEMAP_MAX_OFFSET;
  req->fm_flags = FIEMAP_FLAG_SYNC;
  req->fm_extent_count = kRoom;
  if (ioctl(fd, FS_IOC_FIEMAP, req) == 0) {
    m.Supported = true;
    m.Extents.assign(req->fm_extents, req->fm_extents + req->fm_mapped_extents);
  }
  close(fd);
  return m;
}

// The listing of `abs` (of `size` bytes) as this machine must give it, up to
// the warning of a failed extent query where there is no map (tmpfs).
std::string ExpectedListing(const std::string& abs, std::size_t size, const Mapped& map) {
  std::string want = "Target: " + abs + "\nPlatform: linux\nSize: " + std::to_string(size) + " bytes\n";
  if (const std::string dev = DeviceOf(abs); !dev.empty()) want += "Volume/Device: " + dev + "\n";
  want += "Cluster size: " + std::to_string(BlockSizeOf(abs)) + " bytes\n";
  want += "Extents: " + std::to_string(map.Extents.size()) + "\n";
  for (std::size_t i = 0; i < map.Extents.size(); ++i) {
    const fiemap_extent& x = map.Extents[i];
    std::ostringstream line;
    line << "  #" << i + 1 << " logical=" << x.fe_logical << " physical=" << x.fe_physical
         << " length=" << x.fe_length << " flags=0x" << std::hex << x.fe_flags << " "
         << fiemapFlagText(x.fe_flags) << "\n";
    want += line.str();
  }
  return want + "Warning: " + std::string(kWarn1) + "\nWarning: " + kWarn2 + "\n";
}

TEST_P(InspectCli, JsonOfARelativePath) {
  const std::string abs = dir_.Join("a.txt");
  const Mapped map = ExtentsOf(abs);
  ExeResult r = RunWipewright({"inspect", "--json", "a.txt"}, dir_.path());
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  std::string want = "{\n  \"target_path\": \"a.txt\",\n  \"abs_path\": \"" + JsonEscaped(abs) +
                     "\",\n  \"size\": 5,\n  \"mode\": \"-rw-r-----\",\n"
                     "  \"platform\": \"linux\",\n";
  if (const std::string dev = DeviceOf(abs); !dev.empty()) {
    want += "  \"volume_or_device\": \"" + dev + "\",\n";
  }
  want += "  \"cluster_size\": " + std::to_string(BlockSizeOf(abs)) + ",\n";
  want += "  \"extent_count\": " + std::to_string(map.Extents.size()) + ",\n";
  if (!map.Extents.empty()) {
    want += "  \"extents\": [\n";
    for (std::size_t i = 0; i < map.Extents.size(); ++i) {
      const fiemap_extent& x = map.Extents[i];
      want += "    {\n      \"logical_offset\": " + std::to_string(x.fe_logical) +
              ",\n      \"physical_offset\": " + std::to_string(x.fe_physical) +
              ",\n      \"length\": " + std::to_string(x.fe_length) +
              ",\n      \"flags\": " + std::to_string(x.fe_flags) + ",\n      \"flag_text\": \"" +
              fiemapFlagText(x.fe_flags) + "\"\n    }" +
              (i + 1 < map.Extents.size() ? ",\n" : "\n");
    }
    want += "  ],\n";
  }
  want += "  \"warnings\": [\n    \"" + std::string(kWarn1) + "\",\n    \"" + kWarn2 + "\"";
  std::string medium;
  const std::string out = CutMedium(r.Out, &medium);
  EXPECT_EQ(medium.rfind("  \"medium\": {\n", 0), 0u) << medium;
  if (map.Supported) {
    EXPECT_EQ(out, want + "\n  ],\n  \"schema_version\": 1\n}\n");
  } else {
    EXPECT_EQ(out.rfind(want + ",\n    \"extent inspection failed: ", 0), 0u) << r.Out;
  }
}

}  // namespace

void ExpectListing(const ExeResult& r, const std::string& abs, std::size_t size) {
  const Mapped map = ExtentsOf(abs);
  const std::string want = ExpectedListing(abs, size, map);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  std::string medium;
  const std::string out = CutMedium(r.Out, &medium);
  EXPECT_EQ(medium.rfind("Medium: ", 0), 0u) << medium;
  if (map.Supported) {
    // The medium stands just before the warnings.
    EXPECT_EQ(r.Out.find(medium + "Warning: "), out.find("Warning: ")) << r.Out;
    EXPECT_EQ(out, want);
    ASSERT_FALSE(map.Extents.empty());
    EXPECT_TRUE(map.Extents.back().fe_flags & FIEMAP_EXTENT_LAST);
  } else {
    // No extent map here (tmpfs): the listing so far, then the warning that says so.
    EXPECT_EQ(out.rfind(want + "Warning: extent inspection failed: ", 0), 0u) << r.Out;
  }
}

void MakeLongFolder(const TempDir& dir, const std::string& rel) { dir.MakeDir(rel); }

void WriteLongFile(const TempDir& dir, const std::string& rel, const std::string& bytes) {
  dir.Write(rel, bytes);
}

// Nothing left in the file's folder.
bool LongFileGone(const TempDir& dir, const std::string& rel) {
  return dir.List(rel.substr(0, rel.rfind('/'))).empty();
}

}  // namespace ww::testing
