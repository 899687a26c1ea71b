// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/safe/status.h"
#include "core/safe/target.h"

namespace ww {
namespace {

// Checks how a file's attributes and reparse tag become a mode, how a mode prints, and how
// NormalizeTarget accepts or refuses a path. Two tables feed hand-built statuses through
// FileStatusFromEntry and ModeString without touching a disk. The fixture then replaces path
// resolution and both status queries with fakes that answer from a shared map and log each call. A
// path travels from FullPath through cleaning to StatNoFollow and then StatFollow, and the log
// lets tests prove where that path stopped. Entries must therefore be planted under the cleaned
// absolute path before NormalizeTarget is called.
constexpr std::uint32_t kArchive = 0x20;
// Windows marks name surrogates with bit 0x20000000, which is clear in 0x9000001A and set in
// 0xA0000019. With the directory attribute, the first therefore keeps its directory bit
// ("d?rwxrwxrwx") while the second loses it ("?rw-rw-rw-").
constexpr std::uint32_t kOtherTag = 0x9000001A;          // a cloud-file tag: not a name surrogate
constexpr std::uint32_t kOtherSurrogateTag = 0xA0000019;  // name surrogate, not a link

// FromHandle keeps its default here, so a FileType added afterwards has no effect on the mode; the
// notOpened case relies on that.
os::EntryStatus Entry(std::uint32_t attrs, std::uint32_t tag = 0, std::int64_t size = 0) {
  os::EntryStatus e;
  e.Attributes = attrs;
  e.ReparseTag = tag;
  e.Size = size;
  return e;
}

// The tag stays 0, so a case that needs an opened link must set ReparseTag itself.
os::EntryStatus Opened(std::uint32_t attrs, std::uint32_t fileType) {
  os::EntryStatus e = Entry(attrs);
  e.FileType = fileType;
  e.FromHandle = true;
  return e;
}

// The text is one letter for each set type bit from bit 31 down to 19, or a single '-' if none is
// set, then nine permission characters. For example, 0751 gives rwx, r-x and --x.
TEST(ModeString, Table) {
  const struct {
    std::uint32_t mode;
    const char* text;
  } cases[] = {
      {0666, "-rw-rw-rw-"},
      {0444, "-r--r--r--"},
      {0751, "-rwxr-x--x"},
      {0, "----------"},
      {kModeDir | 0777, "drwxrwxrwx"},
      {kModeDir | 0555, "dr-xr-xr-x"},
      {kModeIrregular | 0666, "?rw-rw-rw-"},
      {kModeSymlink | 0666, "Lrw-rw-rw-"},
      {kModeDevice | kModeCharDevice | 0666, "Dcrw-rw-rw-"},
      {kModeDir | kModeIrregular | 0777, "d?rwxrwxrwx"},
      {0xFFF80000u | 0777, "dalTLDpSugct?rwxrwxrwx"},
      // Bits 18 to 9 carry no letter.
      {0x0007FE00u | 0600, "-rw-------"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ModeString(c.mode), c.text);
  }
}

// Read-only removes the three write bits, turning 0666 into 0444 and 0777 into 0555. Links and
// other name surrogates lose the directory bit and its execute bits even when the directory
// attribute is set, whereas a de-duplicated file counts as a regular one.
TEST(FileStatusFromEntry, Table) {
  const struct {
    const char* what;
    os::EntryStatus entry;
    const char* mode;
  } cases[] = {
      {"file", Entry(kArchive), "-rw-rw-rw-"},
      {"read-only file", Entry(kArchive | os::kAttrReadOnly), "-r--r--r--"},
      {"directory", Entry(os::kAttrDirectory), "drwxrwxrwx"},
      {"read-only directory", Entry(os::kAttrDirectory | os::kAttrReadOnly), "dr-xr-xr-x"},
      {"symlink to a file", Entry(os::kAttrReparsePoint, os::kReparseTagSymlink), "Lrw-rw-rw-"},
      {"symlink to a directory",
       Entry(os::kAttrReparsePoint | os::kAttrDirectory, os::kReparseTagSymlink), "Lrw-rw-rw-"},
      {"junction", Entry(os::kAttrReparsePoint | os::kAttrDirectory, os::kReparseTagMountPoint),
       "?rw-rw-rw-"},
      {"other name surrogate",
       Entry(os::kAttrReparsePoint | os::kAttrDirectory, kOtherSurrogateTag), "?rw-rw-rw-"},
      {"socket", Entry(os::kAttrReparsePoint | kArchive, os::kReparseTagAfUnix), "Srw-rw-rw-"},
      {"de-duplicated file", Entry(os::kAttrReparsePoint | kArchive, os::kReparseTagDedup),
       "-rw-rw-rw-"},
      {"read-only de-duplicated file",
       Entry(os::kAttrReparsePoint | os::kAttrReadOnly, os::kReparseTagDedup), "-r--r--r--"},
      {"other reparse file", Entry(os::kAttrReparsePoint, kOtherTag), "?rw-rw-rw-"},
      {"other reparse directory", Entry(os::kAttrReparsePoint | os::kAttrDirectory, kOtherTag),
       "d?rwxrwxrwx"},
      // A tag means nothing without the reparse-point attribute.
      {"stale tag", Entry(kArchive, os::kReparseTagSymlink), "-rw-rw-rw-"},
      {"character device", Opened(0, os::kFileTypeChar), "Dcrw-rw-rw-"},
      {"pipe", Opened(0, os::kFileTypePipe), "prw-rw-rw-"},
      {"disk file", Opened(kArchive, os::kFileTypeDisk), "-rw-rw-rw-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ModeString(FileStatusFromEntry(c.entry).Mode), c.mode);
  }

  // A file type counts only when it was read from a handle.
  os::EntryStatus notOpened = Entry(0);
  notOpened.FileType = os::kFileTypeChar;
  EXPECT_EQ(ModeString(FileStatusFromEntry(notOpened).Mode), "-rw-rw-rw-");
  // A link opened as itself gets no device bits either.
  os::EntryStatus linkDevice = Opened(os::kAttrReparsePoint, os::kFileTypeChar);
  linkDevice.ReparseTag = os::kReparseTagSymlink;
  EXPECT_EQ(ModeString(FileStatusFromEntry(linkDevice).Mode), "Lrw-rw-rw-");

  // This size needs 41 bits, so cutting it to 32 anywhere on the way would fail here.
  EXPECT_EQ(FileStatusFromEntry(Entry(kArchive, 0, 0x123456789AB)).Size, 0x123456789AB);
}

// A small machine behind the seam: what each status query reports for a path.
struct FakeEntry {
  os::EntryStatus noFollow, follow;
  Error noFollowError, followError;
};

// The fakes are free functions, so their state lives in these globals. Keys match exactly: the
// cleaned absolute path, with backslashes.
std::map<std::string, FakeEntry> g_entries;
// One line per fake call, in order, written before the fake decides whether to fail.
std::vector<std::string> g_calls;
Error g_fullPathError;

// "a.txt" becomes "C:\work\a.txt", while a path with ':' as its second character is returned as it
// is. A planted g_fullPathError wins over both and leaves the output untouched.
Error FakeFullPath(const std::string& path, std::string* out) {
  g_calls.push_back("FullPath " + path);
  if (!g_fullPathError.ok()) return g_fullPathError;
  // Relative paths resolve against C:\work; the text otherwise stays as given,
  // so the cleaning that follows has work to do.
  *out = (path.size() >= 2 && path[1] == ':') ? path : "C:\\work\\" + path;
  return {};
}

Error Missing(const std::string& path) {
  return os::PathError("CreateFile", path, Error::Sys("File not found.", os::kErrFileNotFound));
}

Error FakeStatNoFollow(const std::string& path, os::EntryStatus* out) {
  g_calls.push_back("StatNoFollow " + path);
  auto it = g_entries.find(path);
  if (it == g_entries.end()) return Missing(path);
  if (!it->second.noFollowError.ok()) return it->second.noFollowError;
  *out = it->second.noFollow;
  return {};
}

Error FakeStatFollow(const std::string& path, os::EntryStatus* out) {
  g_calls.push_back("StatFollow " + path);
  auto it = g_entries.find(path);
  if (it == g_entries.end()) return Missing(path);
  if (!it->second.followError.ok()) return it->second.followError;
  *out = it->second.follow;
  return {};
}

// The globals outlive each fixture object, so SetUp must empty them or one test's entries and
// calls would leak into the next.
class NormalizeTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_entries.clear();
    g_calls.clear();
    g_fullPathError = Error();
    // These are Windows paths: the Windows rules, whatever the host.
    o_->Flavor = os::Platform::Windows;
    o_->FullPath = &FakeFullPath;
    o_->StatNoFollow = &FakeStatNoFollow;
    o_->StatFollow = &FakeStatFollow;
  }

