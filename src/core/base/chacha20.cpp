// SPDX-License-Identifier: Apache-2.0
#include "core/base/chacha20.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define WW_CHACHA_SSE2 1
#else
#define WW_CHACHA_SSE2 0
#endif

// Wider vectors are chosen at run time, so the program still runs on any
// x86-64 processor; the compiler is told per function which ones it may use.
#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)
#define WW_CHACHA_WIDE 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define WW_TARGET(features)
#else
#define WW_TARGET(features) __attribute__((target(features)))
#endif
#else
#define WW_CHACHA_WIDE 0
#endif

namespace ww::crypto {
namespace {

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
void Blocks4(const std::uint32_t s[16], std::uint8_t out[4 * 64]) {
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

#if WW_CHACHA_WIDE
#define WW_CHACHA_ROTL256(v, n) \
  _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - (n)))
#define WW_CHACHA_QR8(a, b, c, d)                                                 \
  a = _mm256_add_epi32(a, b); d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot16); \
  c = _mm256_add_epi32(c, d); b = WW_CHACHA_ROTL256(_mm256_xor_si256(b, c), 12);      \
  a = _mm256_add_epi32(a, b); d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot8);  \
  c = _mm256_add_epi32(c, d); b = WW_CHACHA_ROTL256(_mm256_xor_si256(b, c), 7);

// Eight consecutive blocks, one per 32-bit lane of 256-bit vectors.
WW_TARGET("avx2")
void Blocks8(const std::uint32_t s[16], std::uint8_t out[8 * 64]) {
  const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                         2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                        3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  __m256i in[16];
  for (int i = 0; i < 16; ++i) in[i] = _mm256_set1_epi32(static_cast<int>(s[i]));
  in[12] = _mm256_add_epi32(in[12], _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  __m256i x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6],
          x7 = in[7], x8 = in[8], x9 = in[9], x10 = in[10], x11 = in[11], x12 = in[12],
          x13 = in[13], x14 = in[14], x15 = in[15];
  for (int round = 0; round < 10; ++round) {
    WW_CHACHA_QR8(x0, x4, x8, x12)
    WW_CHACHA_QR8(x1, x5, x9, x13)
    WW_CHACHA_QR8(x2, x6, x10, x14)
    WW_CHACHA_QR8(x3, x7, x11, x15)
    WW_CHACHA_QR8(x0, x5, x10, x15)
    WW_CHACHA_QR8(x1, x6, x11, x12)
    WW_CHACHA_QR8(x2, x7, x8, x13)
    WW_CHACHA_QR8(x3, x4, x9, x14)
  }
  const __m256i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  // r[g][m]: in 128-bit half k, words 4g..4g+3 of block 4k+m (the 4x4
  // transpose of the SSE2 path, done in both halves at once).
  __m256i r[4][4];
  for (int g = 0; g < 4; ++g) {
    const int i = 4 * g;
    const __m256i a = _mm256_add_epi32(x[i], in[i]);
    const __m256i b = _mm256_add_epi32(x[i + 1], in[i + 1]);
    const __m256i c = _mm256_add_epi32(x[i + 2], in[i + 2]);
    const __m256i d = _mm256_add_epi32(x[i + 3], in[i + 3]);
    const __m256i ab0 = _mm256_unpacklo_epi32(a, b);
    const __m256i cd0 = _mm256_unpacklo_epi32(c, d);
    const __m256i ab1 = _mm256_unpackhi_epi32(a, b);
    const __m256i cd1 = _mm256_unpackhi_epi32(c, d);
    r[g][0] = _mm256_unpacklo_epi64(ab0, cd0);
    r[g][1] = _mm256_unpackhi_epi64(ab0, cd0);
    r[g][2] = _mm256_unpacklo_epi64(ab1, cd1);
    r[g][3] = _mm256_unpackhi_epi64(ab1, cd1);
  }
  for (int m = 0; m < 4; ++m) {
    auto* lo = reinterpret_cast<__m256i*>(out + 64 * m);
    auto* hi = reinterpret_cast<__m256i*>(out + 64 * (4 + m));
    _mm256_storeu_si256(lo, _mm256_permute2x128_si256(r[0][m], r[1][m], 0x20));
    _mm256_storeu_si256(lo + 1, _mm256_permute2x128_si256(r[2][m], r[3][m], 0x20));
    _mm256_storeu_si256(hi, _mm256_permute2x128_si256(r[0][m], r[1][m], 0x31));
    _mm256_storeu_si256(hi + 1, _mm256_permute2x128_si256(r[2][m], r[3][m], 0x31));
  }
}
#undef WW_CHACHA_QR8
#undef WW_CHACHA_ROTL256

