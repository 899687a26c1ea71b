// SPDX-License-Identifier: Apache-2.0
// The Linux form of a file status: st_mode's type and set-id bits as mode bits.
#include <cstdint>

#include "core/safe/status.h"

namespace ww {

FileStatus FileStatusFromPosix(std::uint32_t m, std::int64_t size) {
  FileStatus st;
  st.Size = size;
  st.Mode = m & 0777;
  switch (m & kPosixTypeMask) {
    case kPosixRegular:
      break;
    case kPosixDir:
      st.Mode |= kModeDir;
      break;
    case kPosixSymlink:
      st.Mode |= kModeSymlink;
      break;
    case kPosixBlockDevice:
      st.Mode |= kModeDevice;
      break;
    case kPosixCharDevice:
      st.Mode |= kModeDevice | kModeCharDevice;
      break;
    case kPosixFifo:
      st.Mode |= kModeNamedPipe;
      break;
    case kPosixSocket:
      st.Mode |= kModeSocket;
      break;
    default:
      // A type this scheme has no letter for (or no type at all) is no
      // regular file either.
      st.Mode |= kModeIrregular;
      break;
  }
  if (m & kPosixSetuid) st.Mode |= kModeSetuid;
  if (m & kPosixSetgid) st.Mode |= kModeSetgid;
  if (m & kPosixSticky) st.Mode |= kModeSticky;
  return st;
}

}  // namespace ww
