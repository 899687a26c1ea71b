// SPDX-License-Identifier: Apache-2.0
// JSON text escaping: whatever bytes go in, what comes out is one well-formed
// JSON string of valid UTF-8 with no raw control characters (C0, DEL, C1),
// line or paragraph separators, bidirectional controls or <, >, &, and it
// decodes back to the input with each invalid byte replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/json.h"
#include "core/base/text.h"

namespace {

unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  std::abort();  // upper-case or other digits are not what the writer emits
}

// Decodes a JSON string literal (without surrounding quotes) into UTF-8.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') std::abort();  // a quote inside must be escaped
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) std::abort();
    switch (s[i]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        if (i + 4 >= s.size()) std::abort();
        char32_t cp = 0;
        for (int k = 1; k <= 4; ++k) cp = cp * 16 + HexDigit(s[i + k]);
        i += 4;
        ww::text::AppendUtf8(out, cp);
        break;
      }
      default: std::abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string quoted;
  ww::json::AppendQuoted(quoted, in);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  std::string body = quoted.substr(1, quoted.size() - 2);
  for (std::size_t i = 0; i < body.size();) {
    char32_t cp = 0;
    bool invalid = false;
    std::size_t n = ww::text::DecodeUtf8(body, i, &cp, &invalid);
    if (invalid || ww::text::IsHiddenControl(cp) || cp == '<' || cp == '>' || cp == '&') {
      std::abort();
    }
    i += n;
  }
  // The expected decoding: valid sequences as they are, invalid bytes as U+FFFD.
  std::string expect;
  for (std::size_t i = 0; i < in.size();) {
    char32_t cp = 0;
    bool invalid = false;
    std::size_t n = ww::text::DecodeUtf8(in, i, &cp, &invalid);
    if (invalid)
      ww::text::AppendUtf8(expect, 0xFFFD);
    else
      expect.append(in, i, n);
    i += n;
  }
  if (Unescape(body) != expect) std::abort();
  return 0;
}
