// SPDX-License-Identifier: Apache-2.0
// Names as messages and listings show them: whatever bytes go in, in either
// system's form, a name is shown as it is only when it holds nothing that
// needs an escape; otherwise the shown form is one double-quoted text of
// valid UTF-8 without a hidden control, and reading its escapes back gives
// exactly the bytes that went in. So no two names can show alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/text.h"

namespace {

unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  std::abort();  // the shown form uses lower-case digits only
}

unsigned HexAt(const std::string& s, std::size_t at, int digits) {
  if (at + static_cast<std::size_t>(digits) > s.size()) std::abort();
  unsigned v = 0;
  for (int k = 0; k < digits; ++k) v = v * 16 + HexDigit(s[at + static_cast<std::size_t>(k)]);
  return v;
}

// The bytes a quoted form stands for (without its quotes). A \u escape of a
// surrogate stands for its three-byte form, as Windows names carry it.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') std::abort();  // a quote inside must be escaped
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i >= s.size()) std::abort();
    switch (s[i]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case 'x':
        out.push_back(static_cast<char>(HexAt(s, i + 1, 2)));
        i += 2;
        break;
      case 'u': {
        const unsigned cp = HexAt(s, i + 1, 4);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          out.push_back(static_cast<char>(0xED));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
          ww::text::AppendUtf8(out, cp);
        }
        break;
      }
      default: std::abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  for (const bool windows : {false, true}) {
    const std::string shown = ww::text::ShowName(in, windows);
    if (shown == in) {
      // Shown as it is: nothing in it needed an escape, and it cannot pass
      // for a quoted form.
      if (!in.empty() && in[0] == '"') std::abort();
      for (std::size_t i = 0; i < in.size();) {
        char32_t cp = 0;
        bool invalid = false;
        const std::size_t n = ww::text::DecodeUtf8(in, i, &cp, &invalid);
        if (invalid || ww::text::IsHiddenControl(cp)) std::abort();
        i += n;
      }
      continue;
    }
    if (shown.size() < 2 || shown.front() != '"' || shown.back() != '"') std::abort();
    const std::string body = shown.substr(1, shown.size() - 2);
    for (std::size_t i = 0; i < body.size();) {
      char32_t cp = 0;
      bool invalid = false;
      const std::size_t n = ww::text::DecodeUtf8(body, i, &cp, &invalid);
      if (invalid || ww::text::IsHiddenControl(cp)) std::abort();
      i += n;
    }
    if (Unescape(body) != in) std::abort();
  }
  return 0;
}
