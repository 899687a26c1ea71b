// SPDX-License-Identifier: Apache-2.0
#include "core/base/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ww::text {
namespace {

#include "core/base/unicode_tables.inc"

// Converts text between UTF-8 and wide strings, and trims, lower-cases, quotes and hex-encodes it.
// DecodeUtf8 is the shared core: its callers step through a string by the length it returns and
// decide for themselves what becomes of an invalid byte. An unpaired UTF-16 surrogate is carried
// as a three-byte form that DecodeUtf8 rejects, so code that wants to recognise it asks
// SurrogateForm first. Case mapping and the test for printable characters search sorted range
// tables.
constexpr char32_t kReplacement = 0xFFFD;
constexpr char kHexDigits[] = "0123456789abcdef";

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Converts one code point to UTF-16 code units. wchar_t is 32 bits wide off
// Windows; the units are the same there so both builds convert alike.
void AppendUtf16(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<wchar_t>(cp));
    return;
  }
  // For 0x1F600 this leaves 0xF600: the upper bits, 0x3D, give 0xD83D and the low ten, 0x200, give
  // 0xDE00.
  cp -= 0x10000;
  out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
}

// Writes exactly `digits` digits, highest first. Bits above them are dropped, so the caller must
// pick a width that holds v.
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(v >> shift) & 0xF]);
  }
}

}  // namespace

// Returns the bytes consumed: 0 only at or past the end, 1 for an invalid byte, otherwise the
// length of the sequence. Moving on by a single byte after a failure lets the caller pick up a
// good sequence that starts right behind the bad byte. Either result pointer may be null.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* cp, bool* invalid) {
  char32_t dummyCp;
  bool dummyInvalid;
  if (cp == nullptr) cp = &dummyCp;
  if (invalid == nullptr) invalid = &dummyInvalid;
  *invalid = false;
  if (i >= s.size()) {
    *cp = 0;
    return 0;
  }
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t avail = s.size() - i;
  const unsigned char b0 = at(0);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }

  // The accepted range of the second byte depends on the first: it rules out
  // overlong forms, UTF-16 surrogates and code points above U+10FFFF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  // 0xC0 and 0xC1 could only begin overlong forms. They match no branch, nor do stray continuation
  // bytes or 0xF5 and above, so len stays 0 and marks them invalid.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  // The length test must come before at(1), so that a sequence cut off by the end of s is rejected
  // without reading past it.
  bool ok = len != 0 && avail >= len && at(1) >= lo && at(1) <= hi;
  for (std::size_t k = 2; ok && k < len; ++k) ok = IsContinuation(at(k));
  if (!ok) {
    *cp = kReplacement;
    *invalid = true;
    return 1;
  }
  // Each continuation byte adds six bits: for E2 82 AC, value goes from 0x2 to 0x82 to 0x20AC.
  for (std::size_t k = 1; k < len; ++k) value = (value << 6) | (at(k) & 0x3F);
  *cp = value;
  return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form, so the replacement character is
  // written for them.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// The three-byte form of an unpaired surrogate at s[i]; 0 when there is none.
char16_t SurrogateForm(std::string_view s, std::size_t i) {
  // All three bytes must be present. 0 is free to mean "none", as a match gives a value from
  // 0xD800 to 0xDFFF.
  if (i + 2 >= s.size()) return 0;
  const auto b0 = static_cast<unsigned char>(s[i]);
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || b2 < 0x80 || b2 > 0xBF) return 0;
  // ED A0 80 gives 0xD000 | 0x800 | 0, which is 0xD800.
  return static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
}

}  // namespace

// Bytes outside such a form are copied unchanged, even invalid ones. U+FFFD also takes three bytes
// in UTF-8, so the output is as long as the input.
std::string ReplaceSurrogateForms(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (SurrogateForm(s, i) != 0) {
      AppendUtf8(out, kReplacement);
      i += 3;
      continue;
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

std::wstring Widen(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Only a 16-bit wchar_t gets the surrogate back as one unit. Elsewhere the form goes to
    // DecodeUtf8, which rejects its three bytes one by one, giving three U+FFFD.
    if (const char16_t unit = SurrogateForm(s, i); unit != 0 && sizeof(wchar_t) == 2) {
      out.push_back(static_cast<wchar_t>(unit));
      i += 3;
      continue;
    }
    char32_t cp;
    bool invalid;
    i += DecodeUtf8(s, i, &cp, &invalid);
    AppendUtf16(out, cp);  // an invalid byte decodes as U+FFFD
  }
  return out;
}

std::string Narrow(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where wchar_t is signed and 32 bits wide, a negative unit becomes a number above 0x10FFFF
    // and ends up as U+FFFD.
    const auto u = static_cast<std::uint32_t>(s[i]);
    char32_t cp = kReplacement;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < s.size()) {
        const auto next = static_cast<std::uint32_t>(s[i + 1]);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i below consumes
          // the second unit of the pair.
          cp = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
          ++i;
        }
      }
    } else if (u < 0xDC00 || (u > 0xDFFF && u <= 0x10FFFF)) {
      // Units above U+FFFF only occur where wchar_t is 32 bits wide.
      cp = u;
    }
    // The test of u is needed because cp also equals the replacement when the input holds U+FFFD
    // itself or a unit out of range. Writing the bytes by hand is needed too, as AppendUtf8 would
    // replace a surrogate. Widen turns these bytes back into the same unit where wchar_t is 16
    // bits.
    if (cp == kReplacement && u >= 0xD800 && u <= 0xDFFF) {
      // An unpaired surrogate keeps its own three bytes.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      continue;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

Error ToSystemPath(std::string_view path, std::wstring* out) {
  // A system call that reads a path up to its first NUL would act on a shorter path than the one
  // given, so such a path is refused and `out` left empty.
  if (path.find('\0') != std::string_view::npos) {
    out->clear();
    return Error::Sys("invalid argument", 87);  // ERROR_INVALID_PARAMETER
  }
  *out = Widen(path);
  return Error();
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The result is a view into s, valid only as long as the text behind s. Invalid bytes count as
// non-space and are kept; a text of spaces alone gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    bool invalid;
    const std::size_t n = DecodeUtf8(s, begin, &cp, &invalid);
    if (invalid || !IsSpace(cp)) break;
    begin += n;
  }
  // Walking forward to find the end of the last non-space keeps the decoding
  // identical to the one above; a backward walk would have to re-synchronise.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    char32_t cp;
    bool invalid;
    const std::size_t n = DecodeUtf8(s, i, &cp, &invalid);
    i += n;
    // i has already moved past the character, so end lies just behind the latest non-space and
    // inner spaces survive: " a b " gives begin 1 and end 4.
    if (invalid || !IsSpace(cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

namespace {

// The binary search needs the ranges sorted by their first code point and free of overlaps. A code
// point that no range covers is returned unchanged.
template <std::size_t N>
char32_t MapCase(const CaseRange (&ranges)[N], char32_t cp) {
  // The last range starting at or before cp is the only one that can hold it.
  const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                   [](char32_t c, const CaseRange& r) { return c < r.first; });
  if (it == std::begin(ranges)) return cp;
  const CaseRange& r = *std::prev(it);
  // The stride lets one range skip code points: with first 0x100 and stride 2, 0x102 is mapped and
  // 0x101 is left alone.
  if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
  // The sum is made in a signed 64-bit type so that a negative delta lowers cp instead of
  // wrapping.
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta);
}

}  // namespace

char32_t SimpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return MapCase(kLowerRanges, cp);
}

