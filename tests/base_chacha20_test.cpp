// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/base/chacha20.h"

namespace ww::crypto {
namespace {

// Each group width the processor offers must give exactly the sequence of
// single blocks: whole groups, the narrower groups and single blocks after
// them, a partial last block, and a run that ends on the last counter value.
TEST(ChaCha20Groups, EveryWidthGivesTheSequenceOfBlocks) {
  std::uint8_t key[kChaCha20KeySize];
  std::uint8_t nonce[kChaCha20NonceSize];
  for (std::size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<std::uint8_t>(7 * i + 1);
  for (std::size_t i = 0; i < sizeof nonce; ++i) nonce[i] = static_cast<std::uint8_t>(3 * i + 5);

  const int widest = detail::ChaCha20WidestGroup();
  for (int group : {1, 4, 8, 16}) {
    if (group > widest) continue;
    // 54 whole blocks and 51 bytes: at the widest, 32 and 16 and 4 blocks,
    // then single ones.
    constexpr std::uint32_t kBlocks = 55;
    for (std::uint32_t start : {0u, 3u, 0xFFFFFFFFu - (kBlocks - 1)}) {
      const std::size_t n = kBlocks * 64 - 13;
      std::vector<std::uint8_t> stream(n + 1, 0xAA);
      ASSERT_TRUE(
          detail::ChaCha20KeystreamInGroupsOf(group, key, nonce, start, stream.data(), n));
      EXPECT_EQ(stream[n], 0xAA) << "group " << group << " wrote past the end";
      for (std::uint32_t b = 0; b < kBlocks; ++b) {
        std::uint8_t block[kChaCha20BlockSize];
        ChaCha20Block(key, start + b, nonce, block);
        const std::size_t len = b + 1 < kBlocks ? 64 : 64 - 13;
        ASSERT_EQ(std::memcmp(stream.data() + 64 * b, block, len), 0)
            << "group " << group << ", start " << start << ", block " << b;
      }
    }
    // One block past the counter range is refused whole, at every width.
    std::vector<std::uint8_t> buf(17 * 64, 0xAA);
    EXPECT_FALSE(detail::ChaCha20KeystreamInGroupsOf(group, key, nonce, 0xFFFFFFFFu - 15,
                                                     buf.data(), buf.size()));
    EXPECT_EQ(buf, std::vector<std::uint8_t>(17 * 64, 0xAA));
  }
}

}  // namespace
}  // namespace ww::crypto
