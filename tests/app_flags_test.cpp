// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/flags.h"

namespace ww::app {
namespace {

using Args = std::vector<std::string>;
using Result = ParseOutcome::Result;

// Shaped like the wipe command's set: one option of every kind, one boolean
// that defaults to true.
FlagSet TestSet() {
  // The empty braces leave a default at its zero value (empty text, 0 or false), so only mode,
  // passes and delete are given another one below. yes and ack keep theirs, and kUsage shows no
  // default for them.
  FlagSpec mode{"mode", FlagKind::Text, {}, "overwrite mode", nullptr};
  mode.Default.Text = "random";
  FlagSpec passes{"passes", FlagKind::Int, {}, "overwrite passes", nullptr};
  passes.Default.Int = 1;
  FlagSpec del{"delete", FlagKind::Bool, {}, "delete after", nullptr};
  del.Default.Bool = true;
  FlagSpec yes{"yes", FlagKind::Bool, {}, "confirm", nullptr};
  FlagSpec ack{"ack", FlagKind::Text, {}, "phrase", nullptr};
  // Mode, passes, delete, yes, ack is not alphabetical, so the usage test passes only if FlagUsage
  // sorts by name. A sorted list here would no longer show that.
  return FlagSet{"t", {mode, passes, del, yes, ack}};
}

// Must change together with TestSet. An option takes two lines: a single dash with the name, then
// four spaces, a tab and the description. Text and integer options name their type and booleans do
// not; a text default is quoted, the others are bare.
constexpr const char* kUsage =
    "Usage of t:\n"
    "  -ack string\n    \tphrase\n"
    "  -delete\n    \tdelete after (default true)\n"
    "  -mode string\n    \toverwrite mode (default \"random\")\n"
    "  -passes int\n    \toverwrite passes (default 1)\n"
    "  -yes\n    \tconfirm\n";

TEST(Flags, UsageListsOptionsByNameWithTypesAndNonZeroDefaults) {
  EXPECT_EQ(FlagUsage(TestSet()), kUsage);
}

// A row states the value of each of the five options, not just those on its command line, so a
// parse that disturbs an unrelated option fails too.
struct OkCase {
  Args In;
  std::string Mode;
  std::int64_t Passes;
  bool Delete;
  bool Yes;
  std::string Ack;
  // What is left from the first argument that is not an option. A "--" that ends the options is
  // dropped, but a second one is kept: {"--yes", "--", "--", "x"} leaves {"--", "x"}.
  Args Positionals;
};

// One dash and two dashes mean the same, and only the first "=" splits name from value, so
// "--mode=a=b" gives "a=b". A lone "-", an empty argument and "/yes" are not options and end the
// option part.
TEST(Flags, ParsesValuesAndPositionals) {
  // The last row traced: mode goes zero, then random; passes goes 2, then 5; yes goes true, then
  // false through "=0". Joined and separate values may be mixed freely, as the later one replaces
  // the earlier in either form.
  const OkCase cases[] = {
      {{}, "random", 1, true, false, "", {}},
      {{"--yes", "f"}, "random", 1, true, true, "", {"f"}},
      {{"-yes", "f"}, "random", 1, true, true, "", {"f"}},
      // A boolean never swallows the next argument.
      {{"--delete", "false"}, "random", 1, true, false, "", {"false"}},
      {{"--delete=false", "f"}, "random", 1, false, false, "", {"f"}},
      {{"-mode", "zero", "--passes", "3", "x"}, "zero", 3, true, false, "", {"x"}},
      {{"--mode=", "f"}, "", 1, true, false, "", {"f"}},
      {{"--mode=a=b"}, "a=b", 1, true, false, "", {}},
      // A text option takes the next argument whatever it looks like.
      {{"--ack", "--yes"}, "random", 1, true, false, "--yes", {}},
      {{"--ack", "-h"}, "random", 1, true, false, "-h", {}},
      {{"--ack", ""}, "random", 1, true, false, "", {}},
      {{"--passes", "-5"}, "random", -5, true, false, "", {}},
      // Options end at the first positional argument.
      {{"f", "--yes"}, "random", 1, true, false, "", {"f", "--yes"}},
      {{"f", "-h"}, "random", 1, true, false, "", {"f", "-h"}},
      {{"--", "-f"}, "random", 1, true, false, "", {"-f"}},
      {{"--yes", "--", "--", "x"}, "random", 1, true, true, "", {"--", "x"}},
      {{"-", "--yes"}, "random", 1, true, false, "", {"-", "--yes"}},
      {{"", "--yes"}, "random", 1, true, false, "", {"", "--yes"}},
      {{"/yes", "x"}, "random", 1, true, false, "", {"/yes", "x"}},
      // The last value wins.
      {{"--mode", "zero", "--mode=random", "--passes=2", "-passes", "5", "--yes", "--yes=0"},
       "random", 5, true, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.In));
    ParseOutcome p = ParseFlags(TestSet(), c.In);
    // A failed parse ends the test here and prints its message, because the values read below
    // would say nothing about the row.
    ASSERT_EQ(p.Status, Result::Ok) << p.Stderr;
    EXPECT_EQ(p.Text("mode"), c.Mode);
    EXPECT_EQ(p.Int("passes"), c.Passes);
    EXPECT_EQ(p.Bool("delete"), c.Delete);
    EXPECT_EQ(p.Bool("yes"), c.Yes);
    EXPECT_EQ(p.Text("ack"), c.Ack);
    EXPECT_EQ(p.Positionals, c.Positionals);
    // A successful parse must leave no text for standard error.
    EXPECT_EQ(p.Stderr, "");
  }
}

TEST(Flags, BooleanLiterals) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The value has to be joined with "=", since a boolean does not take the next argument.
    ParseOutcome p = ParseFlags(TestSet(), {std::string("--yes=") + t});
    ASSERT_EQ(p.Status, Result::Ok) << t;
    EXPECT_TRUE(p.Bool("yes")) << t;
  }
  // delete defaults to true and yes to false, so in both loops the expected result differs from
  // the default and shows that the literal was really applied.
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    ParseOutcome p = ParseFlags(TestSet(), {std::string("--delete=") + f});
    ASSERT_EQ(p.Status, Result::Ok) << f;
    EXPECT_FALSE(p.Bool("delete")) << f;
  }
}

