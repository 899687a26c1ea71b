// SPDX-License-Identifier: Apache-2.0
#include "core/base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace ww::text {
namespace {

struct DecodeCase {
  std::string in;
  char32_t cp;
  std::size_t len;
  bool invalid;
};

TEST(Utf8, DecodesValidFormsAndRejectsEachInvalidByteAlone) {
  const std::vector<DecodeCase> cases = {
      {"A", U'A', 1, false},
      {"\xC3\xA4", U'\u00E4', 2, false},
      {"\xE2\x82\xAC", U'\u20AC', 3, false},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, false},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, false},
      {"\xEF\xBF\xBD", U'\uFFFD', 3, false},  // a real U+FFFD is valid
      {"\x80", 0xFFFD, 1, true},              // lone continuation
      {"\xC0\x80", 0xFFFD, 1, true},          // overlong NUL
      {"\xC1\xBF", 0xFFFD, 1, true},          // overlong
      {"\xE0\x9F\xBF", 0xFFFD, 1, true},      // overlong 3-byte
      {"\xED\xA0\x80", 0xFFFD, 1, true},      // surrogate U+D800
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, true},  // overlong 4-byte
      {"\xF4\x90\x80\x80", 0xFFFD, 1, true},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1, true},
      {"\xE2\x82", 0xFFFD, 1, true},          // truncated
      {"\xE2\x82" "A", 0xFFFD, 1, true},
      {"\xFF", 0xFFFD, 1, true},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    bool invalid = !c.invalid;
    EXPECT_EQ(DecodeUtf8(c.in, 0, &cp, &invalid), c.len) << Quote(c.in);
    EXPECT_EQ(cp, c.cp) << Quote(c.in);
    EXPECT_EQ(invalid, c.invalid) << Quote(c.in);
  }
  char32_t cp = 1;
  EXPECT_EQ(DecodeUtf8("ab", 2, &cp, nullptr), 0u);  // past the end: nothing read
}

TEST(Utf8, EncodesEveryLengthAndReplacesNonScalarValues) {
  std::string out;
  for (char32_t cp : {U'\x7F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000',
                      U'\U0010FFFF'}) {
    AppendUtf8(out, cp);
  }
  EXPECT_EQ(out, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
  out.clear();
  AppendUtf8(out, 0xD800);
  AppendUtf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf16, RoundTripsAndReplacesInvalidInput) {
  const std::string text = "C:\\d\xC3\xA4t\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::wstring wide = Widen(text);
  const std::wstring expected = {L'C', L':', L'\\', L'd', wchar_t(0xE4), L't', wchar_t(0x20AC),
                                 wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ(wide, expected);
  EXPECT_EQ(Narrow(wide), text);

  // One U+FFFD per invalid byte.
  EXPECT_EQ(Widen("a\xE2\x82z\xFF"),
            (std::wstring{L'a', wchar_t(0xFFFD), wchar_t(0xFFFD), L'z', wchar_t(0xFFFD)}));
  // Unpaired surrogates, either half, keep their own three bytes (a Windows
  // name may hold them), which come back as the same unit, and show as U+FFFD.
  const std::wstring lone = {wchar_t(0xD800), L'x', wchar_t(0xDC00), wchar_t(0xDBFF)};
  const std::string forms = "\xED\xA0\x80x\xED\xB0\x80\xED\xAF\xBF";
  EXPECT_EQ(Narrow(lone), forms);
  EXPECT_EQ(ReplaceSurrogateForms(forms), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ReplaceSurrogateForms("a\xED\x9F\xBF\xED\xA0"), "a\xED\x9F\xBF\xED\xA0");
  if constexpr (sizeof(wchar_t) == 2) {
    EXPECT_EQ(Widen(forms), lone);
  }
  // A pair still joins into one code point.
  EXPECT_EQ(Narrow(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}), "\xF0\x9F\x98\x80");
}

TEST(SystemPath, ConvertsAndRefusesAnEmbeddedNul) {
  std::wstring out;
  ASSERT_TRUE(ToSystemPath("C:\\x\xC3\xA4", &out).ok());
  EXPECT_EQ(out, (std::wstring{L'C', L':', L'\\', L'x', wchar_t(0xE4)}));
  EXPECT_EQ(out.c_str()[out.size()], L'\0');

  const Error e = ToSystemPath(std::string("C:\\a\0b", 6), &out);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "invalid argument");
  EXPECT_EQ(e.code(), 87u);
}

