// SPDX-License-Identifier: Apache-2.0
// FIEMAP answers, crafted byte by byte, and the extent flags' names and
// meaning for block mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/volume/fiemap.h"

namespace ww {
namespace {

// Builds FIEMAP answers in memory and checks what parseFiemap makes of them, along with the text
// and the block-mode verdict for extent flags. Answer lays out a well-formed buffer, and
// WithCounts and Cut then damage a copy of it for the error cases. The parser appends to the
// caller's list and fills a batch that says where the next request starts and whether one is
// needed. The last test feeds two answers through one list, as a caller's loop would.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// An extent as it goes into the buffer; it has no flag text, since the parser has to derive that.
struct Fe {
  std::uint64_t logical, physical, length;
  std::uint32_t flags;
};

// The type of v decides how many bytes are written, in the machine's own byte order, so a count or
// an offset must be passed with its exact width. The caller keeps at + sizeof v within the buffer,
// as nothing here checks it. Copying with memcpy avoids any need for alignment.
template <typename T>
void Put(std::vector<unsigned char>* buf, std::size_t at, T v) {
  std::memcpy(buf->data() + at, &v, sizeof v);
}

// An answer as the kernel leaves it: the request's header with the mapped
// count filled in, room for `asked` extents, the first of them written. The
// reserved fields hold junk so that a field read at the wrong offset shows.
std::vector<unsigned char> Answer(std::uint64_t start, std::uint32_t asked,
                                  const std::vector<Fe>& extents) {
  // The larger of the two, so that a case with more extents than it asked for still has room for
  // them and the writes below stay inside the buffer.
  const std::size_t room = std::max<std::size_t>(asked, extents.size());
  std::vector<unsigned char> buf(kFiemapHeaderSize + room * kFiemapExtentSize, 0xEE);
  Put<std::uint64_t>(&buf, 0, start);
  // The requested length runs from start to the largest offset, so start + length cannot overflow.
  Put<std::uint64_t>(&buf, 8, kMax - start);
  Put<std::uint32_t>(&buf, 16, kFiemapFlagSync);
  Put<std::uint32_t>(&buf, 20, static_cast<std::uint32_t>(extents.size()));
  Put<std::uint32_t>(&buf, 24, asked);
  for (std::size_t k = 0; k < extents.size(); ++k) {
    // The four fields sit at 0, 8, 16 and 40 within an extent; the bytes from 24 to 39 and from 44
    // on keep the junk value.
    const std::size_t at = kFiemapHeaderSize + k * kFiemapExtentSize;
    Put(&buf, at, extents[k].logical);
    Put(&buf, at + 8, extents[k].physical);
    Put(&buf, at + 16, extents[k].length);
    Put(&buf, at + 40, extents[k].flags);
  }
  return buf;
}

// Overwrites both counts in its own copy while the size stays as it was, so the header can claim
// more than the bytes hold.
std::vector<unsigned char> WithCounts(std::vector<unsigned char> buf, std::uint32_t mapped,
                                      std::uint32_t asked) {
  Put(&buf, 20, mapped);
  Put(&buf, 24, asked);
  return buf;
}

// With a smaller size this drops bytes from the end and leaves the counts in the header alone,
// like an answer that was cut short.
std::vector<unsigned char> Cut(std::vector<unsigned char> buf, std::size_t size) {
  buf.resize(size);
  return buf;
}

// An extent as expected from the parser, with the flag text spelled out in the case instead of
// being computed by the code under test.
Extent X(std::uint64_t logical, std::uint64_t physical, std::uint64_t length, std::uint32_t flags,
         std::string text) {
  return Extent{logical, physical, length, flags, std::move(text)};
}

void ExpectExtents(const std::vector<Extent>& got, const std::vector<Extent>& want) {
  // Stops before the loop could index past the shorter list. It leaves this helper only; the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("extent " + std::to_string(i));
    EXPECT_EQ(got[i].LogicalOffset, want[i].LogicalOffset);
    EXPECT_EQ(got[i].PhysicalOffset, want[i].PhysicalOffset);
    EXPECT_EQ(got[i].Length, want[i].Length);
    EXPECT_EQ(got[i].Flags, want[i].Flags);
    EXPECT_EQ(got[i].FlagText, want[i].FlagText);
  }
}

// Bits without a name are gathered into one hexadecimal number at the end: 0xFFFFFFFF less the
// named bits 0x3F8F leaves 0xffffc070, and 0x70 stays one number though it has three bits. No bits
// at all reads "OK", never an empty text.
TEST(FiemapFlags, NamesLowestBitFirstUnknownBitsLast) {
  const struct {
    std::uint32_t flags;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {kFiemapExtentLast, "LAST"},
      // Measured here: a small btrfs file stored in its metadata.
      {0x301, "LAST|NOT_ALIGNED|DATA_INLINE"},
      // Measured here: a reflinked copy on xfs and btrfs.
      {0x2001, "LAST|SHARED"},
      {0x3F8F,
       "LAST|UNKNOWN|DELALLOC|ENCODED|DATA_ENCRYPTED|NOT_ALIGNED|DATA_INLINE|DATA_TAIL|UNWRITTEN|"
       "MERGED|SHARED"},
      {0x4001, "LAST|0x4000"},
      {0x70, "0x70"},
      {0x80000000u, "0x80000000"},
      {0xFFFFFFFFu,
       "LAST|UNKNOWN|DELALLOC|ENCODED|DATA_ENCRYPTED|NOT_ALIGNED|DATA_INLINE|DATA_TAIL|UNWRITTEN|"
       "MERGED|SHARED|0xffffc070"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fiemapFlagText(c.flags), c.text) << c.flags;
  }
}

// One unfit bit is enough, whatever harmless ones stand beside it: LAST with SHARED is refused,
// while LAST, MERGED and UNWRITTEN together pass.
TEST(FiemapFlags, UnfitForBlockUnlessOnlyHarmlessBits) {
  const struct {
    std::uint32_t flags;
    bool unfit;
  } cases[] = {
      {0, false},
      {kFiemapExtentLast, false},
      {kFiemapExtentMerged, false},
      {kFiemapExtentUnwritten, false},
      {kFiemapExtentLast | kFiemapExtentMerged | kFiemapExtentUnwritten, false},
      {kFiemapExtentUnknown, true},
      {kFiemapExtentDelalloc, true},
      {kFiemapExtentEncoded, true},
      {kFiemapExtentDataEncrypted, true},
      {kFiemapExtentNotAligned, true},
      {kFiemapExtentDataInline, true},
      {kFiemapExtentDataTail, true},
      {kFiemapExtentShared, true},
      {kFiemapExtentLast | kFiemapExtentShared, true},
      // Bits without a name: whatever a newer kernel means by them, not trusted.
      {0x10, true},
      {0x40, true},
      {0x4000, true},
      {0x80000000u, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fiemapFlagsUnfitForBlock(c.flags), c.unfit) << c.flags;
  }
}

TEST(Fiemap, CraftedAnswers) {
  // Ends at 4096, which is where the "second batch" case goes on and what "behind an earlier
  // answer" collides with.
  const Extent earlier = X(0, 8192, 4096, 0, "OK");
  struct Case {
    const char* label;
    std::vector<Extent> before;  // extents of earlier answers
    std::vector<unsigned char> answer;
    std::vector<Extent> after;  // the whole list after a good answer
    std::uint32_t mapped;
    // These differ when nothing is mapped: an empty answer has no extent marked last, yet the map
    // is done and next stays at the requested start.
    bool last, done;
    std::uint64_t next;
    std::string error;
  };
  // In "full batch" the next start is 12288 + 8192 = 20480. An end equal to the largest offset
  // passes, but kMax - 4095 plus 4096 would wrap to 0 and is refused. In "more than the bytes
  // hold" 143 bytes less the 32 of the header leave 111, which is one whole extent of 56. The
  // count at the 32-bit limit equals the count asked for, so it gets past that check and must be
  // caught by the size, where a 32-bit product would wrap.
  const Case cases[] = {
      // As measured on ext4: one extent, marked last.
      {"one extent",
       {},
       Answer(0, 32, {{0, 16778240, 3146752, kFiemapExtentLast}}),
       {X(0, 16778240, 3146752, 1, "LAST")},
       1, true, true, 3146752, ""},
      {"empty file", {}, Answer(0, 32, {}), {}, 0, false, true, 0, ""},
      {"nothing past the start", {earlier}, Answer(4096, 32, {}), {earlier}, 0, false, true, 4096, ""},
      // A full batch without the last extent: ask again from its end; holes
      // between extents are fine.
      {"full batch",
       {},
       Answer(0, 2, {{0, 1 << 20, 4096, 0}, {12288, 2 << 20, 8192, kFiemapExtentUnwritten}}),
       {X(0, 1 << 20, 4096, 0, "OK"), X(12288, 2 << 20, 8192, 0x800, "UNWRITTEN")},
       2, false, false, 20480, ""},
      {"second batch",
       {earlier},
       Answer(4096, 2, {{4096, 0, 4096, 0x301}}),
       {earlier, X(4096, 0, 4096, 0x301, "LAST|NOT_ALIGNED|DATA_INLINE")},
       1, true, true, 8192, ""},
      // Bytes beyond the mapped extents are the unused rest of the buffer.
      {"unused room", {}, Answer(0, 64, {{0, 0, 1, 1}}), {X(0, 0, 1, 1, "LAST")}, 1, true, true, 1, ""},
      {"ends at the largest offset",
       {},
       Answer(0, 1, {{kMax - 4096, kMax - 4096, 4096, 1}}),
       {X(kMax - 4096, kMax - 4096, 4096, 1, "LAST")},
       1, true, true, kMax, ""},

      {"31 bytes", {}, Cut(Answer(0, 1, {}), 31), {}, 0, false, false, 0, "short FIEMAP response"},
      {"no room asked for", {}, Answer(0, 0, {}), {}, 0, false, false, 0,
       "FIEMAP request has room for no extents"},
      {"more than asked", {}, WithCounts(Answer(0, 2, {}), 3, 2), {}, 0, false, false, 0,
       "FIEMAP response maps 3 extents, more than the 2 asked for"},
      {"more than the bytes hold", {},
       Cut(Answer(0, 2, {{0, 0, 4096, 0}, {4096, 0, 4096, 1}}), 32 + 2 * 56 - 1), {}, 0, false,
       false, 0, "FIEMAP response maps 2 extents but holds 1"},
      {"count at the 32-bit limit", {}, WithCounts(Answer(0, 1, {}), 0xFFFFFFFFu, 0xFFFFFFFFu), {},
       0, false, false, 0, "FIEMAP response maps 4294967295 extents but holds 1"},
      {"length 0", {}, Answer(0, 2, {{0, 0, 4096, 0}, {4096, 0, 0, 1}}), {}, 0, false, false, 0,
       "FIEMAP extent at logical offset 4096 has length 0"},
      {"overlap", {}, Answer(0, 2, {{0, 0, 8192, 0}, {4096, 0, 4096, 1}}), {}, 0, false, false, 0,
       "FIEMAP extent at logical offset 4096 starts before the previous one ends at 8192"},
      {"backwards", {}, Answer(0, 2, {{8192, 0, 4096, 0}, {0, 0, 4096, 1}}), {}, 0, false, false,
       0, "FIEMAP extent at logical offset 0 starts before the previous one ends at 12288"},
      {"behind an earlier answer", {earlier}, Answer(0, 1, {{0, 8192, 4096, 1}}), {earlier}, 0,
       false, false, 0, "FIEMAP extent at logical offset 0 starts before the previous one ends at 4096"},
      {"logical end overflows", {}, Answer(0, 1, {{kMax - 4095, 0, 4096, 1}}), {}, 0, false, false,
       0, "FIEMAP extent at logical offset 18446744073709547520 ends beyond the largest offset"},
      {"physical end overflows", {}, Answer(0, 1, {{0, kMax, 1, 1}}), {}, 0, false, false, 0,
       "FIEMAP extent at logical offset 0 ends beyond the largest offset"},
      {"after the last", {}, Answer(0, 2, {{0, 0, 4096, 1}, {4096, 0, 4096, 1}}), {}, 0, false,
       false, 0, "FIEMAP extent at logical offset 4096 follows the extent marked last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The parser adds to what the list holds and checks the order against its last extent, so
    // earlier answers have to be in place before the call.
    std::vector<Extent> out = c.before;
    // Starts with values left over on purpose, so a field that the parser forgets to set shows up
    // as a mismatch.
    FiemapBatch batch{7, true, 9, true};
    Error e = parseFiemap(c.answer.data(), c.answer.size(), &out, &batch);
    EXPECT_EQ(e.message(), c.error);
    // The expected error text also selects the checks: an empty one means that the answer must be
    // accepted.
    if (!c.error.empty()) {
      // A failed answer adds nothing and reports nothing.
      ExpectExtents(out, c.before);
      EXPECT_EQ(batch.Mapped, 0u);
      EXPECT_FALSE(batch.Done);
      continue;
    }
    ExpectExtents(out, c.after);
    EXPECT_EQ(batch.Mapped, c.mapped);
    EXPECT_EQ(batch.Last, c.last);
    EXPECT_EQ(batch.Done, c.done);
    EXPECT_EQ(batch.NextStart, c.next);
  }
}

// The loop a caller runs: request from NextStart until Done.
TEST(Fiemap, BatchesJoinIntoOneMap) {
  // The first answer fills its room of two without an extent marked last, so the map goes on at
  // 4096 + 4096 = 8192, the start given to the second.
  const std::vector<std::vector<unsigned char>> answers = {
      Answer(0, 2, {{0, 40960, 4096, 0}, {4096, 81920, 4096, kFiemapExtentMerged}}),
      Answer(8192, 2, {{65536, 4096, 4096, kFiemapExtentShared | kFiemapExtentLast}}),
  };
  std::vector<Extent> out;
  std::uint64_t start = 0;
  for (const auto& answer : answers) {
    std::uint64_t asked = 0;
    // The first eight bytes of an answer hold the start it was made for. Comparing them with the
    // start reached so far proves that NextStart leads to the next answer.
    std::memcpy(&asked, answer.data(), sizeof asked);
    ASSERT_EQ(asked, start);
    FiemapBatch batch;
    Error e = parseFiemap(answer.data(), answer.size(), &out, &batch);
    ASSERT_TRUE(e.ok()) << e.message();
    start = batch.NextStart;
    if (batch.Done) break;
  }
  // 65536 + 4096, the end of the last extent; the hole from 8192 to 65536 adds no extent to the
  // list.
  EXPECT_EQ(start, 69632u);
  ExpectExtents(out, {X(0, 40960, 4096, 0, "OK"), X(4096, 81920, 4096, 0x1000, "MERGED"),
                      X(65536, 4096, 4096, 0x2001, "LAST|SHARED")});
}

}  // namespace
}  // namespace ww
