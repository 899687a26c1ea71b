// SPDX-License-Identifier: Apache-2.0
// A name as the JSON shows it, by the rules of the system in force, and the
// exact bytes behind a name whose text cannot show it. (Texts meant for a
// person show names as os::Shown does.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/os/os.h"

namespace ww {

// The exact name behind a path whose text cannot show it, as lowercase hex:
// on Linux the bytes of a path that is not valid UTF-8; on Windows the
// UTF-16LE code units of a path that holds an unpaired surrogate (carried
// in the text as its three-byte form). Empty for every other path, whose
// text is exact.
std::string ExactNameHex(std::string_view path);
// Text as the JSON shows it: on Windows an unpaired surrogate's three-byte
// form becomes U+FFFD; on Linux every byte stays as it is (the JSON writer
// gives a byte that is not UTF-8 as U+FFFD).
std::string ShownText(std::string_view s);
std::vector<std::string> ShownTexts(const std::vector<std::string>& list);
// A path as the member `key`, shown, followed by `key`_hex with its exact
// name where its text cannot show it ("path", "path_hex").
void AddPath(json::Object& o, const std::string& key, std::string_view path);
// The target as typed and as made absolute, each shown and, where its text
// cannot show it, with its exact name: target_path, target_path_hex,
// abs_path, abs_path_hex.
void AddTargetPaths(json::Object& o, std::string_view targetPath, std::string_view absPath);
// A file's named streams as JSON: [{"name": ":NAME:$DATA", "size": N}, ...].
json::Array StreamsJson(const std::vector<os::StreamInfo>& streams);

}  // namespace ww
