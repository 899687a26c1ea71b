#include "core/base/chacha20.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define WW_CHACHA_SSE2 1
#else
#define WW_CHACHA_SSE2 0
#endif

namespace ww::crypto {
namespace {

// Blocks computed side by side where the processor has 128-bit vectors.
constexpr int kLanes = 4;

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t Rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The initial state of block `counter`: constants, key, counter, nonce.
void InitState(std::uint32_t s[16], const std::uint8_t* key, std::uint32_t counter,
               const std::uint8_t* nonce) {
  s[0] = 0x61707865;
  s[1] = 0x3320646e;
  s[2] = 0x79622d32;
  s[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) s[4 + i] = Load32(key + 4 * i);
  s[12] = counter;
  for (int i = 0; i < 3; ++i) s[13 + i] = Load32(nonce + 4 * i);
}

void QuarterRound(std::uint32_t x[16], int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = Rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = Rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = Rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = Rotl(x[b] ^ x[c], 7);
}

void Block(const std::uint32_t s[16], std::uint8_t out[64]) {
  std::uint32_t x[16];
  std::memcpy(x, s, sizeof x);
  for (int round = 0; round < 10; ++round) {
    QuarterRound(x, 0, 4, 8, 12);
    QuarterRound(x, 1, 5, 9, 13);
    QuarterRound(x, 2, 6, 10, 14);
    QuarterRound(x, 3, 7, 11, 15);
    QuarterRound(x, 0, 5, 10, 15);
    QuarterRound(x, 1, 6, 11, 12);
    QuarterRound(x, 2, 7, 8, 13);
    QuarterRound(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) Store32(out + 4 * i, x[i] + s[i]);
}

#if WW_CHACHA_SSE2
template <int N>
__m128i Rotl(__m128i v) {
  return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

#define WW_CHACHA_QR4(a, b, c, d)                                      \
  a = _mm_add_epi32(a, b); d = Rotl<16>(_mm_xor_si128(d, a));          \
  c = _mm_add_epi32(c, d); b = Rotl<12>(_mm_xor_si128(b, c));          \
  a = _mm_add_epi32(a, b); d = Rotl<8>(_mm_xor_si128(d, a));           \
  c = _mm_add_epi32(c, d); b = Rotl<7>(_mm_xor_si128(b, c));

// Four consecutive blocks from s[12] on, one block per 32-bit lane. Plain C++
// lanes were tried first: g++ vectorises them at -O2 but turns them back into
// scalar code at -O3, at half the speed, so the lanes are spelled out in SSE2,
// which every x86-64 processor has.
void Blocks(const std::uint32_t s[16], std::uint8_t out[kLanes * 64]) {
  __m128i in[16];
  for (int i = 0; i < 16; ++i) in[i] = _mm_set1_epi32(static_cast<int>(s[i]));
  in[12] = _mm_add_epi32(in[12], _mm_set_epi32(3, 2, 1, 0));
  __m128i x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6],
          x7 = in[7], x8 = in[8], x9 = in[9], x10 = in[10], x11 = in[11], x12 = in[12],
          x13 = in[13], x14 = in[14], x15 = in[15];
  for (int round = 0; round < 10; ++round) {
    WW_CHACHA_QR4(x0, x4, x8, x12)
    WW_CHACHA_QR4(x1, x5, x9, x13)
    WW_CHACHA_QR4(x2, x6, x10, x14)
    WW_CHACHA_QR4(x3, x7, x11, x15)
    WW_CHACHA_QR4(x0, x5, x10, x15)
    WW_CHACHA_QR4(x1, x6, x11, x12)
    WW_CHACHA_QR4(x2, x7, x8, x13)
    WW_CHACHA_QR4(x3, x4, x9, x14)
  }
  const __m128i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  // Words i..i+3 of the four blocks, transposed so each block's four words are
  // one vector; x86 is little-endian, so a plain store gives the byte order.
  for (int i = 0; i < 16; i += 4) {
    const __m128i a = _mm_add_epi32(x[i], in[i]);
    const __m128i b = _mm_add_epi32(x[i + 1], in[i + 1]);
    const __m128i c = _mm_add_epi32(x[i + 2], in[i + 2]);
    const __m128i d = _mm_add_epi32(x[i + 3], in[i + 3]);
    const __m128i ab0 = _mm_unpacklo_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d);
    const __m128i ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd1 = _mm_unpackhi_epi32(c, d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi64(ab0, cd0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + 4 * i), _mm_unpackhi_epi64(ab0, cd0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 128 + 4 * i), _mm_unpacklo_epi64(ab1, cd1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 192 + 4 * i), _mm_unpackhi_epi64(ab1, cd1));
  }
}
#undef WW_CHACHA_QR4
#endif

}  // namespace

void ChaCha20Block(const std::uint8_t key[kChaCha20KeySize], std::uint32_t counter,
                   const std::uint8_t nonce[kChaCha20NonceSize],
                   std::uint8_t out[kChaCha20BlockSize]) {
  std::uint32_t s[16];
  InitState(s, key, counter, nonce);
  Block(s, out);
}

bool ChaCha20Keystream(const std::uint8_t key[kChaCha20KeySize],
                       const std::uint8_t nonce[kChaCha20NonceSize], std::uint32_t counter,
                       void* out, std::size_t n) {
  // Reusing a counter value would repeat keystream, so refuse a wrap up front.
  const std::uint64_t blocksLeft = (std::uint64_t{1} << 32) - counter;
  const std::uint64_t blocksNeeded = n / 64 + (n % 64 != 0 ? 1 : 0);
  if (blocksNeeded > blocksLeft) return false;

  std::uint32_t s[16];
  InitState(s, key, counter, nonce);
  auto* p = static_cast<std::uint8_t*>(out);
#if WW_CHACHA_SSE2
  // A group may not run past the last counter value either.
  while (n >= kLanes * 64 && s[12] <= 0xFFFFFFFFu - (kLanes - 1)) {
    Blocks(s, p);
    s[12] += kLanes;
    p += kLanes * 64;
    n -= kLanes * 64;
  }
#endif
  while (n >= 64) {
    Block(s, p);
    ++s[12];
    p += 64;
    n -= 64;
  }
  if (n > 0) {
    std::uint8_t last[64];
    Block(s, last);
    std::memcpy(p, last, n);
  }
  return true;
}

}  // namespace ww::crypto
