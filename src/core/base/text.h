// SPDX-License-Identifier: Apache-2.0
// Text helpers. All text inside the program is UTF-8; Windows gets UTF-16 at the
// boundary only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace ww::text {

// Decodes one code point at `s[i]`; returns its length in bytes (1 for a byte
// that is not part of a valid UTF-8 sequence, reported as `invalid`).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* cp, bool* invalid);
void AppendUtf8(std::string& out, char32_t cp);

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD. Windows names
// may hold unpaired surrogates, which UTF-8 has no form for: Narrow gives
// each the three bytes the general encoding would (ED A0..BF 80..BF, as
// WTF-8 does) and Widen turns those back into that code unit, so such a name
// still reaches its file.
std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view s);
// The text with each three-byte form of an unpaired surrogate replaced by
// U+FFFD, as output shows such a name.
std::string ReplaceSurrogateForms(std::string_view s);

// A path for the system: NUL-terminated UTF-16. A path holding a NUL character
// fails with the invalid-argument error before any system call.
Error ToSystemPath(std::string_view path, std::wstring* out);

// Unicode White_Space (the fixed 25 code points).
bool IsSpace(char32_t cp);
// Leading and trailing Unicode white space removed.
std::string_view TrimSpace(std::string_view s);
// Unicode simple lower-case mapping, one code point at a time; invalid bytes
// are kept as they are.
std::string ToLowerSimple(std::string_view s);
char32_t SimpleLower(char32_t cp);
// Unicode simple upper-case mapping within the Basic Multilingual Plane, the
// way Windows compares names (one UTF-16 code unit at a time); a code point
// beyond it is returned as it is.
char32_t SimpleUpperBmp(char32_t cp);
// Printable in the sense of a quoted listing: letters, marks, numbers,
// punctuation, symbols and the ASCII space.
bool IsPrint(char32_t cp);

// The text in double quotes with backslash escapes (the %q form of messages):
// \a \b \f \n \r \t \v \\ \", \xNN for other control bytes and invalid bytes,
// \uNNNN / \UNNNNNNNN for other unprintable code points.
std::string Quote(std::string_view s);

// The characters no line meant for a person carries as they are: the C0 and
// C1 controls and DEL (they move the cursor, start escape sequences, end the
// line), the line and paragraph separators, and the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), which reorder what
// a line appears to say.
bool IsHiddenControl(char32_t cp);

// A name or path as a text meant for a person shows it. A name that holds no
// hidden control, no byte that is not UTF-8 and (with `windowsNames`) no
// unpaired surrogate's three-byte form, and does not begin with a double
// quote, is shown as it is. Any other is shown in double quotes with its own
// backslashes and quotes escaped, C0 controls as \a \b \t \n \v \f \r or
// \xHH, DEL as \x7f, other hidden controls as \uHHHH, bytes that are not
// UTF-8 as \xHH and an unpaired surrogate as \udHHH: so no name can pass for
// another, or for more of the line than itself.
std::string ShowName(std::string_view name, bool windowsNames);

// Lower-case hexadecimal of bytes.
std::string Hex(const void* data, std::size_t n);
// A number in lower-case hexadecimal without leading zeros ("0" for zero).
std::string HexNumber(std::uint64_t v);

}  // namespace ww::text