  // Both errors stay empty, so both queries succeed; a failing query needs a FakeEntry built by
  // hand.
  static void Add(const std::string& path, const os::EntryStatus& noFollow,
                  const os::EntryStatus& follow) {
    g_entries[path] = FakeEntry{noFollow, follow, {}, {}};
  }
  static void AddPlain(const std::string& path, const os::EntryStatus& e) { Add(path, e, e); }

  // The message of a refusal; the outputs must be empty whenever it fails.
  static std::string Refusal(const std::string& path) {
    // Junk is planted in both outputs so that the checks below prove a failure clears them, not
    // merely that it leaves them alone.
    std::string abs = "stale";
    FileStatus st{7, 7};
    Error e = NormalizeTarget(path, &abs, &st);
    // GoogleTest's ASSERT macros need a void function, so this helper can only use EXPECT.
    EXPECT_FALSE(e.ok()) << path;
    EXPECT_EQ(abs, "");
    EXPECT_EQ(st.Size, 0);
    EXPECT_EQ(st.Mode, 0u);
    return e.message();
  }

  os::OpsOverride o_;
};

TEST_F(NormalizeTargetTest, BlankPathsAreRefusedBeforeAnyLookup) {
  // Two of these hold non-ASCII blanks, which a test for ASCII whitespace alone would let through.
  for (const char* blank : {"", "   ", "\t\xC2\xA0", "\xE3\x80\x80\n"}) {
    EXPECT_EQ(Refusal(blank), "empty target path");
  }
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(NormalizeTargetTest, RegularFileComesBackAbsoluteAndClean) {
  AddPlain("C:\\work\\sub\\a.txt", Entry(kArchive, 0, 42));
  std::string abs;
  FileStatus st;
  // Resolution yields "C:\work\sub//x/../a.txt/"; cleaning then cancels "x" against "..", drops
  // the last separator and turns the slashes round.
  ASSERT_TRUE(NormalizeTarget("sub//x/../a.txt/", &abs, &st).ok());
  EXPECT_EQ(abs, "C:\\work\\sub\\a.txt");
  EXPECT_EQ(st.Size, 42);
  EXPECT_EQ(ModeString(st.Mode), "-rw-rw-rw-");
  // The path goes to resolution as typed; the queries see the cleaned form.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"FullPath sub//x/../a.txt/",
                                               "StatNoFollow C:\\work\\sub\\a.txt",
                                               "StatFollow C:\\work\\sub\\a.txt"}));
}