TEST(Space, IsExactlyTheWhiteSpaceSet) {
  const std::vector<char32_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                        0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                        0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                        0x2029, 0x202F, 0x205F, 0x3000};
  ASSERT_EQ(spaces.size(), 25u);
  int count = 0;
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    const bool expected = std::find(spaces.begin(), spaces.end(), cp) != spaces.end();
    EXPECT_EQ(IsSpace(cp), expected) << std::hex << static_cast<std::uint32_t>(cp);
    count += IsSpace(cp) ? 1 : 0;
  }
  EXPECT_EQ(count, 25);
  EXPECT_FALSE(IsSpace(0x180E));  // Mongolian vowel separator: no longer white space
  EXPECT_FALSE(IsSpace(0x200B));  // zero width space
  EXPECT_FALSE(IsSpace(0xFEFF));
  EXPECT_FALSE(IsSpace(0x10000 + 0x20));
}

TEST(Space, TrimRemovesUnicodeSpaceOnlyAtTheEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n", ""},
      {"\t\xC2\xA0", ""},                                        // tab and no-break space
      {"\xE3\x80\x80 a b \xE2\x80\xA8", "a b"},                  // U+3000 ... U+2028
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},                  // U+200B stays
      {" \x80 ", "\x80"},                                        // an invalid byte is not space
      {"a\xE2\x80", "a\xE2\x80"},                                // truncated sequence kept
      {"x\xC2\x85", "x"},                                        // U+0085
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << Quote(in);
}

TEST(Lower, UsesTheSimpleMapping) {
  const std::vector<std::pair<char32_t, char32_t>> cases = {
      {U'A', U'a'},           {U'Z', U'z'},           {U'a', U'a'},
      {U'@', U'@'},           {U'[', U'['},           {0xC4, 0xE4},          // Ä
      {0xD7, 0xD7},           {0xDE, 0xFE},           {0x178, 0xFF},         // × stays, Ÿ
      {0x100, 0x101},         {0x101, 0x101},         {0x130, 0x69},         // İ -> i
      {0x3A3, 0x3C3},         {0x3C2, 0x3C2},         {0x1C5, 0x1C6},        // Σ, ς, Dž
      {0x410, 0x430},         {0x1E9E, 0xDF},         {0x2126, 0x3C9},       // А, ẞ, Ω
      {0x212A, U'k'},         {0xFF21, 0xFF41},       {0x10400, 0x10428},    // K, Ａ, Deseret
      {0x1E921, 0x1E943},     {0x10FFFF, 0x10FFFF},   {0xDF, 0xDF},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(SimpleLower(in), want) << std::hex << static_cast<std::uint32_t>(in);
  }

  EXPECT_EQ(ToLowerSimple("C:\\Windows\\\xC3\x84\xCE\xA3\xC4\xB0"),
            "c:\\windows\\\xC3\xA4\xCF\x83i");
  // Invalid bytes pass through untouched.
  EXPECT_EQ(ToLowerSimple("A\xFF" "B\xE2\x82"), "a\xFF" "b\xE2\x82");
}

TEST(Print, FollowsGeneralCategories) {
  const std::vector<std::pair<char32_t, bool>> cases = {
      {0x20, true},     {U'~', true},     {0x1F, false},   {0x7F, false},  {0x85, false},
      {0xA0, false},    {0xA1, true},     {0xAD, false},   {0x300, true},  {0x2028, false},
      {0x200B, false},  {0x3000, false},  {0x4E00, true},  {0x9FFF, true}, {0xE000, false},
      {0xFFFD, true},   {0xFFFE, false},  {0x0378, false}, {0x1F600, true},
      {0x20000, true},  {0xE0001, false}, {0x10FFFF, false},
  };
  for (const auto& [cp, want] : cases) {
    EXPECT_EQ(IsPrint(cp), want) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Quote, EscapesLikeTheMessageForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"3.0", R"("3.0")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xFF\xE2\x82", R"("\xff\xe2\x82")"},
      {"d\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x98\x80", "\"d\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xC2\x85\xC2\xA0\xC2\xAD", R"("\u0085\u00a0\u00ad")"},
      {"\xE2\x80\xA8\xEF\xBB\xBF", R"("\u2028\ufeff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want);
}

