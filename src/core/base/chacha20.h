// SPDX-License-Identifier: Apache-2.0
// The ChaCha20 stream cipher's keystream (RFC 8439: 256-bit key, 96-bit nonce,
// 32-bit block counter). It expands a fresh key from the system's secure random
// source into a long run of random bytes far faster than the source itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ww::crypto {

inline constexpr std::size_t kChaCha20KeySize = 32;
inline constexpr std::size_t kChaCha20NonceSize = 12;
inline constexpr std::size_t kChaCha20BlockSize = 64;

// One 64-byte keystream block for `counter`.
void ChaCha20Block(const std::uint8_t key[kChaCha20KeySize], std::uint32_t counter,
                   const std::uint8_t nonce[kChaCha20NonceSize],
                   std::uint8_t out[kChaCha20BlockSize]);

// Fills `out` with `n` bytes of keystream, starting at block `counter`; a final
// partial block uses the leading bytes of its block. The counter never wraps:
// a request longer than the blocks left from `counter` up to 2^32 - 1 writes
// nothing and returns false.
[[nodiscard]] bool ChaCha20Keystream(const std::uint8_t key[kChaCha20KeySize],
                                     const std::uint8_t nonce[kChaCha20NonceSize],
                                     std::uint32_t counter, void* out, std::size_t n);

namespace detail {

// The keystream is computed in groups of consecutive blocks, as wide as the
// processor allows (16, 8 or 4 blocks, or 1 without vector units), chosen once
// at run time. Exposed so tests can hold every width the processor has to the
// single-block function.
int ChaCha20WidestGroup();
[[nodiscard]] bool ChaCha20KeystreamInGroupsOf(int group,
                                               const std::uint8_t key[kChaCha20KeySize],
                                               const std::uint8_t nonce[kChaCha20NonceSize],
                                               std::uint32_t counter, void* out, std::size_t n);

}  // namespace detail
}  // namespace ww::crypto
