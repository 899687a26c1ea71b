// SPDX-License-Identifier: Apache-2.0
// Which system the table in force speaks for, and the system codes that only
// one form of the seam gives. Each subsystem above asks once, where it picks
// its platform's rules.
#pragma once

#include <cstdint>

#include "core/os/os.h"

namespace ww {

// Whether the table in force speaks for Linux: the core's platform rules
// follow the table, not the host, so a test runs either form anywhere.
inline bool LinuxForm() { return os::Sys().Flavor == os::Platform::Linux; }

// The name of that system as reports and listings give it.
inline const char* PlatformName() { return LinuxForm() ? "linux" : "windows"; }

// The Linux form passes on errno values the core does not map as
// 0xE0000000 | errno; these are the two the core tells apart.
inline constexpr std::uint32_t kErrnoAgain = 0xE0000000u | 11;  // EAGAIN
inline constexpr std::uint32_t kErrnoBusy = 0xE0000000u | 16;   // EBUSY

}  // namespace ww
