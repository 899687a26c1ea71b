// Off Windows the core builds for its tests only: every system operation fails
// until a test replaces it through OpsOverride.
#include "core/os/os.h"

namespace ww::os {
namespace {

constexpr std::uint32_t kNotSupported = 50;  // ERROR_NOT_SUPPORTED

Error Unsupported() { return Error::Sys(SystemMessage(kNotSupported), kNotSupported); }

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
      []() { return Instant{}; },
      [](void*, std::size_t) { return Unsupported(); },
      [](const void*, std::size_t, std::uint8_t*) { return Unsupported(); },
  };
  return ops;
}

}  // namespace ww::os