// g++ 12 warns inside its own AVX-512 headers when they are used from a
// function with its own target (its bug 105593); the warning is about the
// headers' placeholder for unused lanes, not about this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define WW_CHACHA_QR16(a, b, c, d)                                      \
  for (int k = 0; k < Sets; ++k) {                                      \
    x[k][a] = _mm512_add_epi32(x[k][a], x[k][b]);                       \
    x[k][d] = _mm512_rol_epi32(_mm512_xor_si512(x[k][d], x[k][a]), 16); \
    x[k][c] = _mm512_add_epi32(x[k][c], x[k][d]);                       \
    x[k][b] = _mm512_rol_epi32(_mm512_xor_si512(x[k][b], x[k][c]), 12); \
    x[k][a] = _mm512_add_epi32(x[k][a], x[k][b]);                       \
    x[k][d] = _mm512_rol_epi32(_mm512_xor_si512(x[k][d], x[k][a]), 8);  \
    x[k][c] = _mm512_add_epi32(x[k][c], x[k][d]);                       \
    x[k][b] = _mm512_rol_epi32(_mm512_xor_si512(x[k][b], x[k][c]), 7);  \
  }

// 16 * Sets consecutive blocks, one per 32-bit lane of 512-bit vectors. Two
// sets side by side run faster than one: a single set's quarter-rounds are
// chains of dependent steps that leave vector units idle.
template <int Sets>
WW_TARGET("avx512f")
void Blocks16(const std::uint32_t s[16], std::uint8_t* out) {
  __m512i in[Sets][16];
  __m512i x[Sets][16];
  for (int k = 0; k < Sets; ++k) {
    for (int i = 0; i < 16; ++i) in[k][i] = _mm512_set1_epi32(static_cast<int>(s[i]));
    in[k][12] = _mm512_add_epi32(
        in[k][12], _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    in[k][12] = _mm512_add_epi32(in[k][12], _mm512_set1_epi32(16 * k));
    for (int i = 0; i < 16; ++i) x[k][i] = in[k][i];
  }
  for (int round = 0; round < 10; ++round) {
    WW_CHACHA_QR16(0, 4, 8, 12)
    WW_CHACHA_QR16(1, 5, 9, 13)
    WW_CHACHA_QR16(2, 6, 10, 14)
    WW_CHACHA_QR16(3, 7, 11, 15)
    WW_CHACHA_QR16(0, 5, 10, 15)
    WW_CHACHA_QR16(1, 6, 11, 12)
    WW_CHACHA_QR16(2, 7, 8, 13)
    WW_CHACHA_QR16(3, 4, 9, 14)
  }
  for (int k = 0; k < Sets; ++k) {
    std::uint8_t* o = out + 16 * 64 * k;
    // r[g][m]: in 128-bit quarter q, words 4g..4g+3 of block 4q+m.
    __m512i r[4][4];
    for (int g = 0; g < 4; ++g) {
      const int i = 4 * g;
      const __m512i a = _mm512_add_epi32(x[k][i], in[k][i]);
      const __m512i b = _mm512_add_epi32(x[k][i + 1], in[k][i + 1]);
      const __m512i c = _mm512_add_epi32(x[k][i + 2], in[k][i + 2]);
      const __m512i d = _mm512_add_epi32(x[k][i + 3], in[k][i + 3]);
      const __m512i ab0 = _mm512_unpacklo_epi32(a, b);
      const __m512i cd0 = _mm512_unpacklo_epi32(c, d);
      const __m512i ab1 = _mm512_unpackhi_epi32(a, b);
      const __m512i cd1 = _mm512_unpackhi_epi32(c, d);
      r[g][0] = _mm512_unpacklo_epi64(ab0, cd0);
      r[g][1] = _mm512_unpackhi_epi64(ab0, cd0);
      r[g][2] = _mm512_unpacklo_epi64(ab1, cd1);
      r[g][3] = _mm512_unpackhi_epi64(ab1, cd1);
    }
    // Block 4q+m is quarter q of r[0][m], r[1][m], r[2][m], r[3][m] in turn.
    for (int m = 0; m < 4; ++m) {
      const __m512i ab01 = _mm512_shuffle_i32x4(r[0][m], r[1][m], 0x44);  // A0 A1 B0 B1
      const __m512i cd01 = _mm512_shuffle_i32x4(r[2][m], r[3][m], 0x44);  // C0 C1 D0 D1
      const __m512i ab23 = _mm512_shuffle_i32x4(r[0][m], r[1][m], 0xEE);  // A2 A3 B2 B3
      const __m512i cd23 = _mm512_shuffle_i32x4(r[2][m], r[3][m], 0xEE);  // C2 C3 D2 D3
      _mm512_storeu_si512(o + 64 * m, _mm512_shuffle_i32x4(ab01, cd01, 0x88));
      _mm512_storeu_si512(o + 64 * (4 + m), _mm512_shuffle_i32x4(ab01, cd01, 0xDD));
      _mm512_storeu_si512(o + 64 * (8 + m), _mm512_shuffle_i32x4(ab23, cd23, 0x88));
      _mm512_storeu_si512(o + 64 * (12 + m), _mm512_shuffle_i32x4(ab23, cd23, 0xDD));
    }
  }
}
#undef WW_CHACHA_QR16
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The widest group of blocks the processor and the system both support
// (the system must save the wider registers on a thread switch).
int WidestGroupOnThisProcessor() {
#if defined(_MSC_VER) && !defined(__clang__)
  int r[4];
  __cpuid(r, 0);
  if (r[0] < 7) return 4;
  __cpuid(r, 1);
  const bool osxsave = (r[2] & (1 << 27)) != 0;
  const bool avx = (r[2] & (1 << 28)) != 0;
  if (!osxsave || !avx) return 4;
  const unsigned long long xcr0 = _xgetbv(0);
  if ((xcr0 & 0x6) != 0x6) return 4;
  __cpuidex(r, 7, 0);
  if ((r[1] & (1 << 16)) != 0 && (xcr0 & 0xE6) == 0xE6) return 16;
  if ((r[1] & (1 << 5)) != 0) return 8;
  return 4;
#else
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 16;
  if (__builtin_cpu_supports("avx2")) return 8;
  return 4;
#endif
}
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
  static const int widest = detail::ChaCha20WidestGroup();
  return detail::ChaCha20KeystreamInGroupsOf(widest, key, nonce, counter, out, n);
}

