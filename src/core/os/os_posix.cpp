// Off Windows the core builds for its tests only: the file and volume
// operations fail until a test replaces them through OpsOverride. The
// environment (clock, random source, SHA-256) is real, so code that only needs
// those runs unchanged.
#include "core/os/os.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#if defined(__linux__)
#include <sys/random.h>
#else
#include <unistd.h>  // getentropy
#endif

#include "core/base/sha256.h"

namespace ww::os {
namespace {

constexpr std::uint32_t kNotSupported = 50;  // ERROR_NOT_SUPPORTED

Error Unsupported() { return Error::Sys(SystemMessage(kNotSupported), kNotSupported); }

Error Errno(int err) {
  return Error::Sys(std::strerror(err), static_cast<std::uint32_t>(err));
}

Instant PosixNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  Instant t;
  t.UnixNanos = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  tm local{};
  const time_t secs = ts.tv_sec;
  if (localtime_r(&secs, &local) != nullptr) {
    t.OffsetSeconds = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  return t;
}

Error PosixRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
#if defined(__linux__)
    // Large requests may come back short, and a signal may interrupt one.
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Errno(errno);
    }
    p += got;
    n -= static_cast<std::size_t>(got);
#else
    const std::size_t chunk = n < 256 ? n : 256;  // getentropy's limit
    if (getentropy(p, chunk) != 0) return Errno(errno);
    p += chunk;
    n -= chunk;
#endif
  }
  return Error();
}

Error PosixSha256(const void* data, std::size_t n, std::uint8_t out[32]) {
  crypto::Sha256Digest(data, n, out);
  return Error();
}

}  // namespace

std::string SystemMessage(std::uint32_t code) {
  return "winapi error #" + std::to_string(code);
}

const Ops& DefaultOps() {
  static const Ops ops = {
      [](const std::string&, std::string*) { return Unsupported(); },
      [](const std::string&, EntryStatus*) { return Unsupported(); },
      [](const std::string&, EntryStatus*) { return Unsupported(); },
      [](const std::string&, Handle*) { return Unsupported(); },
      [](const std::string&, Handle*) { return Unsupported(); },
      [](const std::string&, Handle*) { return Unsupported(); },
      [](Handle, std::int64_t*) { return Unsupported(); },
      [](Handle, std::int64_t) { return Unsupported(); },
      [](Handle, void*, std::uint32_t, std::uint32_t*) { return Unsupported(); },
      [](Handle, const void*, std::uint32_t, std::uint32_t*) { return Unsupported(); },
      [](Handle) { return Unsupported(); },
      [](Handle) {},
      [](const std::string&, const std::string&) { return Unsupported(); },
      [](const std::string&) { return Unsupported(); },
      [](const std::string&) { return Unsupported(); },
      [](const std::string&, Handle*) { return Unsupported(); },
      [](Handle, void*, std::uint32_t, std::uint32_t*) { return Unsupported(); },
      [](const std::string&, std::uint32_t*, std::uint32_t*) { return Unsupported(); },
      [](const std::string&, Handle*) { return Unsupported(); },
      [](Handle, std::uint64_t, void*, std::uint32_t, std::uint32_t*) { return Unsupported(); },
      [](Handle, std::uint64_t, const void*, std::uint32_t, std::uint32_t*) { return Unsupported(); },
      &PosixNow,
      &PosixRandom,
      &PosixSha256,
  };
  return ops;
}

}  // namespace ww::os
