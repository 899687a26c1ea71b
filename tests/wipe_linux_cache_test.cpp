// SPDX-License-Identifier: Apache-2.0
// A wipe leaves the page cache as it found it: a kept file of 1 GiB, not
// cached before, has at most a few MiB of it cached after (a real file in the
// temporary folder, on the machine's own file system).
#include <gtest/gtest.h>

#ifdef __linux__

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/wipe/units.h"
#include "support/temp_dir.h"

namespace ww {
namespace {

constexpr std::size_t kSize = std::size_t{1} << 30;
constexpr std::size_t kAllowed = std::size_t{8} << 20;  // the stretches still in flight

std::size_t ResidentBytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ~std::size_t{0};
  void* map = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return ~std::size_t{0};
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(kSize / page);
  std::size_t n = 0;
  if (mincore(map, kSize, in.data()) == 0) {
    for (unsigned char b : in) n += (b & 1) * page;
  } else {
    n = ~std::size_t{0};
  }
  munmap(map, kSize);
  return n;
}

TEST(LinuxCache, AKeptFileOf1GiBLeavesAtMostAFewMiBCached) {
  testing::TempDir t;
  struct statfs fs {};
  ASSERT_EQ(statfs(t.path().c_str(), &fs), 0);
  if (static_cast<unsigned long>(fs.f_type) == 0x01021994UL) {
    GTEST_SKIP() << "the temporary folder is tmpfs: its pages are its storage";
  }
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(t.path().c_str(), &vfs), 0);
  if (static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < 3ULL * kSize) {
    GTEST_SKIP() << "less than 3 GiB free in the temporary folder";
  }
  const std::string path = t.Join("kept.bin");
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(1 << 20, 'k');
    for (std::size_t i = 0; i < kSize / chunk.size(); ++i) {
      ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    }
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    close(fd);
  }
  ASSERT_LE(ResidentBytes(path), kAllowed) << "the file is cached before the wipe";

  WipeOptions o;
  o.Target = path;
  o.Yes = true;
  o.DeleteAfter = false;
  o.ReportDir = t.Join("reports");
  WipeOutcome out;
  Error e = WipeFile(o, &out);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out.Report.Status, "completed");
  EXPECT_TRUE(out.Report.Verified);
  EXPECT_LE(ResidentBytes(path), kAllowed);
}

}  // namespace
}  // namespace ww

#else

TEST(LinuxCache, OnlyOnLinux) { GTEST_SKIP() << "the page cache checked here is Linux's"; }

#endif
