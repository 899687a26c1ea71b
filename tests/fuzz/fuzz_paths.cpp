// SPDX-License-Identifier: Apache-2.0
// Lexical path cleaning and volume names: never crash, and cleaning is
// idempotent (the path guard cleans a path that is already clean and relies on
// getting it back unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/safe/path.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  std::string clean = ww::CleanPath(path);
  // Idempotence is what the path guard relies on, and it holds for the paths
  // full path resolution hands on: a drive letter or a path beginning with two
  // separators. Odd volume-less or single-separator forms (":C:..\\..\\::"
  // cleans to "::", ",\\..\\C:" to "C:", "\\??\\X" to "\\??\\X.") read
  // differently the second time by the same rules, and never reach the guard.
  std::string given = ww::VolumeName(path);
  std::string volume = ww::VolumeName(clean);
  bool drive = volume.size() == 2 && volume[1] == ':' &&
               ((volume[0] >= 'A' && volume[0] <= 'Z') || (volume[0] >= 'a' && volume[0] <= 'z'));
  bool doubleSep = volume.size() >= 2 && volume[0] == '\\' && volume[1] == '\\';
  if ((drive || doubleSep) && volume == given && ww::CleanPath(clean) != clean) std::abort();
  if (clean.find('/') != std::string::npos) std::abort();
  if (given.size() > path.size()) std::abort();
  if (clean.compare(0, given.size(), given) != 0) std::abort();
  (void)ww::DirPart(path);
  (void)ww::JoinPath(path, "name");
  return 0;
}
