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

// The shared answer of the stubbed operations in DefaultOps(). It leaves their output parameters
// untouched, so a caller has to test the Error before it reads any result.
Error Unsupported() { return Error::Sys(SystemMessage(kErrNotSupported), kErrNotSupported); }

// Here the code is the errno number itself with strerror's text, not SystemMessage's wording.
// Taking errno by value means it is read before strerror runs and could change it.
Error Errno(int err) {
  return Error::Sys(std::strerror(err), static_cast<std::uint32_t>(err));
}

// Takes one reading of the wall clock and derives both fields from it, so the offset is the one in
// force at that very instant, even around a daylight saving change.
Instant PosixNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  Instant t;
  // The cast comes first so that the product is computed in 64 bits even where time_t is narrower.
  // 1700000000 s and 5 ns give 1700000000000000005.
  t.UnixNanos = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  tm local{};
  const time_t secs = ts.tv_sec;
  // When the conversion fails, OffsetSeconds keeps the value Instant starts with and the time
  // itself is still returned.
  if (localtime_r(&secs, &local) != nullptr) {
    // tm_gmtoff counts seconds east of UTC with daylight saving included: two hours ahead is 7200.
    t.OffsetSeconds = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  return t;
}

// Either fills all n bytes or returns an error, in which case the front of the buffer may already
// be written. With n of 0 it succeeds without a system call.
Error PosixRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
#if defined(__linux__)
    // Large requests may come back short, and a signal may interrupt one.
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      // An interrupted call delivered nothing, so p and n still describe the same remainder and it
      // is asked for again.
      if (errno == EINTR) continue;
      return Errno(errno);
    }
    p += got;
    // Negative results have left the loop body above, so the cast cannot wrap.
    n -= static_cast<std::size_t>(got);
#else
    // A larger request would be refused outright, so 600 bytes go as 256, 256 and 88.
    const std::size_t chunk = n < 256 ? n : 256;  // getentropy's limit
    if (getentropy(p, chunk) != 0) return Errno(errno);
    p += chunk;
    n -= chunk;
#endif
  }
  return Error();
}

// The digest call reports no failure, so this one always succeeds; the Error is there to fit the
// operation's signature. The caller provides room for 32 bytes.
Error PosixSha256(const void* data, std::size_t n, std::uint8_t out[32]) {
  crypto::Sha256Digest(data, n, out);
  return Error();
}

}  // namespace

// No system text is looked up here: code 50 reads "winapi error #50", the same wording the Windows
// build falls back to when it finds no text.
std::string SystemMessage(std::uint32_t code) {
  return "winapi error #" + std::to_string(code);
}

// The table is built on the first call and lives until the process ends, so the reference may be
// kept. Its initializers must follow the order in which Ops declares its members.
const Ops& DefaultOps() {
  static const Ops ops = {
      .FullPath = [](const std::string&, std::string*) { return Unsupported(); },
      .StatNoFollow = [](const std::string&, EntryStatus*) { return Unsupported(); },
      .StatFollow = [](const std::string&, EntryStatus*) { return Unsupported(); },
      .OpenEntry = [](const std::string&, bool, Handle*) { return Unsupported(); },
      .Identify = [](Handle, FileIdentity*) { return Unsupported(); },
      .FinalPath = [](Handle, std::string*) { return Unsupported(); },
      .Streams = [](Handle, std::vector<StreamInfo>*) { return Unsupported(); },
      .FileSystemName = [](Handle, std::string*) { return Unsupported(); },
      .SystemFolders = [](std::string*, std::vector<std::string>*) { return Unsupported(); },
      .OpenRead = [](const std::string&, std::uint32_t, Handle*) { return Unsupported(); },
      .OpenReadWrite = [](const std::string&, std::uint32_t, Handle*) { return Unsupported(); },
      .CreateNew = [](const std::string&, Handle*) { return Unsupported(); },
      .FileSize = [](Handle, std::int64_t*) { return Unsupported(); },
      .Seek = [](Handle, std::int64_t) { return Unsupported(); },
      .Read = [](Handle, void*, std::uint32_t, std::uint32_t*) { return Unsupported(); },
      .Write = [](Handle, const void*, std::uint32_t, std::uint32_t*) { return Unsupported(); },
      .Flush = [](Handle) { return Unsupported(); },
      .Close = [](Handle) {},
      .AllocatedRanges = [](Handle, std::uint64_t, std::vector<ByteRange>*) { return Unsupported(); },
      .OpenForDelete = [](const std::string&, std::uint32_t, Handle*) { return Unsupported(); },
      .RenameOpen = [](Handle, const std::string&, const std::string&) { return Unsupported(); },
      .DeleteOpen = [](Handle, const std::string&, bool) { return Unsupported(); },
      .Remove = [](const std::string&) { return Unsupported(); },
      .MakeDir = [](const std::string&) { return Unsupported(); },
      .OpenForExtents = [](const std::string&, std::uint32_t, Handle*) { return Unsupported(); },
      .RetrievalPointers = [](Handle, void*, std::uint32_t, std::uint32_t*) { return Unsupported(); },
      .DiskFreeSpace = [](const std::string&, std::uint32_t*, std::uint32_t*) { return Unsupported(); },
      .OpenRawVolume = [](const std::string&, Handle*) { return Unsupported(); },
      .RetrievalPointerBase = [](Handle, std::uint64_t*) { return Unsupported(); },
      .ReadAt = [](Handle, std::uint64_t, void*, std::uint32_t, std::uint32_t*) { return Unsupported(); },
      .WriteAt = [](Handle, std::uint64_t, const void*, std::uint32_t, std::uint32_t*) {
        return Unsupported();
      },
      .Now = &PosixNow,
      .Random = &PosixRandom,
      .Sha256 = &PosixSha256,
      .Fiemap = [](Handle, std::uint64_t, std::uint32_t, std::vector<unsigned char>*) {
        return Unsupported();
      },
      .FileSystem = [](Handle, FileSystemInfo*) { return Unsupported(); },
      .DeviceName = [](std::uint64_t, std::string*) { return Unsupported(); },
      .Device = [](const std::string&, DeviceInfo*) { return Unsupported(); },
      .UserAttributes = [](Handle, std::vector<std::string>*) { return Unsupported(); },
      .TakeWriteLease = [](Handle) { return Unsupported(); },
      .HoldsWriteLease = [](Handle, bool*) { return Unsupported(); },
      .Flavor = Platform::Linux,
  };
  return ops;
}

}  // namespace ww::os
