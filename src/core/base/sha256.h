// SPDX-License-Identifier: Apache-2.0
// Portable SHA-256 (FIPS 180-4). The report digest uses it where the system
// offers no hash of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ww::crypto {

inline constexpr std::size_t kSha256Size = 32;

// Incremental hashing: Update any number of times, then Final once.
class Sha256 {
 public:
  Sha256();
  void Update(const void* data, std::size_t n);
  // Writes the digest; the object must not be updated afterwards.
  void Final(std::uint8_t out[kSha256Size]);

 private:
  void Compress(const std::uint8_t block[64]);

  std::uint32_t h_[8];
  std::uint8_t buf_[64];
  std::size_t bufLen_ = 0;
  std::uint64_t total_ = 0;  // bytes hashed so far
};

// The digest of one buffer.
void Sha256Digest(const void* data, std::size_t n, std::uint8_t out[kSha256Size]);

}  // namespace ww::crypto
