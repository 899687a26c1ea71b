// SPDX-License-Identifier: Apache-2.0
// The Windows form of a file status: attributes, reparse tag and file type
// as mode bits.
#include <cstdint>

#include "core/os/os.h"
#include "core/safe/status.h"

namespace ww {
namespace {

constexpr std::uint32_t kNameSurrogateBit = 0x20000000;

}  // namespace

FileStatus FileStatusFromAttributes(const os::EntryStatus& e) {
  FileStatus st;
  st.Size = e.Size;
  st.Mode = (e.Attributes & os::kAttrReadOnly) ? 0444 : 0666;

  const bool reparse = (e.Attributes & os::kAttrReparsePoint) != 0;
  // Links and mount points say nothing about what they point at: no directory
  // or device bits for them, even when the system flags them as directories.
  const bool nameSurrogate = reparse && (e.ReparseTag & kNameSurrogateBit) != 0;
  if (!nameSurrogate) {
    if (e.Attributes & os::kAttrDirectory) st.Mode |= kModeDir | 0111;
    if (e.FromHandle) {
      if (e.FileType == os::kFileTypeChar) st.Mode |= kModeDevice | kModeCharDevice;
      if (e.FileType == os::kFileTypePipe) st.Mode |= kModeNamedPipe;
    }
  }
  if (reparse) {
    switch (e.ReparseTag) {
      case os::kReparseTagSymlink:
        st.Mode |= kModeSymlink;
        break;
      case os::kReparseTagAfUnix:
        st.Mode |= kModeSocket;
        break;
      case os::kReparseTagDedup:
        // De-duplication turns ordinary files into reparse points behind the
        // user's back; they stay regular files.
        break;
      default:
        st.Mode |= kModeIrregular;
        break;
    }
  }
  return st;
}

}  // namespace ww
