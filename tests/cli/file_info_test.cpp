// The inspect command on real files, output compared byte for byte. Under Wine
// FSCTL_GET_RETRIEVAL_POINTERS is a stub whose single run goes backwards; on
// Windows a file of a few bytes lives inside its NTFS file record and has no
// clusters. Either way the extent query of these small files fails, and the
// inspection reports it as the third warning. Real extent maps are tested in
// real_windows_test.cpp, crafted ones through the seam.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "support/real_windows.h"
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

std::string JsonEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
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

class InspectCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must be one the guard accepts (not under an AppData folder).
    ASSERT_EQ(dir_.path().find("\\AppData\\"), std::string::npos) << dir_.path();
    ASSERT_EQ(dir_.path().compare(1, 2, ":\\"), 0) << dir_.path();
    dir_.Write("a.txt", "hello");
  }
  TempDir dir_;
};

TEST_F(InspectCli, TextListing) {
  const std::string abs = dir_.Join("a.txt");
  ExeResult r = RunWipewright({"inspect", abs});
  EXPECT_EQ(r.Err, "");
  std::string medium;
  EXPECT_EQ(CutMedium(r.Out, &medium), "Target: " + abs +
                       "\n"
                       "Platform: windows\n"
                       "Size: 5 bytes\n"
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
void MakeLongDir(const std::string& path) {
  std::wstring w;
  ASSERT_TRUE(os::SystemPathForm(path, &w).ok());
  ASSERT_TRUE(CreateDirectoryW(w.c_str(), nullptr)) << path << ": " << GetLastError();
}

void WriteLong(const std::string& path, const std::string& bytes) {
  std::wstring w;
  ASSERT_TRUE(os::SystemPathForm(path, &w).ok());
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << ": " << GetLastError();
  DWORD wrote = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
  CloseHandle(h);
}

bool ExistsLong(const std::string& path) {
  std::wstring w;
  return os::SystemPathForm(path, &w).ok() && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Paths past the classic 260 characters, typed absolute and relative, and a
// name of 255 characters: listed exactly, then wiped.
TEST_F(InspectCli, LongPathsAndLongNames) {
  const std::string d1(100, 'd'), d2(100, 'e');
  const std::string rel = d1 + "\\" + d2 + "\\" + std::string(251, 'n') + ".txt";
  MakeLongDir(dir_.Join(d1));
  MakeLongDir(dir_.Join(d1 + "\\" + d2));
  const std::string abs = dir_.Join(rel);
  ASSERT_GT(abs.size(), 460u);
  for (bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative" : "absolute");
    const std::string typed = relative ? rel : abs;
    const std::string cwd = relative ? dir_.path() : "";
    WriteLong(abs, "long");
    ExeResult r = RunWipewright({"inspect", typed}, cwd);
    EXPECT_EQ(r.Err, "");
    std::string medium;
    EXPECT_EQ(CutMedium(r.Out, &medium),
              "Target: " + abs + "\nPlatform: windows\nSize: 4 bytes\nVolume/Device: " +
                  VolumeOf(abs) + "\nCluster size: " + ClusterSizeOf(abs) +
                  " bytes\nExtents: 0\nWarning: " + kWarn1 + "\nWarning: " + kWarn2 +
                  "\nWarning: " + ExtentWarning() + "\n");
    EXPECT_EQ(r.Status, 0);
    ExeResult w = RunWipewright({"wipe", "--yes", "--report-dir", dir_.Join("r"), typed}, cwd);
    EXPECT_EQ(w.Err, "");
    ASSERT_EQ(w.Status, 0) << w.Out;
    Summary s = ParseSummary(w.Out);
    EXPECT_EQ(s.status, "completed");
    EXPECT_EQ(s.bytes, "4");
    EXPECT_EQ(s.deleted, "true");
    const std::string json = CheckedReport(dir_, s.report, s.sha);
    EXPECT_TRUE(Has(json, "\"target_path\": \"" + JsonEscaped(typed) + "\","));
    EXPECT_TRUE(Has(json, "\"abs_path\": \"" + JsonEscaped(abs) + "\","));
    EXPECT_FALSE(ExistsLong(abs));
  }
}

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

TEST_F(InspectCli, RefusedTargetsPrintOnlyTheError) {
  dir_.MakeDir("sub");
  dir_.MakeDir("AppData");
  dir_.Write("AppData\\x.txt", "x");
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {dir_.Join("missing.bin"), "inspect failed: CreateFile " + dir_.Join("missing.bin") + ": " +
                                     os::SystemMessage(ERROR_FILE_NOT_FOUND) + "\n"},
      {dir_.Join("sub"), "inspect failed: target is not a regular file: drwxrwxrwx\n"},
      {dir_.Join("AppData\\x.txt"),
       "inspect failed: refuse AppData path without --allow-system: " + dir_.Join("AppData\\x.txt") +
           "\n"},
  };
  for (const auto& c : cases) {
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"inspect"};
      if (json) args.push_back("--json");
      args.push_back(c.path);
      ExeResult r = RunWipewright(args);
      EXPECT_EQ(r.Out, "") << c.path;
      EXPECT_EQ(r.Status, 1) << c.path;
      EXPECT_EQ(r.Err, c.err) << c.path;
    }
  }
}

// A file of the test's own in a folder it made inside the Windows folder,
// never a real system file.
TEST(InspectCliSystem, FileInTheWindowsFolderIsRefusedUnlessAllowed) {
  TempDir sys(WindowsFolder());
  if (sys.path().empty()) GTEST_SKIP() << "needs a folder in the Windows folder: " << sys.error();
  ExpectInspectRefusedUnlessAllowed(sys, "windows");
}

TEST_F(InspectCli, AllowSystemInspectsAnAppDataFile) {
  dir_.MakeDir("AppData");
  dir_.Write("AppData\\x.txt", "xyz");
  ExeResult r = RunWipewright({"inspect", "--allow-system", dir_.Join("AppData\\x.txt")});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.rfind("Target: " + dir_.Join("AppData\\x.txt") + "\nPlatform: windows\nSize: 3 bytes\n", 0),
            0u)
      << r.Out;
  EXPECT_EQ(r.Status, 0);
}

}  // namespace
}  // namespace ww::testing
