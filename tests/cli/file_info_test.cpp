// The inspect command on real files under Wine, output compared byte for byte.
// Wine's FSCTL_GET_RETRIEVAL_POINTERS is a stub whose single run goes
// backwards, so every inspection here reports the extent failure as the
// third warning; the extent map itself is tested through the seam.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/run_exe.h"
#include "support/temp_dir.h"

namespace ww::testing {
namespace {

const std::string kWarn1 =
    "File-level wiping cannot guarantee removal of old copies, snapshots, cloud copies, journal "
    "entries, backups, or prior versions.";
const std::string kWarn2 =
    "On SSD/NVMe media, logical overwrites may not map to the same physical NAND cells due to "
    "wear leveling.";
const std::string kWarn3 = "extent inspection failed: invalid retrieval pointer ordering";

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

// A folder of the test's own on drive Z:, which Wine maps to the Linux root
// (the temporary folder lies on C:, inside the prefix). Removed afterwards.
class ZFolder {
 public:
  ZFolder() {
    path_ = "Z:\\tmp\\ww-inspect-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64());
    ok_ = CreateDirectoryW(Wide(path_).c_str(), nullptr) != 0;
  }
  ~ZFolder() {
    if (!ok_) return;
    for (const std::string& f : files_) DeleteFileW(Wide(f).c_str());
    RemoveDirectoryW(Wide(path_).c_str());
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string full = path_ + "\\" + name;
    HANDLE h = CreateFileW(Wide(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << full;
    if (h == INVALID_HANDLE_VALUE) return full;
    DWORD wrote = 0;
    EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
    CloseHandle(h);
    files_.push_back(full);
    return full;
  }

 private:
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  std::string path_;
  bool ok_ = false;
  std::vector<std::string> files_;
};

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
  EXPECT_EQ(r.Out, "Target: " + abs +
                       "\n"
                       "Platform: windows\n"
                       "Size: 5 bytes\n"
                       "Volume/Device: " +
                       VolumeOf(abs) +
                       "\n"
                       "Cluster size: 4096 bytes\n"
                       "Extents: 0\n"
                       "Warning: " +
                       kWarn1 + "\nWarning: " + kWarn2 + "\nWarning: " + kWarn3 + "\n");
  EXPECT_EQ(r.Status, 0);
}

TEST(InspectCliOnZ, JsonOfARelativePath) {
  ZFolder z;
  ASSERT_TRUE(z.ok()) << "cannot create " << z.path();
  const std::string abs = z.Write("a.txt", "hello");
  ExeResult r = RunWipewright({"inspect", "--json", "a.txt"}, z.path());
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "{\n"
                   "  \"target_path\": \"a.txt\",\n"
                   "  \"abs_path\": \"" +
                       JsonEscaped(abs) +
                       "\",\n"
                       "  \"size\": 5,\n"
                       "  \"mode\": \"-rw-rw-rw-\",\n"
                       "  \"platform\": \"windows\",\n"
                       "  \"volume_or_device\": \"\\\\\\\\.\\\\Z:\",\n"
                       "  \"cluster_size\": 4096,\n"
                       "  \"extent_count\": 0,\n"
                       "  \"warnings\": [\n"
                       "    \"" +
                       kWarn1 + "\",\n    \"" + kWarn2 + "\",\n    \"" + kWarn3 +
                       "\"\n"
                       "  ]\n"
                       "}\n");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(abs.rfind("Z:\\tmp\\ww-inspect-", 0), 0u) << abs;
}

TEST_F(InspectCli, RefusedTargetsPrintOnlyTheError) {
  dir_.MakeDir("sub");
  dir_.MakeDir("AppData");
  dir_.Write("AppData\\x.txt", "x");
  struct Case {
    std::string path;
    std::string errPrefix;  // the whole line when `whole`
    bool whole;
  };
  const Case cases[] = {
      {dir_.Join("missing.bin"), "inspect failed: CreateFile " + dir_.Join("missing.bin") + ": ",
       false},
      {dir_.Join("sub"), "inspect failed: target is not a regular file: drwxrwxrwx\n", true},
      {"C:\\windows\\win.ini",
       "inspect failed: refuse system/sensitive path without --allow-system: C:\\windows\\win.ini\n",
       true},
      {dir_.Join("AppData\\x.txt"),
       "inspect failed: refuse AppData path without --allow-system: " + dir_.Join("AppData\\x.txt") +
           "\n",
       true},
  };
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"inspect"};
      if (json) args.push_back("--json");
      args.push_back(c.path);
      ExeResult r = RunWipewright(args);
      EXPECT_EQ(r.Out, "") << c.path;
      EXPECT_EQ(r.Status, 1) << c.path;
      if (c.whole) {
        EXPECT_EQ(r.Err, c.errPrefix) << c.path;
      } else {
        // The system's own reason follows; Wine words it its own way.
        EXPECT_EQ(r.Err.rfind(c.errPrefix, 0), 0u) << r.Err;
        EXPECT_GT(r.Err.size(), c.errPrefix.size() + 1) << r.Err;
        EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
      }
    }
  }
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
