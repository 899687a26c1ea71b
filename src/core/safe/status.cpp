// SPDX-License-Identifier: Apache-2.0
// File status from what the system reports, and the mode string.
#include "core/safe/status.h"

#include <cstdint>
#include <string>

namespace ww {

FileStatus FileStatusFromEntry(const os::EntryStatus& e) {
  return e.Posix ? FileStatusFromPosix(e.PosixMode, e.Size) : FileStatusFromAttributes(e);
}

std::string ModeString(std::uint32_t mode) {
  static constexpr char kTypeLetters[] = "dalTLDpSugct?";
  static constexpr char kPerm[] = "rwxrwxrwx";
  std::string out;
  for (int i = 0; i < 13; ++i) {
    if (mode & (1u << (31 - i))) out.push_back(kTypeLetters[i]);
  }
  if (out.empty()) out.push_back('-');
  for (int i = 0; i < 9; ++i) out.push_back((mode & (1u << (8 - i))) ? kPerm[i] : '-');
  return out;
}

}  // namespace ww
