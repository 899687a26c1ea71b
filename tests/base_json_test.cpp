// SPDX-License-Identifier: Apache-2.0
#include "core/base/json.h"
#include "core/os/os.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace ww::json {
namespace {

// Checks the JSON writer by comparing its exact output text. The builders append members to an
// object, rendering turns the finished value into indented text, and the quoting and time
// formatting are also tested on their own at their edge cases. Members must come out in the order
// they were added, so the order of the calls in a test is part of what it expects. The last test
// reads the real clock and changes the time zone of the whole process while it does so.
std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

TEST(JsonRender, NestsWithTwoSpacesAndWritesEmptyContainersInline) {
  Object inner;
  AddInt(inner, "vcn", -1);
  // The largest unsigned 64-bit value; going through a signed type would print it as -1.
  AddUint(inner, "length", 18446744073709551615ull);
  Object doc;
  AddText(doc, "abs_path", "C:\\x\\y.bin");
  AddBool(doc, "block_mode", false);
  AddList(doc, "extents", Array{Value{inner}, Value{Object{}}});
  // Added directly because AddList leaves out an empty list, as the next test shows.
  doc.emplace_back("empty_list", Value{Array{}});
  doc.emplace_back("empty_object", Value{Object{}});
  AddTextList(doc, "warnings", {"One.", "Two."});

  EXPECT_EQ(Render(Value{doc}),
            "{\n"
            "  \"abs_path\": \"C:\\\\x\\\\y.bin\",\n"
            "  \"block_mode\": false,\n"
            "  \"extents\": [\n"
            "    {\n"
            "      \"vcn\": -1,\n"
            "      \"length\": 18446744073709551615\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"warnings\": [\n"
            "    \"One.\",\n"
            "    \"Two.\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(Render(Value{Object{}}), "{}");
  // This value has no positive counterpart in 64 bits, so a writer that negates first and then
  // prints would overflow.
  EXPECT_EQ(Render(Value{std::int64_t{INT64_MIN}}), "-9223372036854775808");
}

TEST(JsonRender, BuildersLeaveOutOnlyWhatIsMarkedAndEmpty) {
  Object o;
  // The trailing true asks for the member to be left out when its value is empty, zero or false.
  // The two list builders do so without being asked.
  AddText(o, "t0", "", true);
  AddInt(o, "i0", 0, true);
  AddUint(o, "u0", 0, true);
  AddBool(o, "b0", false, true);
  AddTextList(o, "l0", {});
  AddList(o, "a0", {});
  EXPECT_TRUE(o.empty());

  AddText(o, "t", "");
  AddInt(o, "i", 0);
  AddUint(o, "u", 0);
  AddBool(o, "b", false);
  // Left out means exactly empty: a single space, -1 and true are written despite the mark.
  AddText(o, "t1", " ", true);
  AddInt(o, "i1", -1, true);
  AddBool(o, "b1", true, true);
  // A time is written even when it is zero, which reads as the start of 1970.
  AddTime(o, "time", Instant{});
  EXPECT_EQ(Render(Value{o}),
            "{\n  \"t\": \"\",\n  \"i\": 0,\n  \"u\": 0,\n  \"b\": false,\n  \"t1\": \" \",\n"
            "  \"i1\": -1,\n  \"b1\": true,\n  \"time\": \"1970-01-01T00:00:00Z\"\n}");
}

TEST(JsonQuote, EscapesEveryRequiredCharacter) {
  // Some inputs are spelled with care. The control character row passes its length because it
  // begins with a NUL, and "a\xFF" is split from "b" because b would otherwise be read as another
  // hex digit. Invalid UTF-8 gives one replacement per byte, so the truncated pair E2 82 becomes
  // two.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", R"("plain text")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x0b\x1f\x7f", 5), R"("\u0000\u0001\u000b\u001f\u007f")"},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      // The C1 controls and the bidirectional controls, which a viewer would
      // act on or reorder the line around; their neighbours stay as they are.
      {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\"\\u0080\\u009b\\u009f\xC2\xA0\""},
      {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", R"("\u061c\u200e\u200f")"},
      {"\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9", R"("\u202a\u202e\u2066\u2069")"},
      {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\""},
      {"d\xC3\xA4t\xF0\x9F\x98\x80", "\"d\xC3\xA4t\xF0\x9F\x98\x80\""},
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},          // one per invalid byte
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},        // a real U+FFFD stays
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quoted(in), want);

