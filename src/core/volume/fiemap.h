// SPDX-License-Identifier: Apache-2.0
// The answer of Linux's FS_IOC_FIEMAP request, parsed into extents. Plain
// functions on bytes, so they build and are tested on every platform; the
// layout and flag values are the kernel's (linux/fiemap.h), written out here
// because that header exists only on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/volume/volume.h"

namespace ww {

// struct fiemap: fm_start (u64), fm_length (u64), fm_flags (u32),
// fm_mapped_extents (u32), fm_extent_count (u32), fm_reserved (u32), then the
// extents. Numbers are in the host's byte order, as the kernel writes them.
inline constexpr std::size_t kFiemapHeaderSize = 32;
// struct fiemap_extent: fe_logical, fe_physical, fe_length (u64 each), two
// reserved u64, fe_flags (u32) at offset 40, three reserved u32.
inline constexpr std::size_t kFiemapExtentSize = 56;

// Request flag: write dirty data back before mapping, so that delayed
// allocations have their blocks.
inline constexpr std::uint32_t kFiemapFlagSync = 0x00000001;

// Extent flags.
inline constexpr std::uint32_t kFiemapExtentLast = 0x00000001;
inline constexpr std::uint32_t kFiemapExtentUnknown = 0x00000002;
inline constexpr std::uint32_t kFiemapExtentDelalloc = 0x00000004;
inline constexpr std::uint32_t kFiemapExtentEncoded = 0x00000008;
inline constexpr std::uint32_t kFiemapExtentDataEncrypted = 0x00000080;
inline constexpr std::uint32_t kFiemapExtentNotAligned = 0x00000100;
inline constexpr std::uint32_t kFiemapExtentDataInline = 0x00000200;
inline constexpr std::uint32_t kFiemapExtentDataTail = 0x00000400;
inline constexpr std::uint32_t kFiemapExtentUnwritten = 0x00000800;
inline constexpr std::uint32_t kFiemapExtentMerged = 0x00001000;
inline constexpr std::uint32_t kFiemapExtentShared = 0x00002000;

// The names of a flag set, for an extent's FlagText: "OK" when no bit is set;
// otherwise the kernel's names without their "FIEMAP_EXTENT_" prefix, lowest
// bit first, joined by "|" (0x301 is "LAST|NOT_ALIGNED|DATA_INLINE"). Bits
// that the kernel's header does not name come last, together, as "0x" and
// lower-case hex digits (0x4001 is "LAST|0x4000").
std::string fiemapFlagText(std::uint32_t flags);

// True when an extent with these flags must not be written through the
// device: its place on the device is unknown or not yet decided (UNKNOWN,
// DELALLOC), its bytes there are not the file's bytes as read (ENCODED,
// DATA_ENCRYPTED), it is not a whole block of this file alone (NOT_ALIGNED,
// DATA_INLINE, DATA_TAIL), another file holds it too (SHARED), or a bit is set
// that we do not know. LAST, MERGED and UNWRITTEN are harmless.
bool fiemapFlagsUnfitForBlock(std::uint32_t flags);

// What one FIEMAP answer added to the map.
struct FiemapBatch {
  std::uint32_t Mapped = 0;     // extents appended
  bool Last = false;            // the extent marked last was among them
  std::uint64_t NextStart = 0;  // the end of the last extent: fm_start of the next request
  // The map is complete: the last extent was seen, or nothing was mapped
  // (the kernel maps nothing past the file's last extent, for example for an
  // empty file). Otherwise ask again from NextStart.
  bool Done = false;
};

// Appends the extents of one FIEMAP answer of `size` bytes (the request's
// header as the kernel returned it, and the extent array after it) to `out`.
// `out` may hold the extents of earlier answers for the same file; the new
// ones must continue after them. Flags is fe_flags and FlagText its names.
// Malformed answers fail, and `out` is then left as it was: a short header, a
// request with room for no extents, more mapped extents than were asked for
// or than the bytes hold, an extent of length 0, one that starts before the
// previous one ends, one whose logical or physical end passes 2^64, and an
// extent after the one marked last.
Error parseFiemap(const unsigned char* buf, std::size_t size, std::vector<Extent>* out,
                  FiemapBatch* batch);

}  // namespace ww
