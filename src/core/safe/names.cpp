// SPDX-License-Identifier: Apache-2.0
// Names as shown: the choice of the system's rule, and what both rules share.
#include "core/safe/names.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/safe/rules.h"

namespace ww {

// Appends to `units` without clearing it, and returns true only if the whole path is valid UTF-8.
// Both systems' exact-name rules give an empty result on true; on false the Windows rule writes
// out the units, while the Linux rule takes only the verdict and hexes the raw bytes.
bool NameUnits(std::string_view path, std::u16string* units) {
  bool exact = true;
  for (std::size_t i = 0; i < path.size();) {
    const auto b = [&](std::size_t k) {
      // A read past the end gives 0, which fails the range tests, so a cut-off form falls through
      // to the decoder.
      return i + k < path.size() ? static_cast<unsigned char>(path[i + k]) : 0u;
    };
    // An unpaired surrogate of a Windows name, in the three bytes UTF-8
    // would give it.
    if (b(0) == 0xED && b(1) >= 0xA0 && b(1) <= 0xBF && b(2) >= 0x80 && b(2) <= 0xBF) {
      // ED A0 80 gives 0xD000 | 0x800 | 0 = 0xD800, and ED BF BF gives 0xDFFF.
      units->push_back(static_cast<char16_t>(0xD000 | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)));
      exact = false;
      i += 3;
      continue;
    }
    char32_t cp;
    bool invalid;
    i += text::DecodeUtf8(path, i, &cp, &invalid);
    exact = exact && !invalid;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, split into 0xD83D and 0xDE00.
      units->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units->push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units->push_back(static_cast<char16_t>(cp));
    }
  }
  return exact;
}

std::string ExactNameHex(std::string_view path) { return TargetRulesInForce().ExactName(path); }

std::string ShownText(std::string_view s) { return TargetRulesInForce().ShownName(s); }

std::vector<std::string> ShownTexts(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& s : list) out.push_back(ShownText(s));
  return out;
}

void AddPath(json::Object& o, const std::string& key, std::string_view path) {
  json::AddText(o, key, ShownText(path));
  // An empty hex means the text is exact, so the member is left out.
  json::AddText(o, key + "_hex", ExactNameHex(path), /*omitEmpty=*/true);
}

void AddTargetPaths(json::Object& o, std::string_view targetPath, std::string_view absPath) {
  AddPath(o, "target_path", targetPath);
  AddPath(o, "abs_path", absPath);
}

json::Array StreamsJson(const std::vector<os::StreamInfo>& streams) {
  json::Array out;
  out.reserve(streams.size());
  for (const os::StreamInfo& s : streams) {
    json::Object o;
    // Only the shown form is given, with no _hex member beside it.
    json::AddText(o, "name", ShownText(s.Name));
    json::AddInt(o, "size", s.Size);
    out.push_back(json::Value{std::move(o)});
  }
  return out;
}

}  // namespace ww
