// SPDX-License-Identifier: Apache-2.0
// Parsing of FS_IOC_FIEMAP answers and the names of the extent flags.
#include "core/volume/fiemap.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"

namespace ww {
namespace {

// memcpy keeps the reads free of alignment trouble; the kernel writes in the
// host's byte order, so the host's order is the right one to read.
std::uint32_t ReadU32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t ReadU64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct FlagName {
  std::uint32_t bit;
  std::string_view name;
};

// Ascending bit order, which is the order of the names in FlagText.
constexpr FlagName kFlagNames[] = {
    {kFiemapExtentLast, "LAST"},
    {kFiemapExtentUnknown, "UNKNOWN"},
    {kFiemapExtentDelalloc, "DELALLOC"},
    {kFiemapExtentEncoded, "ENCODED"},
    {kFiemapExtentDataEncrypted, "DATA_ENCRYPTED"},
    {kFiemapExtentNotAligned, "NOT_ALIGNED"},
    {kFiemapExtentDataInline, "DATA_INLINE"},
    {kFiemapExtentDataTail, "DATA_TAIL"},
    {kFiemapExtentUnwritten, "UNWRITTEN"},
    {kFiemapExtentMerged, "MERGED"},
    {kFiemapExtentShared, "SHARED"},
};

constexpr std::uint32_t KnownFlags() {
  std::uint32_t all = 0;
  for (const FlagName& f : kFlagNames) all |= f.bit;
  return all;
}

constexpr std::uint32_t kHarmlessFlags =
    kFiemapExtentLast | kFiemapExtentMerged | kFiemapExtentUnwritten;

std::string At(std::uint64_t logical) {
  return "FIEMAP extent at logical offset " + std::to_string(logical);
}

}  // namespace

std::string fiemapFlagText(std::uint32_t flags) {
  if (flags == 0) return "OK";
  std::string text;
  for (const FlagName& f : kFlagNames) {
    if ((flags & f.bit) == 0) continue;
    if (!text.empty()) text += '|';
    text += f.name;
  }
  if (const std::uint32_t unknown = flags & ~KnownFlags(); unknown != 0) {
    if (!text.empty()) text += '|';
    text += "0x" + text::HexNumber(unknown);
  }
  return text;
}

bool fiemapFlagsUnfitForBlock(std::uint32_t flags) {
  // Everything but the harmless bits refuses, unknown bits included, so a
  // flag that a newer kernel adds can never slip through.
  return (flags & ~kHarmlessFlags) != 0;
}

namespace {

// The header of an answer: where it was asked from and how many extents it
// mapped, which its bytes and the request's room must hold.
Error ParseHeader(const unsigned char* buf, std::size_t size, std::uint64_t* start,
                  std::uint32_t* mapped) {
  if (size < kFiemapHeaderSize) return Error::Msg("short FIEMAP response");
  *start = ReadU64(buf);
  *mapped = ReadU32(buf + 20);
  const std::uint32_t asked = ReadU32(buf + 24);
  if (asked == 0) return Error::Msg("FIEMAP request has room for no extents");
  if (*mapped > asked) {
    return Error::Msg("FIEMAP response maps " + std::to_string(*mapped) +
                      " extents, more than the " + std::to_string(asked) + " asked for");
  }
  const std::size_t held = (size - kFiemapHeaderSize) / kFiemapExtentSize;
  if (*mapped > held) {
    return Error::Msg("FIEMAP response maps " + std::to_string(*mapped) + " extents but holds " +
                      std::to_string(held));
  }
  return {};
}

}  // namespace

Error parseFiemap(const unsigned char* buf, std::size_t size, std::vector<Extent>* out,
                  FiemapBatch* batch) {
  *batch = FiemapBatch{};
  std::uint64_t start = 0;
  std::uint32_t mapped = 0;
  if (Error e = ParseHeader(buf, size, &start, &mapped); !e.ok()) return e;

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Where the previous extent ended, of this answer or of an earlier one.
  bool havePrevious = !out->empty();
  std::uint64_t previousEnd = 0;
  if (havePrevious) {
    const Extent& back = out->back();
    previousEnd = back.Length > kMax - back.LogicalOffset ? kMax : back.LogicalOffset + back.Length;
  }

  std::vector<Extent> added;
  added.reserve(mapped);
  bool last = false;
  for (std::uint32_t k = 0; k < mapped; ++k) {
    const unsigned char* p = buf + kFiemapHeaderSize + std::size_t{k} * kFiemapExtentSize;
    Extent x;
    x.LogicalOffset = ReadU64(p);
    x.PhysicalOffset = ReadU64(p + 8);
    x.Length = ReadU64(p + 16);
    x.Flags = ReadU32(p + 40);
    if (last) return Error::Msg(At(x.LogicalOffset) + " follows the extent marked last");
    // A zero length would also stop the next request's start from moving on.
    if (x.Length == 0) return Error::Msg(At(x.LogicalOffset) + " has length 0");
    if (x.Length > kMax - x.LogicalOffset || x.Length > kMax - x.PhysicalOffset) {
      return Error::Msg(At(x.LogicalOffset) + " ends beyond the largest offset");
    }
    if (havePrevious && x.LogicalOffset < previousEnd) {
      return Error::Msg(At(x.LogicalOffset) + " starts before the previous one ends at " +
                        std::to_string(previousEnd));
    }
    havePrevious = true;
    previousEnd = x.LogicalOffset + x.Length;
    last = (x.Flags & kFiemapExtentLast) != 0;
    x.FlagText = fiemapFlagText(x.Flags);
    added.push_back(std::move(x));
  }

  out->insert(out->end(), std::make_move_iterator(added.begin()),
              std::make_move_iterator(added.end()));
  batch->Mapped = mapped;
  batch->Last = last;
  batch->NextStart = mapped == 0 ? start : previousEnd;
  batch->Done = last || mapped == 0;
  return {};
}

}  // namespace ww