// A name as messages and listings show it: unchanged unless it holds what
// could act on a terminal, split or reorder a line, or is no Unicode; then
// quoted with every such character, backslash and quote escaped.
TEST(ShowName, PlainNamesStayAndTheRestIsQuotedAndEscaped) {
  const struct {
    const char* label;
    std::string in;
    bool windows;
    std::string want;
  } cases[] = {
      {"empty", "", false, ""},
      {"plain", "/t/notes.txt", false, "/t/notes.txt"},
      {"letters of any script", "/t/caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80", false,
       "/t/caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"backslashes and quotes alone", "C:\\t\\a \"b\" \\x1b", true, "C:\\t\\a \"b\" \\x1b"},
      {"no-break space, zero-width joiner", "/t/a\xC2\xA0\xE2\x80\x8D", false,
       "/t/a\xC2\xA0\xE2\x80\x8D"},
      {"escape sequence", "/t/x\x1b[2J", false, R"("/t/x\x1b[2J")"},
      {"line feed, tab, return", "/t/a\nb\tc\r", false, R"("/t/a\nb\tc\r")"},
      {"other C0, DEL", std::string("/t/\0\x01\x07\x08\x0b\x0c\x7f", 10), false,
       R"("/t/\x00\x01\a\b\v\f\x7f")"},
      {"C1", "/t/\xC2\x9B" "31m\xC2\x85", false, R"("/t/\u009b31m\u0085")"},
      {"bidirectional controls", "/t/\xE2\x80\xAEtxt.exe\xD8\x9C\xE2\x81\xA6\xE2\x80\x8F", false,
       R"("/t/\u202etxt.exe\u061c\u2066\u200f")"},
      {"line separator", "/t/a\xE2\x80\xA8" "b", false, R"("/t/a\u2028b")"},
      {"not UTF-8", "/t/bad\xFF\xC3", false, R"("/t/bad\xff\xc3")"},
      {"own backslash and quote escaped", "C:\\t\\\"\x1b\"", true, R"("C:\\t\\\"\x1b\"")"},
      {"a leading quote", "\"x\"", false, R"("\"x\"")"},
      {"surrogate, Windows", "C:\\s\xED\xA0\x80x\xED\xBF\xBF", true, R"("C:\\s\ud800x\udfff")"},
      {"the same bytes, Linux", "/s\xED\xA0\x80", false, R"("/s\xed\xa0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowName(c.in, c.windows), c.want) << c.label;
}

// No name can pass for another: names a reader could confuse show apart.
TEST(ShowName, NoTwoNamesShowAlike) {
  for (const bool windows : {false, true}) {
    const std::vector<std::string> names = {
        "a\x1b", "a\\x1b", "\"a\\x1b\"", "\"a\x1b\"", "a\xFF", "a\\xff", "a\xC3\xBF",
        "a\n", "a\\n", "\"a\\n\"", "a\xED\xA0\x80", "a\\ud800", "\"a\\ud800\"",
        "a\xC2\x9B", "a\\u009b", "\"a\"", "a", "\"\"", "",
    };
    std::set<std::string> seen;
    for (const std::string& n : names) {
      EXPECT_TRUE(seen.insert(ShowName(n, windows)).second)
          << ::testing::PrintToString(n) << " shows as another name does: " << ShowName(n, windows);
    }
  }
}

TEST(Hex, IsLowerCase) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(Hex(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(Hex(bytes, 0), "");
}

}  // namespace
}  // namespace ww::text