char32_t SimpleUpperBmp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  return MapCase(kUpperRanges, cp);
}

// Maps one code point to one code point, though its length in bytes may change. Invalid bytes are
// copied as they are, so texts that differ only in such bytes stay different.
std::string ToLowerSimple(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool invalid;
    const std::size_t n = DecodeUtf8(s, i, &cp, &invalid);
    if (invalid) {
      out.push_back(s[i]);
    } else {
      AppendUtf8(out, SimpleLower(cp));
    }
    i += n;
  }
  return out;
}

bool IsPrint(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  // The same search as in MapCase: the last range that starts at or before cp is the only
  // candidate, and cp is printable if it does not lie past that range's end.
  const auto it = std::upper_bound(std::begin(kPrintRanges), std::end(kPrintRanges), cp,
                                   [](char32_t c, const PrintRange& r) { return c < r.first; });
  return it != std::begin(kPrintRanges) && cp <= std::prev(it)->last;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool invalid;
    const std::size_t n = DecodeUtf8(s, i, &cp, &invalid);
    if (invalid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (IsPrint(cp)) {
      out.append(s.substr(i, n));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            AppendHex(out, cp, 2);
          } else if (cp < 0x10000) {
            out += "\\u";
            AppendHex(out, cp, 4);
          } else {
            out += "\\U";
            AppendHex(out, cp, 8);
          }
      }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

// Every code point accepted here is below 0x10000. ShowName and the JSON quoting write them with
// four hex digits and depend on that, so a higher one added here would be cut short there.
bool IsHiddenControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
         cp == 0x200F || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

namespace {

// Whether a name must be shown quoted and escaped.
bool NeedsEscapes(std::string_view name, bool windowsNames) {
  // A plain name that starts with a quote could be mistaken for an already quoted one, so it is
  // quoted as well.
  if (!name.empty() && name[0] == '"') return true;
  for (std::size_t i = 0; i < name.size();) {
    if (windowsNames && SurrogateForm(name, i) != 0) return true;
    char32_t cp;
    bool invalid;
    const std::size_t n = DecodeUtf8(name, i, &cp, &invalid);
    if (invalid || IsHiddenControl(cp)) return true;
    i += n;
  }
  return false;
}

}  // namespace

std::string ShowName(std::string_view name, bool windowsNames) {
  if (!NeedsEscapes(name, windowsNames)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 8);
  out.push_back('"');
  for (std::size_t i = 0; i < name.size();) {
    if (const char16_t unit = windowsNames ? SurrogateForm(name, i) : 0; unit != 0) {
      out += "\\u";
      AppendHex(out, unit, 4);
      i += 3;
      continue;
    }
    char32_t cp;
    bool invalid;
    const std::size_t n = DecodeUtf8(name, i, &cp, &invalid);
    if (invalid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(name[i]), 2);
    } else if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (!IsHiddenControl(cp)) {
      out.append(name.substr(i, n));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (cp <= 0x7F) {
            out += "\\x";
            AppendHex(out, cp, 2);
          } else {
            out += "\\u";
            AppendHex(out, cp, 4);
          }
      }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

std::string Hex(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHexDigits[p[i] >> 4]);
    out.push_back(kHexDigits[p[i] & 0xF]);
  }
  return out;
}

std::string HexNumber(std::uint64_t v) {
  std::string out;
  // The loop body runs before the test so that 0 yields "0" and not an empty string. Digits arrive
  // lowest first and go in at the front: 0x1A3 grows as "3", "a3", "1a3".
  do {
    out.insert(out.begin(), kHexDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

}  // namespace ww::text
