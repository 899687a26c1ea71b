// SPDX-License-Identifier: Apache-2.0
#include "core/base/json.h"

#include <type_traits>

#include "core/base/local_time.h"
#include "core/base/text.h"

namespace ww::json {
namespace {

// Turns a tree of values into indented JSON text and formats instants as timestamps. The Add
// functions append members to an object in call order, and Render then walks the finished tree,
// with the value, array and object renderers calling one another and appending to a single string.
// Keys and text values both pass through AppendQuoted, so the escaping rules live in one place.
// The level handed down counts the nesting and sets the indent.
constexpr char kHexDigits[] = "0123456789abcdef";

void AppendIndent(std::string& out, int level) {
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Zero-padded decimal of a non-negative number.
void AppendPadded(std::string& out, std::int64_t v, int width) {
  // Digits are stored lowest first and pushed in reverse; 24 places are enough for the 19 digits
  // of the largest int64. With v = 7 and width 2 the result is "07", and a number longer than
  // width is written whole.
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

// Declared ahead because arrays and objects render their entries through it, which makes the three
// functions mutually recursive.
void RenderValue(std::string& out, const Value& value, int level);

void RenderArray(std::string& out, const Array& a, int level) {
  if (a.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < a.size(); ++i) {
    AppendIndent(out, level + 1);
    RenderValue(out, a[i], level + 1);
    // JSON allows no comma after the last entry, so that one gets a bare line break.
    out += i + 1 < a.size() ? ",\n" : "\n";
  }
  AppendIndent(out, level);
  out += ']';
}

void RenderObject(std::string& out, const Object& o, int level) {
  if (o.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  for (std::size_t i = 0; i < o.size(); ++i) {
    AppendIndent(out, level + 1);
    AppendQuoted(out, o[i].key);
    out += ": ";
    RenderValue(out, o[i].value, level + 1);
    out += i + 1 < o.size() ? ",\n" : "\n";
  }
  AppendIndent(out, level);
  out += '}';
}

void RenderValue(std::string& out, const Value& value, int level) {
  // The lambda is instantiated for each alternative of the variant, and the final else is left to
  // Object alone. A type added to the variant needs its own branch before it.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendQuoted(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          RenderArray(out, v, level);
        } else {
          RenderObject(out, v, level);
        }
      },
      value.v);
}


}  // namespace

void AddText(Object& o, std::string key, std::string value, bool omitEmpty) {
  if (omitEmpty && value.empty()) return;
  o.emplace_back(std::move(key), Value{std::move(value)});
}

void AddInt(Object& o, std::string key, std::int64_t value, bool omitEmpty) {
  if (omitEmpty && value == 0) return;
  o.emplace_back(std::move(key), Value{value});
}

void AddUint(Object& o, std::string key, std::uint64_t value, bool omitEmpty) {
  if (omitEmpty && value == 0) return;
  o.emplace_back(std::move(key), Value{value});
}

void AddBool(Object& o, std::string key, bool value, bool omitEmpty) {
  if (omitEmpty && !value) return;
  o.emplace_back(std::move(key), Value{value});
}

void AddTime(Object& o, std::string key, const Instant& t) {
  o.emplace_back(std::move(key), Value{FormatTime(t)});
}

void AddTextList(Object& o, std::string key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.push_back(Value{s});
  o.emplace_back(std::move(key), Value{std::move(a)});
}

void AddList(Object& o, std::string key, Array items) {
  if (items.empty()) return;
  o.emplace_back(std::move(key), Value{std::move(items)});
}

std::string Render(const Value& v) {
  std::string out;
  RenderValue(out, v, 0);
  return out;
}

// Bytes below 0x80 are escaped or copied one at a time; from 0x80 up the text is decoded, so a
// multi-byte character is judged as a whole.
void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Kept out of the text so it can sit inside HTML unharmed.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            out += "\\u00";
            out.push_back(kHexDigits[b >> 4]);
            out.push_back(kHexDigits[b & 0xF]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    char32_t cp;
    bool invalid;
    const std::size_t n = text::DecodeUtf8(s, i, &cp, &invalid);
    // DecodeUtf8 reports a bad sequence one byte at a time, so each bad byte gets its own
    // replacement character and the output stays valid UTF-8.
    if (invalid) {
      out += "\\ufffd";
    } else if (text::IsHiddenControl(cp)) {
      // The C1 controls, the line and paragraph separators (which end a line
      // in JavaScript) and the bidirectional controls: a viewer of the text
      // must not act on them or reorder the line around them.
      out += "\\u";
      // Four digits are enough, since IsHiddenControl accepts nothing above 0xFFFF: 0x2028 yields
      // 2, 0, 2, 8.
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(cp >> shift) & 0xF]);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

std::string FormatTime(const Instant& t) {
  const LocalTime lt = ToLocalTime(t);
  std::int64_t year = lt.Year;

  std::string out;
  // The longest form with a four-digit year: 19 characters of date and time, 10 of fraction and 6
  // of offset.
  out.reserve(35);
  // An int64 of nanoseconds spans the years 1677 to 2262, so the year always
  // has four digits; a sign keeps anything stranger unambiguous.
  if (year < 0) {
    out.push_back('-');
    year = -year;
  }
  AppendPadded(out, year, 4);
  out.push_back('-');
  AppendPadded(out, lt.Month, 2);
  out.push_back('-');
  AppendPadded(out, lt.Day, 2);
  out.push_back('T');
  AppendPadded(out, lt.Hour, 2);
  out.push_back(':');
  AppendPadded(out, lt.Minute, 2);
  out.push_back(':');
  AppendPadded(out, lt.Second, 2);
  if (lt.Nanos != 0) {
    // Padding to nine digits first keeps the leading zeros: 5,000 ns becomes "000005000", then
    // "000005". The test for zero above matters, as trimming all zeros would leave a bare point.
    std::string frac;
    AppendPadded(frac, lt.Nanos, 9);
    frac.erase(frac.find_last_not_of('0') + 1);
    out.push_back('.');
    out += frac;
  }
  if (t.OffsetSeconds == 0) {
    out.push_back('Z');
  } else {
    // Whole minutes only; a sub-minute remainder of an offset is not shown.
    std::int64_t minutes = t.OffsetSeconds / 60;
    // The sign is written first so that the divisions below work on a non-negative number: -12,600
    // seconds is -210 minutes, shown as -03:30.
    if (minutes < 0) {
      out.push_back('-');
      minutes = -minutes;
    } else {
      out.push_back('+');
    }
    AppendPadded(out, minutes / 60, 2);
    out.push_back(':');
    AppendPadded(out, minutes % 60, 2);
  }
  return out;
}

}  // namespace ww::json
