// SPDX-License-Identifier: Apache-2.0
// The FIEMAP parser on arbitrary answers: no crash, no undefined arithmetic;
// a failed answer adds nothing; a good one adds exactly the extents its bytes
// hold, in order and without overlap, continuing after the extents before
// it; FlagText names exactly the bits of Flags; and an extent is unfit for
// block mode exactly when its FlagText names something besides LAST, MERGED
// and UNWRITTEN. The proof of an overwrite in place, given such a map: a map
// keeps itself in any order, and an empty map keeps only extents whose place
// says nothing (shared, unknown, delayed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/volume/fiemap.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::uint64_t U64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t U32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads FlagText back into bits; also tells whether any name is one that
// block mode refuses.
std::uint32_t BitsOfText(const std::string& text, bool* unfit) {
  static const struct {
    std::string_view name;
    std::uint32_t bit;
    bool harmless;
  } kNames[] = {
      {"LAST", 0x1, true},           {"UNKNOWN", 0x2, false},      {"DELALLOC", 0x4, false},
      {"ENCODED", 0x8, false},       {"DATA_ENCRYPTED", 0x80, false}, {"NOT_ALIGNED", 0x100, false},
      {"DATA_INLINE", 0x200, false}, {"DATA_TAIL", 0x400, false},   {"UNWRITTEN", 0x800, true},
      {"MERGED", 0x1000, true},      {"SHARED", 0x2000, false},
  };
  *unfit = false;
  if (text == "OK") return 0;
  std::uint32_t bits = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t bar = text.find('|', from);
    const std::string token = text.substr(from, bar == std::string::npos ? bar : bar - from);
    bool found = false;
    for (const auto& n : kNames) {
      if (token == n.name) {
        Check((bits & n.bit) == 0);
        bits |= n.bit;
        *unfit = *unfit || !n.harmless;
        found = true;
      }
    }
    if (!found) {
      // Unnamed bits: one hex token, last, with no named bit in it.
      Check(token.size() > 2 && token.compare(0, 2, "0x") == 0 && bar == std::string::npos);
      const std::uint32_t rest = static_cast<std::uint32_t>(std::strtoul(token.c_str() + 2, nullptr, 16));
      Check(rest != 0 && (rest & 0x3F8F) == 0);
      bits |= rest;
      *unfit = true;
    }
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  Check(bits != 0);
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte says whether an earlier answer left an extent (odd) and
  // where it ends; the rest is the answer.
  std::vector<ww::Extent> before;
  if (data[0] & 1) before.push_back(ww::Extent{0, 0, std::uint64_t{data[0]} << 8, 0, "OK"});
  const std::vector<unsigned char> answer(data + 1, data + size);

  std::vector<ww::Extent> out = before;
  ww::FiemapBatch batch;
  ww::Error e = ww::parseFiemap(answer.data(), answer.size(), &out, &batch);
  Check(out.size() >= before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    Check(out[i].LogicalOffset == before[i].LogicalOffset && out[i].Length == before[i].Length);
  }
  if (!e.ok()) {
    Check(!e.message().empty());
    Check(out.size() == before.size() && batch.Mapped == 0 && !batch.Done);
    return 0;
  }

  Check(answer.size() >= ww::kFiemapHeaderSize);
  const std::uint32_t mapped = U32(answer.data() + 20);
  const std::uint32_t asked = U32(answer.data() + 24);
  Check(batch.Mapped == mapped && mapped <= asked);
  Check(mapped <= (answer.size() - ww::kFiemapHeaderSize) / ww::kFiemapExtentSize);
  Check(out.size() == before.size() + mapped);

  std::uint64_t end = before.empty() ? 0 : before.back().LogicalOffset + before.back().Length;
  for (std::uint32_t k = 0; k < mapped; ++k) {
    const ww::Extent& x = out[before.size() + k];
    const unsigned char* p = answer.data() + ww::kFiemapHeaderSize + std::size_t{k} * ww::kFiemapExtentSize;
    Check(x.LogicalOffset == U64(p) && x.PhysicalOffset == U64(p + 8) && x.Length == U64(p + 16) &&
          x.Flags == U32(p + 40));
    Check(x.Length > 0 && x.LogicalOffset >= end);
    Check(x.LogicalOffset + x.Length > x.LogicalOffset && x.PhysicalOffset + x.Length > x.PhysicalOffset);
    end = x.LogicalOffset + x.Length;
    // Only the final extent of an answer may carry the last mark.
    Check(((x.Flags & ww::kFiemapExtentLast) != 0) <= (k + 1 == mapped));
    bool unfit = false;
    Check(BitsOfText(x.FlagText, &unfit) == x.Flags);
    Check(ww::fiemapFlagText(x.Flags) == x.FlagText);
    Check(ww::fiemapFlagsUnfitForBlock(x.Flags) == unfit);
  }
  Check(batch.Last == (mapped > 0 && (out.back().Flags & ww::kFiemapExtentLast) != 0));

  std::vector<ww::Extent> reversed(out.rbegin(), out.rend());
  Check(ww::PhysicalKept(out, out) && ww::PhysicalKept(out, reversed));
  constexpr std::uint32_t kNoPlace =
      ww::kFiemapExtentShared | ww::kFiemapExtentUnknown | ww::kFiemapExtentDelalloc;
  const bool allPlaceless = std::all_of(out.begin(), out.end(), [](const ww::Extent& x) {
    return x.Length == 0 || (x.Flags & kNoPlace) != 0;
  });
  Check(ww::PhysicalKept(out, {}) == allPlaceless);
  Check(ww::HasSharedExtents(out) ==
        std::any_of(out.begin(), out.end(),
                    [](const ww::Extent& x) { return (x.Flags & ww::kFiemapExtentShared) != 0; }));
  Check(batch.Done == (batch.Last || mapped == 0));
  Check(batch.NextStart == (mapped == 0 ? U64(answer.data()) : end));
  return 0;
}