TEST(Flags, ErrorsWriteTheMessageThenTheUsage) {
  const struct {
    Args In;
    // Holds the message alone; the newline and the usage are added in the comparison. The option
    // is named with one dash however it was typed, and a rejected value is quoted with escapes, so
    // a tab appears as \t.
    std::string Message;
  } cases[] = {
      {{"---yes"}, "bad flag syntax: ---yes"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--="}, "bad flag syntax: --="},
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1", "f"}, "flag provided but not defined: -nope"},
      {{"--yes", "-HELP"}, "flag provided but not defined: -HELP"},
      {{"--mode"}, "flag needs an argument: -mode"},
      {{"--yes", "-passes"}, "flag needs an argument: -passes"},
      {{"--yes=yes"}, "invalid boolean value \"yes\" for -yes: parse error"},
      {{"--delete="}, "invalid boolean value \"\" for -delete: parse error"},
      {{"--delete=tRUE"}, "invalid boolean value \"tRUE\" for -delete: parse error"},
      {{"--passes=3.0"}, "invalid value \"3.0\" for flag -passes: parse error"},
      {{"--passes", "x"}, "invalid value \"x\" for flag -passes: parse error"},
      {{"--passes="}, "invalid value \"\" for flag -passes: parse error"},
      {{"--passes=\t1"}, "invalid value \"\\t1\" for flag -passes: parse error"},
      {{"--passes", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -passes: value out of range"},
      // An error after good options still fails the whole parse.
      {{"--mode", "zero", "--passes", "0x"}, "invalid value \"0x\" for flag -passes: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.In));
    ParseOutcome p = ParseFlags(TestSet(), c.In);
    EXPECT_EQ(p.Status, Result::Error);
    // Compares the complete text, so a second message or a missing usage fails as well.
    EXPECT_EQ(p.Stderr, c.Message + "\n" + kUsage);
    // Also holds for {"--nope=1", "f"}: the error stops the parse, and f is not reported as a
    // positional.
    EXPECT_TRUE(p.Positionals.empty());
  }
}

TEST(Flags, HelpWordsBeforeThePathAskForTheUsage) {
  // Help ends the parse where it is met, so the undefined --nope after -h raises no error, and a
  // joined value as in -h=1 is ignored. The words are case-sensitive: -HELP is an unknown option
  // in the error table.
  for (const Args& in : {Args{"-h"}, Args{"--h"}, Args{"-help"}, Args{"--help"},
                         Args{"--yes", "-h", "f"}, Args{"-h=1"}, Args{"-h", "--nope"}}) {
    SCOPED_TRACE(::testing::PrintToString(in));
    ParseOutcome p = ParseFlags(TestSet(), in);
    EXPECT_EQ(p.Status, Result::Help);
    // Unlike an error, help puts no message line before the usage.
    EXPECT_EQ(p.Stderr, kUsage);
  }
}

TEST(Flags, IntegerLiterals) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The negative range reaches one further than the positive, so the limit depends on the sign:
  // 9223372036854775808 is out of range, but the same digits after a minus are kMin.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The prefix picks the base: 0x, 0b and 0o in either case, and a bare leading 0 means octal. An
  // underscore may stand between digits or right after the prefix, so 0o_1_7 is 1 * 8 + 7 = 15.
  const struct {
    const char* In;
    std::int64_t Want;
  } good[] = {
      {"3", 3}, {"0x3", 3}, {"0X3", 3}, {"0b11", 3}, {"0B11", 3}, {"0o3", 3}, {"0O3", 3},
      {"03", 3}, {"+3", 3}, {"-3", -3}, {"0", 0}, {"-0", 0}, {"00", 0}, {"0xFf", 255},
      {"1_000", 1000}, {"0x_ff", 255}, {"0b1_1", 3}, {"0_7", 7}, {"-0x_1", -1},
      {"0o_1_7", 15}, {"9223372036854775807", kMax}, {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax}, {"-0x8000000000000000", kMin},
      {"0b111111111111111111111111111111111111111111111111111111111111111", kMax},
      {"0777777777777777777777", kMax},
  };
  for (const auto& c : good) {
    // No row expects 12345, so a call that reports success without storing a value is caught.
    std::int64_t v = 12345;
    std::string reason;
    EXPECT_TRUE(ParseIntLiteral(c.In, &v, &reason)) << c.In << ": " << reason;
    EXPECT_EQ(v, c.Want) << c.In;
  }
  // Syntax is judged before range. 0xffffffffffffffff would fit 64 unsigned bits but must be
  // refused, not wrapped to -1. The three-byte row is a full-width digit three in UTF-8, as only
  // ASCII digits count.
  const struct {
    const char* In;
    const char* Reason;
  } bad[] = {
      {"", "parse error"}, {"+", "parse error"}, {"-", "parse error"}, {"+-3", "parse error"},
      {" 3", "parse error"}, {"3 ", "parse error"}, {"3.0", "parse error"},
      {"1e3", "parse error"}, {"_1", "parse error"}, {"1_", "parse error"},
      {"1__0", "parse error"}, {"0x", "parse error"}, {"0x_", "parse error"},
      {"0b", "parse error"}, {"0b2", "parse error"}, {"08", "parse error"},
      {"0o8", "parse error"}, {"0xg", "parse error"}, {"0_x1", "parse error"},
      {"1_000_", "parse error"}, {"0x1__2", "parse error"}, {"\xef\xbc\x93", "parse error"},
      // Overflowing digits followed by junk are still no literal.
      {"99999999999999999999x", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"0xffffffffffffffff", "value out of range"},
      {"18446744073709551616", "value out of range"},
      {"99999999999999999999999999", "value out of range"},
      {"-0b11111111111111111111111111111111111111111111111111111111111111111",
       "value out of range"},
  };
  for (const auto& c : bad) {
    std::int64_t v = 12345;
    std::string reason;
    EXPECT_FALSE(ParseIntLiteral(c.In, &v, &reason)) << c.In;
    // Only the reason is checked; what v holds after a failure is left open.
    EXPECT_EQ(reason, c.Reason) << c.In;
  }
}

}  // namespace
}  // namespace ww::app
