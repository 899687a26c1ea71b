// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/chacha20.h"
#include "core/base/sha256.h"
#include "core/base/text.h"
#include "core/os/os.h"

namespace ww::crypto {
namespace {

// Checks the ChaCha20 and SHA-256 code against published vectors, then uses the checked functions
// as references for the rest. The single ChaCha20 block is compared with known output and in turn
// judges the keystream; the one-shot digest likewise judges the piecewise hash and the digest from
// the system layer. Inputs come from small hex and counting helpers, and most results are compared
// as lowercase hex so that a failure prints readably. The system random source has no expected
// output, so it is only checked for filling its buffer and not repeating itself.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Testing i + 1 rather than size() - 1 avoids an unsigned wrap on empty input. An odd last digit
  // is dropped silently: "abc" gives the single byte 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The bytes 00, 01 up to 1f, which is the key of the RFC 8439 examples used below.
std::vector<std::uint8_t> SequenceKey() {
  std::vector<std::uint8_t> key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

TEST(ChaCha20, BlockMatchesRfc8439) {
  const auto key = SequenceKey();
  const auto nonce = FromHex("000000090000004a00000000");
  std::uint8_t out[64];
  // The block function takes the counter before the nonce, while ChaCha20Keystream takes it after.
  ChaCha20Block(key.data(), 1, nonce.data(), out);
  EXPECT_EQ(text::Hex(out, 64),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");

  // One array serves as both key and nonce; the nonce needs only its first 12 bytes.
  const std::uint8_t zeros[32] = {};
  ChaCha20Block(zeros, 0, zeros, out);
  EXPECT_EQ(text::Hex(out, 64),
            "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
}

TEST(ChaCha20, KeystreamEncryptsTheRfc8439Sample) {
  const auto key = SequenceKey();
  const auto nonce = FromHex("000000000000004a00000000");
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  // The text is 114 bytes, so the stream covers one whole block and 50 bytes of a second.
  std::vector<std::uint8_t> stream(plain.size());
  ASSERT_TRUE(ChaCha20Keystream(key.data(), nonce.data(), 1, stream.data(), stream.size()));
  // The function yields only the keystream; the XOR with the text turns it into the ciphertext in
  // place.
  for (std::size_t i = 0; i < plain.size(); ++i) stream[i] ^= static_cast<std::uint8_t>(plain[i]);
  EXPECT_EQ(text::Hex(stream.data(), stream.size()),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
            "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
            "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
            "5af90bbf74a35be6b40b8eedf2785e42874d");
}

// The grouped fast path must produce exactly the block sequence, including
// near the end of the counter range where it falls back to single blocks.
TEST(ChaCha20, KeystreamIsTheSequenceOfBlocksAndNeverWraps) {
  const auto key = SequenceKey();
  const auto nonce = FromHex("0102030405060708090a0b0c");
  // The last start puts the eleven blocks on counters 0xFFFFFFF5 to 0xFFFFFFFF, ending exactly on
  // the highest value, so start + b below does not wrap either.
  for (std::uint32_t start : {0u, 5u, 0xFFFFFFFFu - 10}) {
    const std::size_t n = 11 * 64 - 13;  // 10 whole blocks and a partial one
    // The extra byte is a guard: it keeps 0xAA unless the call writes beyond n.
    std::vector<std::uint8_t> stream(n + 1, 0xAA);
    ASSERT_TRUE(ChaCha20Keystream(key.data(), nonce.data(), start, stream.data(), n));
    EXPECT_EQ(stream[n], 0xAA) << "wrote past the end";
    for (std::uint32_t b = 0; b < 11; ++b) {
      std::uint8_t block[64];
      ChaCha20Block(key.data(), start + b, nonce.data(), block);
      // The last block is cut short, so only its first 51 bytes are in the stream.
      const std::size_t len = b < 10 ? 64 : 64 - 13;
      EXPECT_EQ(std::memcmp(stream.data() + 64 * b, block, len), 0) << start << " block " << b;
    }
  }

  std::vector<std::uint8_t> buf(129, 0xAA);
  // Two blocks are left from 2^32 - 2: 128 bytes fit, 129 do not.
  EXPECT_TRUE(ChaCha20Keystream(key.data(), nonce.data(), 0xFFFFFFFEu, buf.data(), 128));
  // The successful call overwrote the first 128 bytes, so the pattern is restored before checking
  // that a refused call writes nothing.
  buf.assign(129, 0xAA);
  // Byte 129 needs a third block, whose counter would wrap to 0 and repeat keystream. The request
  // is refused whole instead of being filled up to the limit.
  EXPECT_FALSE(ChaCha20Keystream(key.data(), nonce.data(), 0xFFFFFFFEu, buf.data(), 129));
  EXPECT_EQ(buf, std::vector<std::uint8_t>(129, 0xAA));
  EXPECT_TRUE(ChaCha20Keystream(key.data(), nonce.data(), 0, buf.data(), 0));
}

TEST(Sha256, MatchesFips180Vectors) {
  // The third input is 56 bytes, which fits one block but pushes the length field into a second.
  // The million bytes run through many blocks.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [in, want] : cases) {
    std::uint8_t digest[kSha256Size];
    Sha256Digest(in.data(), in.size(), digest);
    // Prints the length, since one of the inputs is a million characters long.
    EXPECT_EQ(text::Hex(digest, sizeof digest), want) << in.size();
  }
}

// The padding boundaries: 55 bytes leave just room for the 0x80 and the
// length in the last block, 56 do not, 64 fill a block, 119 are 55 after a
// whole block. Digests from sha256sum.
TEST(Sha256, MatchesDigestsAtThePaddingBoundaries) {
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
  };
  for (const auto& [len, want] : cases) {
    const std::string in(len, 'a');
    std::uint8_t digest[kSha256Size];
    Sha256Digest(in.data(), in.size(), digest);
    EXPECT_EQ(text::Hex(digest, sizeof digest), want) << len;
  }
}

TEST(Sha256, PiecewiseUpdatesEqualOneShot) {
  std::string data(200, '\0');
  // Multiplying by 7 gives 200 different byte values, so a skipped, repeated or misplaced piece
  // changes the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 128u, 200u}) {
    std::uint8_t whole[kSha256Size];
    Sha256Digest(data.data(), len, whole);
    // The cuts start at 0, which makes the first piece empty, and for 65 bytes they also reach the
    // end (5 * 13), which makes the last piece empty.
    for (std::size_t cut = 0; cut <= len; cut += 13) {
      Sha256 h;
      h.Update(data.data(), cut);
      // An empty update with a null pointer must change nothing, even with a partly filled block
      // pending.
      h.Update(nullptr, 0);
      h.Update(data.data() + cut, len - cut);
      std::uint8_t parts[kSha256Size];
      h.Final(parts);
      EXPECT_EQ(std::memcmp(whole, parts, kSha256Size), 0) << len << " cut at " << cut;
    }
  }
}

// The platform's digest (CNG on Windows) must agree with the portable one,
// across a multi-block input and the empty one.
TEST(SystemEnvironment, Sha256AgreesWithThePortableDigest) {
  std::string data(100000, '\0');
  // The i / 7 term keeps the pattern from repeating every 256 bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 7);
  for (std::size_t len : {std::size_t{0}, std::size_t{3}, data.size()}) {
    std::uint8_t system[kSha256Size] = {};
    std::uint8_t portable[kSha256Size] = {};
    ASSERT_TRUE(os::DefaultOps().Sha256(data.data(), len, system).ok());
    Sha256Digest(data.data(), len, portable);
    EXPECT_EQ(text::Hex(system, kSha256Size), text::Hex(portable, kSha256Size)) << len;
  }
}

TEST(SystemEnvironment, RandomFillsTheWholeBuffer) {
  // 64 KiB in one call; a source that stopped short would leave the zero tail.
  std::vector<std::uint8_t> a(65536, 0), b(65536, 0);
  ASSERT_TRUE(os::DefaultOps().Random(a.data(), a.size()).ok());
  ASSERT_TRUE(os::DefaultOps().Random(b.data(), b.size()).ok());
  // Two independent fills of this size do not match in practice, so equality means a constant or
  // repeating source.
  EXPECT_NE(a, b);
  const std::vector<std::uint8_t> zeros(1024, 0);
  EXPECT_FALSE(std::equal(zeros.begin(), zeros.end(), a.end() - 1024));
  // A zero-length request must succeed even without a buffer.
  EXPECT_TRUE(os::DefaultOps().Random(nullptr, 0).ok());
}

}  // namespace
}  // namespace ww::crypto
