// SPDX-License-Identifier: Apache-2.0
// The command-line option parser of the inspect and wipe commands.
//
// Parsing is a pure function from an option set and the argument list to an
// outcome: the values and the positional arguments, or a help request, or an
// error together with the exact text the parser writes to standard error.
// The caller writes that text and picks the exit status, so the parser can be
// tested by table and fuzzed without a process around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ww::app {

enum class FlagKind { Bool, Text, Int };

struct FlagValue {
  bool Bool = false;
  std::int64_t Int = 0;
  std::string Text;
};

struct FlagSpec {
  std::string Name;
  FlagKind Kind = FlagKind::Bool;
  FlagValue Default;
  std::string Help;
  // A text option's rule for its value: false refuses the value with
  // "invalid value %q for flag -NAME: REASON", as for a bad integer.
  bool (*Check)(std::string_view value, std::string* reason) = nullptr;
};

// A command's options, in the order the command builds them.
struct FlagSet {
  std::string Name;
  std::vector<FlagSpec> Flags;
};

struct ParseOutcome {
  enum class Result { Ok, Help, Error };
  Result Status = Result::Ok;
  // Every option of the set with its final value (default or given), in set order.
  std::vector<std::pair<std::string, FlagValue>> Values;
  std::vector<std::string> Positionals;
  // For Help: the usage listing. For Error: the message line, then the listing.
  std::string Stderr;

  // The value of an option of the set (a name outside the set is a programming
  // error and yields the zero value).
  const FlagValue& Get(std::string_view name) const;
  bool Bool(std::string_view name) const { return Get(name).Bool; }
  std::int64_t Int(std::string_view name) const { return Get(name).Int; }
  const std::string& Text(std::string_view name) const { return Get(name).Text; }
};

ParseOutcome ParseFlags(const FlagSet& set, const std::vector<std::string>& args);

// "Usage of NAME:" and two lines per option, options sorted by name.
std::string FlagUsage(const FlagSet& set);

// A signed 64-bit integer literal: optional sign; decimal, 0x/0X hex, 0o/0O
// octal, 0b/0B binary, or a leading 0 for octal; single underscores between
// digits or after the base prefix. On failure `reason` is "parse error" or
// "value out of range".
bool ParseIntLiteral(std::string_view s, std::int64_t* out, std::string* reason);
// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
bool ParseBoolLiteral(std::string_view s, bool* out);

}  // namespace ww::app
