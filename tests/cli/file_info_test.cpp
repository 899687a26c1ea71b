// SPDX-License-Identifier: Apache-2.0
// The inspect command on real files, output compared byte for byte. Under Wine
// FSCTL_GET_RETRIEVAL_POINTERS is a stub whose single run goes backwards; on
// Windows a file of a few bytes lives inside its NTFS file record and has no
// clusters. Either way the extent query of these small files fails, and the
// inspection reports it as the third warning. Real extent maps are tested in
// real_windows_test.cpp, crafted ones through the seam. The cases both forms
// answer alike are in tests/cli_shared/file_info_test.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "support/real_windows.h"
#include "support/cli_form.h"
#include "support/cli_output.h"
#include "support/run_exe.h"
#include "support/temp_dir.h"
#include "support/expected_output.h"

namespace ww::testing {
namespace {

// The third warning for a small file: Wine's stub answer, or the system's own
// text for the end of file that NTFS reports for a file without clusters.
std::string ExtentWarning() {
  if (UnderWine()) return "extent inspection failed: invalid retrieval pointer ordering";
  return "extent inspection failed: " + os::SystemMessage(ERROR_HANDLE_EOF);
}

// "\\.\C:" for a path on C:.
std::string VolumeOf(const std::string& abs) { return "\\\\.\\" + abs.substr(0, 2); }

// Bytes per cluster of the drive that holds `abs`, as the system tells it.
std::string ClusterSizeOf(const std::string& abs) {
  const std::wstring root = std::wstring(abs.begin(), abs.begin() + 2) + L"\\";
  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  EXPECT_TRUE(GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &freeClusters, &total));
  return std::to_string(static_cast<unsigned long long>(spc) * bps);
}

}  // namespace

void ExpectListing(const ExeResult& r, const std::string& abs, std::size_t size) {
  EXPECT_EQ(r.Err, "");
  std::string medium;
  EXPECT_EQ(CutMedium(r.Out, &medium), "Target: " + abs +
                       "\n"
                       "Platform: windows\n"
                       "Size: " + std::to_string(size) + " bytes\n"
                       "Volume/Device: " +
                       VolumeOf(abs) +
                       "\n"
                       "Cluster size: " +
                       ClusterSizeOf(abs) +
                       " bytes\n"
                       "Extents: 0\n"
                       "Warning: " +
                       kWarn1 + "\nWarning: " + kWarn2 + "\nWarning: " + ExtentWarning() + "\n");
  // Before the warnings.
  EXPECT_NE(r.Out.find("Extents: 0\n" + medium + "Warning: "), std::string::npos) << r.Out;
  EXPECT_EQ(r.Status, 0);
}

// Folders and files past the classic 260 characters are made in the \\?\ form.
void MakeLongFolder(const TempDir& dir, const std::string& rel) {
  std::wstring w;
  ASSERT_TRUE(os::SystemPathForm(dir.Join(rel), &w).ok());
  ASSERT_TRUE(CreateDirectoryW(w.c_str(), nullptr)) << rel << ": " << GetLastError();
}

void WriteLongFile(const TempDir& dir, const std::string& rel, const std::string& bytes) {
  std::wstring w;
  ASSERT_TRUE(os::SystemPathForm(dir.Join(rel), &w).ok());
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel << ": " << GetLastError();
  DWORD wrote = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
  CloseHandle(h);
}

bool LongFileGone(const TempDir& dir, const std::string& rel) {
  std::wstring w;
  return os::SystemPathForm(dir.Join(rel), &w).ok() &&
         GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES;
}

namespace {

TEST(InspectCliElsewhere, JsonOfARelativePath) {
  // Under Wine on drive Z: (its view of the Linux root), so that the volume is
  // not C:; on Windows in the tests' usual folder, on whatever drive that is.
  std::unique_ptr<TempDir> dir =
      UnderWine() ? std::make_unique<TempDir>("Z:\\tmp") : std::make_unique<TempDir>();
  ASSERT_FALSE(dir->path().empty()) << dir->error();
  dir->Write("a.txt", "hello");
  const std::string abs = dir->Join("a.txt");
  ExeResult r = RunWipewright({"inspect", "--json", "a.txt"}, dir->path());
  EXPECT_EQ(r.Err, "");
  std::string medium;
  EXPECT_EQ(CutMedium(r.Out, &medium), "{\n"
                   "  \"target_path\": \"a.txt\",\n"
                   "  \"abs_path\": \"" +
                       JsonEscaped(abs) +
                       "\",\n"
                       "  \"size\": 5,\n"
                       "  \"mode\": \"-rw-rw-rw-\",\n"
                       "  \"platform\": \"windows\",\n"
                       "  \"volume_or_device\": \"" +
                       JsonEscaped(VolumeOf(abs)) +
                       "\",\n"
                       "  \"cluster_size\": " +
                       ClusterSizeOf(abs) +
                       ",\n"
                       "  \"extent_count\": 0,\n"
                       "  \"warnings\": [\n"
                       "    \"" +
                       kWarn1 + "\",\n    \"" + kWarn2 + "\",\n    \"" + ExtentWarning() +
                       "\"\n"
                       "  ],\n"
                       "  \"schema_version\": 1\n"
                       "}\n");
  EXPECT_EQ(medium.rfind("  \"medium\": {\n", 0), 0u) << medium;
  EXPECT_EQ(r.Status, 0);
  if (UnderWine()) {
    EXPECT_EQ(abs.rfind("Z:\\tmp\\", 0), 0u) << abs;
  }
}

}  // namespace
}  // namespace ww::testing
