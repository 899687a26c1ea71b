// SPDX-License-Identifier: Apache-2.0
// The bytes a pass writes: zeros, or the ChaCha20 keystream of the pass's own
// key at every byte's position, so the read-back can make them again.
#include <algorithm>
#include <cstring>

#include "core/base/chacha20.h"
#include "core/os/os.h"
#include "core/wipe/units.h"

namespace ww {

void PassPattern::Scrub() {
  volatile std::uint8_t* k = Key;
  for (std::size_t i = 0; i < sizeof Key; ++i) k[i] = 0;
}

Error DrawPattern(OverwriteMode mode, PassPattern* out) {
  out->Scrub();
  out->Random = mode == OverwriteMode::Random;
  if (!out->Random) return {};
  return os::Sys().Random(out->Key, sizeof out->Key);
}

void KeystreamAt(const std::uint8_t key[crypto::kChaCha20KeySize], std::uint64_t position,
                 unsigned char* out, std::size_t n) {
  constexpr std::uint64_t kBlock = crypto::kChaCha20BlockSize;
  while (n > 0) {
    const std::uint64_t block = position / kBlock;
    const auto skip = static_cast<std::size_t>(position % kBlock);
    // The 32-bit counter takes the block number's low half; its high half
    // goes into the nonce, so the keystream never repeats within a stream
    // (the counter alone wraps at 256 GiB).
    const auto counter = static_cast<std::uint32_t>(block);
    const auto high = static_cast<std::uint32_t>(block >> 32);
    std::uint8_t nonce[crypto::kChaCha20NonceSize] = {};
    for (int i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>(high >> (8 * i));
    if (skip != 0) {
      // A position inside a block: that block's tail.
      std::uint8_t one[crypto::kChaCha20BlockSize];
      crypto::ChaCha20Block(key, counter, nonce, one);
      const std::size_t take = std::min<std::size_t>(n, kBlock - skip);
      std::memcpy(out, one + skip, take);
      volatile std::uint8_t* o = one;
      for (std::size_t i = 0; i < sizeof one; ++i) o[i] = 0;
      out += take;
      position += take;
      n -= take;
      continue;
    }
    // Whole blocks up to where the counter would wrap.
    const std::uint64_t blocksLeft = (std::uint64_t{1} << 32) - counter;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, blocksLeft * kBlock));
    (void)crypto::ChaCha20Keystream(key, nonce, counter, out, take);
    out += take;
    position += take;
    n -= take;
  }
}

void FillAt(const PassPattern& pattern, std::uint64_t position, unsigned char* out,
            std::size_t n) {
  if (!pattern.Random) {
    std::memset(out, 0, n);
    return;
  }
  KeystreamAt(pattern.Key, position, out, n);
}

}  // namespace ww