namespace detail {

int ChaCha20WidestGroup() {
#if WW_CHACHA_WIDE
  return WidestGroupOnThisProcessor();
#elif WW_CHACHA_SSE2
  return 4;
#else
  return 1;
#endif
}

bool ChaCha20KeystreamInGroupsOf(int group, const std::uint8_t key[kChaCha20KeySize],
                                 const std::uint8_t nonce[kChaCha20NonceSize],
                                 std::uint32_t counter, void* out, std::size_t n) {
  // Reusing a counter value would repeat keystream, so refuse a wrap up front.
  const std::uint64_t blocksLeft = (std::uint64_t{1} << 32) - counter;
  const std::uint64_t blocksNeeded = n / 64 + (n % 64 != 0 ? 1 : 0);
  if (blocksNeeded > blocksLeft) return false;

  std::uint32_t s[16];
  InitState(s, key, counter, nonce);
  auto* p = static_cast<std::uint8_t*>(out);
  // Widest groups first; a group may not run past the last counter value
  // either, so the end of the counter range falls to narrower groups.
#if WW_CHACHA_WIDE
  if (group >= 16) {
    while (n >= 32 * 64 && s[12] <= 0xFFFFFFFFu - 31) {
      Blocks16<2>(s, p);
      s[12] += 32;
      p += 32 * 64;
      n -= 32 * 64;
    }
    while (n >= 16 * 64 && s[12] <= 0xFFFFFFFFu - 15) {
      Blocks16<1>(s, p);
      s[12] += 16;
      p += 16 * 64;
      n -= 16 * 64;
    }
  }
  if (group >= 8) {
    while (n >= 8 * 64 && s[12] <= 0xFFFFFFFFu - 7) {
      Blocks8(s, p);
      s[12] += 8;
      p += 8 * 64;
      n -= 8 * 64;
    }
  }
#endif
#if WW_CHACHA_SSE2
  if (group >= 4) {
    while (n >= 4 * 64 && s[12] <= 0xFFFFFFFFu - 3) {
      Blocks4(s, p);
      s[12] += 4;
      p += 4 * 64;
      n -= 4 * 64;
    }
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

}  // namespace detail

}  // namespace ww::crypto
