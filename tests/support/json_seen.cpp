// SPDX-License-Identifier: Apache-2.0
#include "support/json_seen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ww::testing {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 in the tests; on Windows the wide form is what reaches
// the system.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Turns the running test's suite and name into one file name part. Anything but ASCII letters,
// digits, '.' and '-' becomes '_', so a parameterized test "Sizes/Wipe.Runs/3" gives
// "Sizes_Wipe.Runs_3" and its slashes cannot lead into subfolders.
std::string NameForThisTest() {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = t == nullptr ? "outside-a-test"
                                  : std::string(t->test_suite_name()) + "." + t->name();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    if (!plain) c = '_';
  }
  return name;
}

// Must return void, because the ASSERT macros leave it with a plain return. Without
// WW_JSON_SEEN_DIR it does nothing.
void Keep(const char* kind, const std::string& bytes) {
#ifdef WW_JSON_SEEN_DIR
  static std::atomic<int> serial{0};
  const fs::path dir = PathOf(WW_JSON_SEEN_DIR) / kind;
  std::error_code ec;
  fs::create_directories(dir, ec);
  ASSERT_FALSE(ec) << "cannot make " << dir.string() << ": " << ec.message();
  // The serial is shared by all kinds in this process, so a test that runs the program several
  // times gets a separate file for each text.
  const fs::path file = dir / (NameForThisTest() + "-" + std::to_string(++serial) + ".json");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << file.string();
#else
  (void)kind;
  (void)bytes;
#endif
}

}  // namespace

void KeepJsonSeen(const std::vector<std::string>& args, const std::string& cwd,
                  const ExeResult& r) {
  if (!args.empty() && args[0] == "inspect" && r.Status == 0 && r.Out.rfind("{", 0) == 0) {
    Keep("inspection", r.Out);
  }
  for (const char* label : {"\nreport: ", "\npartial report: "}) {
    // The added newline lets a label match on the very first line of the output. Since each label
    // starts with a newline, "report: " does not match a second time inside "partial report: ".
    const std::string text = "\n" + r.Out;
    for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
      const std::size_t from = at + std::char_traits<char>::length(label);
      const std::size_t end = text.find('\n', from);
      // A path on a last line without a newline runs to the end of the text: substr takes npos as
      // "the rest".
      const std::string path = text.substr(from, end == std::string::npos ? end : end - from);
      fs::path p = PathOf(path);
      if (p.is_relative()) p = (cwd.empty() ? fs::current_path() : PathOf(cwd)) / p;
      std::ifstream in(p, std::ios::binary);
      if (!in) continue;  // a test that removed it, or a path the test expects to be wrong
      Keep("report", std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
}

}  // namespace ww::testing