TEST_F(NormalizeTargetTest, SurroundingBlanksReachResolutionUnchanged) {
  AddPlain("C:\\work\\ a.txt ", Entry(kArchive));
  std::string abs;
  FileStatus st;
  ASSERT_TRUE(NormalizeTarget(" a.txt ", &abs, &st).ok());
  // Of the two spaces, the first belongs to the log's format and the second to the path.
  EXPECT_EQ(g_calls.front(), "FullPath  a.txt ");
  EXPECT_EQ(abs, "C:\\work\\ a.txt ");
}

TEST_F(NormalizeTargetTest, SymlinkIsRefusedBeforeItsTargetIsExamined) {
  // The target is an ordinary file, so only the status of the link itself can cause the refusal.
  Add("C:\\work\\link.txt", Entry(os::kAttrReparsePoint, os::kReparseTagSymlink),
      Entry(kArchive, 0, 10));
  EXPECT_EQ(Refusal("link.txt"), "refuse to operate on symlink/reparse point");
  EXPECT_EQ(g_calls.back(), "StatNoFollow C:\\work\\link.txt");
}

TEST_F(NormalizeTargetTest, WhatIsNotARegularFileIsRefusedWithItsMode) {
  const os::EntryStatus dir = Entry(os::kAttrDirectory);
  // The junction itself would print as "?rw-rw-rw-". The "drwxrwxrwx" expected below shows that
  // the refusal reports the mode from the second query.
  Add("C:\\work\\junction", Entry(os::kAttrReparsePoint | os::kAttrDirectory,
                                  os::kReparseTagMountPoint), dir);
  AddPlain("C:\\work\\dir", dir);
  AddPlain("C:\\work\\ro-dir", Entry(os::kAttrDirectory | os::kAttrReadOnly));
  AddPlain("C:\\work\\cloud", Entry(os::kAttrReparsePoint, kOtherTag));
  AddPlain("C:\\work\\sock", Entry(os::kAttrReparsePoint, os::kReparseTagAfUnix));
  // Only the L bit stops the first check: a device passes it and fails the second.
  AddPlain("C:\\work\\dev", Opened(0, os::kFileTypeChar));

  const std::string prefix = "target is not a regular file: ";
  EXPECT_EQ(Refusal("junction"), prefix + "drwxrwxrwx");
  EXPECT_EQ(Refusal("dir"), prefix + "drwxrwxrwx");
  EXPECT_EQ(Refusal("ro-dir"), prefix + "dr-xr-xr-x");
  EXPECT_EQ(Refusal("cloud"), prefix + "?rw-rw-rw-");
  EXPECT_EQ(Refusal("sock"), prefix + "Srw-rw-rw-");
  EXPECT_EQ(Refusal("dev"), prefix + "Dcrw-rw-rw-");
}

