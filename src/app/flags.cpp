// SPDX-License-Identifier: Apache-2.0
#include "app/flags.h"

#include <algorithm>
#include <limits>

#include "core/base/text.h"

namespace ww::app {
namespace {

constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores may stand only between two digits, or between the base prefix
// and a digit; `s` is the literal without its sign.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class NumStatus { Ok, Syntax, Range };

// The magnitude of an unsigned literal with its base chosen by prefix. A
// text that is no literal at all is a syntax error even when its digits
// alone would overflow; only a well-formed literal can be out of range.
NumStatus ParseMagnitude(std::string_view s0, std::uint64_t* out) {
  if (s0.empty()) return NumStatus::Syntax;
  std::string_view s = s0;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const std::uint64_t maxVal = std::numeric_limits<std::uint64_t>::max();
  bool underscores = false;
  bool overflow = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return NumStatus::Syntax;
    }
    if (d >= base) return NumStatus::Syntax;
    if (overflow) continue;
    if (n > (maxVal - d) / base) {
      overflow = true;
      continue;
    }
    n = n * base + d;
  }
  if (underscores && !UnderscoresOk(s0)) return NumStatus::Syntax;
  if (overflow) return NumStatus::Range;
  *out = n;
  return NumStatus::Ok;
}

void AppendUsageEntry(std::string& out, const FlagSpec& f) {
  out += "  -";
  out += f.Name;
  if (f.Kind == FlagKind::Text) out += " string";
  if (f.Kind == FlagKind::Int) out += " int";
  out += "\n    \t";
  out += f.Help;
  switch (f.Kind) {
    case FlagKind::Bool:
      if (f.Default.Bool) out += " (default true)";
      break;
    case FlagKind::Int:
      if (f.Default.Int != 0) out += " (default " + std::to_string(f.Default.Int) + ")";
      break;
    case FlagKind::Text:
      if (!f.Default.Text.empty()) out += " (default " + text::Quote(f.Default.Text) + ")";
      break;
  }
  out += '\n';
}

}  // namespace

bool ParseIntLiteral(std::string_view s, std::int64_t* out, std::string* reason) {
  if (s.empty()) {
    *reason = kParseError;
    return false;
  }
  bool neg = false;
  std::string_view digits = s;
  if (s[0] == '+') {
    digits.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    digits.remove_prefix(1);
  }
  std::uint64_t mag = 0;
  const NumStatus st = ParseMagnitude(digits, &mag);
  if (st == NumStatus::Syntax) {
    *reason = kParseError;
    return false;
  }
  const std::uint64_t limit = std::uint64_t{1} << 63;
  if (st == NumStatus::Range || (!neg && mag >= limit) || (neg && mag > limit)) {
    *reason = kRangeError;
    return false;
  }
  // -2^63 has no positive counterpart: negate in unsigned arithmetic.
  *out = neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  return true;
}

bool ParseBoolLiteral(std::string_view s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    *out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    *out = false;
    return true;
  }
  return false;
}

std::string FlagUsage(const FlagSet& set) {
  std::vector<const FlagSpec*> sorted;
  for (const auto& f : set.Flags) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const FlagSpec* a, const FlagSpec* b) { return a->Name < b->Name; });
  std::string out = "Usage of " + set.Name + ":\n";
  for (const FlagSpec* f : sorted) AppendUsageEntry(out, *f);
  return out;
}

const FlagValue& ParseOutcome::Get(std::string_view name) const {
  for (const auto& [n, v] : Values) {
    if (n == name) return v;
  }
  static const FlagValue kZero;
  return kZero;
}

namespace {

// One option argument taken apart: "-name", "--name", "-name=value".
struct FlagArg {
  std::string Name;
  std::string Value;
  bool HasValue = false;
};

// The name ends at the first '=' that is not its first character. False for
// bad syntax (an empty name, or one that starts with '-' or '=').
bool SplitFlagArg(const std::string& s, std::size_t dashes, FlagArg* out) {
  out->Name = s.substr(dashes);
  if (out->Name.empty() || out->Name[0] == '-' || out->Name[0] == '=') return false;
  if (std::size_t eq = out->Name.find('=', 1); eq != std::string::npos) {
    out->Value = out->Name.substr(eq + 1);
    out->Name.resize(eq);
    out->HasValue = true;
  }
  return true;
}

// Sets a boolean option from its argument; returns the error message, or
// empty. A boolean never takes the next argument as its value.
std::string SetBoolFlag(const FlagArg& a, FlagValue* target) {
  if (!a.HasValue) {
    target->Bool = true;
  } else if (!ParseBoolLiteral(a.Value, &target->Bool)) {
    return "invalid boolean value " + text::Quote(a.Value) + " for -" + a.Name + ": " +
           kParseError;
  }
  return {};
}

// Sets a text or integer option from its value; returns the error message, or empty.
std::string SetValueFlag(const FlagSpec& flag, const FlagArg& a, FlagValue* target) {
  std::string reason;
  std::int64_t n = 0;
  if (flag.Kind == FlagKind::Text) {
    if (flag.Check == nullptr || flag.Check(a.Value, &reason)) {
      target->Text = a.Value;
      return {};
    }
  } else if (ParseIntLiteral(a.Value, &n, &reason)) {
    target->Int = n;
    return {};
  }
  return "invalid value " + text::Quote(a.Value) + " for flag -" + a.Name + ": " + reason;
}

}  // namespace

ParseOutcome ParseFlags(const FlagSet& set, const std::vector<std::string>& args) {
  ParseOutcome r;
  for (const auto& f : set.Flags) r.Values.emplace_back(f.Name, f.Default);

  auto finish = [&](ParseOutcome::Result status, std::string text) {
    r.Status = status;
    r.Stderr = std::move(text);
    r.Positionals.clear();
    return r;
  };
  auto fail = [&](std::string message) {
    return finish(ParseOutcome::Result::Error, std::move(message) + "\n" + FlagUsage(set));
  };

  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // "-" alone and anything without a leading dash start the positionals.
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    FlagArg a;
    if (!SplitFlagArg(s, dashes, &a)) return fail("bad flag syntax: " + s);
    ++i;

    auto it = std::find_if(set.Flags.begin(), set.Flags.end(),
                           [&](const FlagSpec& f) { return f.Name == a.Name; });
    if (it == set.Flags.end()) {
      if (a.Name == "help" || a.Name == "h") {
        return finish(ParseOutcome::Result::Help, FlagUsage(set));
      }
      return fail("flag provided but not defined: -" + a.Name);
    }
    FlagValue& target = r.Values[static_cast<std::size_t>(it - set.Flags.begin())].second;

    std::string err;
    if (it->Kind == FlagKind::Bool) {
      err = SetBoolFlag(a, &target);
    } else {
      // Text and integer options take the next argument whatever it looks like.
      if (!a.HasValue && i < args.size()) {
        a.Value = args[i++];
        a.HasValue = true;
      }
      if (!a.HasValue) return fail("flag needs an argument: -" + a.Name);
      err = SetValueFlag(*it, a, &target);
    }
    if (!err.empty()) return fail(std::move(err));
  }
  r.Positionals.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

}  // namespace ww::app