  std::string out = "x";
  AppendQuoted(out, "y");
  EXPECT_EQ(out, "x\"y\"");  // appends, keeps what was there
}

TEST(JsonTime, FormatsRfc3339WithTrimmedFractionAndOffset) {
  constexpr std::int64_t kS = 1'000'000'000;
  struct Case {
    // Nanoseconds since 1970 in UTC; the offset is in seconds east of UTC and shifts only the
    // local time shown, not the instant.
    std::int64_t nanos;
    std::int32_t offset;
    const char* want;
  };
  // Times before 1970 must round down to the second: -1.5 s is second -2 plus 0.5, hence
  // 23:59:58.5. A negative offset is split by magnitude, so -19800 gives -05:30. In the last row,
  // adding 14 hours in nanoseconds would overflow, so the offset has to be applied in seconds.
  const std::vector<Case> cases = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1700000000 * kS + 123456789, 3600, "2023-11-14T23:13:20.123456789+01:00"},
      {1700000000 * kS + 500000000, 0, "2023-11-14T22:13:20.5Z"},
      {1700000000 * kS + 1000, 0, "2023-11-14T22:13:20.000001Z"},
      {1700000000 * kS, -(5 * 3600 + 30 * 60), "2023-11-14T16:43:20-05:30"},
      {1700000000 * kS, 5 * 3600 + 45 * 60, "2023-11-15T03:58:20+05:45"},
      {1704067199 * kS, 3600, "2024-01-01T00:59:59+01:00"},
      {1704067200 * kS, -3600, "2023-12-31T23:00:00-01:00"},
      {951782400 * kS, 0, "2000-02-29T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59.999999999Z"},
      {-2 * kS + 500000000, 0, "1969-12-31T23:59:58.5Z"},
      {-kS, 0, "1969-12-31T23:59:59Z"},
      {INT64_MIN, 0, "1677-09-21T00:12:43.145224192Z"},
      {INT64_MAX, 0, "2262-04-11T23:47:16.854775807Z"},
      {INT64_MAX, 14 * 3600, "2262-04-12T13:47:16.854775807+14:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTime(Instant{c.nanos, c.offset}), c.want) << c.nanos << " " << c.offset;
  }
}

#ifndef _WIN32
// The clock reports the offset of the local zone in force; the zone here is
// fixed through TZ, which the C library reads again on tzset().
TEST(JsonTime, ClockCarriesTheLocalOffset) {
  const char* saved = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string savedValue = saved != nullptr ? saved : "";
  // POSIX writes the sign the other way round: -05:30 here means five and a half hours east,
  // reported as +05:30.
  setenv("TZ", "XST-05:30", 1);
  tzset();
  const Instant t = os::DefaultOps().Now();
  // An unset TZ and an empty one are different settings, so the variable is removed again if it
  // was not there before.
  if (saved != nullptr) {
    setenv("TZ", savedValue.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Without this second call the C library could keep the test's zone for later tests. The checks
  // come after it and need only the stored instant.
  tzset();
  EXPECT_EQ(t.OffsetSeconds, 5 * 3600 + 30 * 60);
  EXPECT_GT(t.UnixNanos, std::int64_t{1'700'000'000} * 1'000'000'000);  // after November 2023
  EXPECT_EQ(FormatTime(t).substr(FormatTime(t).size() - 6), "+05:30");
}
#endif

}  // namespace
}  // namespace ww::json