TEST_F(NormalizeTargetTest, DedupAndReadOnlyFilesAreAccepted) {
  // The reparse attribute alone is no ground for refusal: this tag leaves no type bit in the mode.
  AddPlain("C:\\work\\dedup.bin", Entry(os::kAttrReparsePoint | kArchive, os::kReparseTagDedup, 5));
  AddPlain("C:\\work\\ro.txt", Entry(os::kAttrReadOnly, 0, 3));
  std::string abs;
  FileStatus st;
  ASSERT_TRUE(NormalizeTarget("dedup.bin", &abs, &st).ok());
  EXPECT_EQ(ModeString(st.Mode), "-rw-rw-rw-");
  EXPECT_EQ(st.Size, 5);
  ASSERT_TRUE(NormalizeTarget("C:\\work\\ro.txt", &abs, &st).ok());
  EXPECT_EQ(abs, "C:\\work\\ro.txt");
  EXPECT_EQ(ModeString(st.Mode), "-r--r--r--");
}

TEST_F(NormalizeTargetTest, PlatformErrorsPassThroughUnchanged) {
  // A missing file: the status query's own wording and code.
  EXPECT_EQ(Refusal("missing.txt"), "CreateFile C:\\work\\missing.txt: File not found.");

  std::string abs;
  FileStatus st;
  // Refusal returns only the message, so the call is repeated to check that the code survives too.
  Error e = NormalizeTarget("missing.txt", &abs, &st);
  EXPECT_EQ(e.code(), os::kErrFileNotFound);

  // A junction whose target is gone fails in the second query.
  FakeEntry dangling;
  // A junction has no L bit, so it passes the first check and the second query is reached.
  dangling.noFollow = Entry(os::kAttrReparsePoint | os::kAttrDirectory, os::kReparseTagMountPoint);
  dangling.followError = Missing("C:\\work\\dangling");
  g_entries["C:\\work\\dangling"] = dangling;
  EXPECT_EQ(Refusal("dangling"), "CreateFile C:\\work\\dangling: File not found.");

  // Resolution fails before any status query, and its message comes back without a call name or
  // path added in front.
  g_fullPathError = Error::Sys("The filename, directory name, or volume label syntax is incorrect.", 123);
  e = NormalizeTarget("bad|name", &abs, &st);
  EXPECT_EQ(e.message(), "The filename, directory name, or volume label syntax is incorrect.");
  EXPECT_EQ(e.code(), 123u);
}

}  // namespace
}  // namespace ww
