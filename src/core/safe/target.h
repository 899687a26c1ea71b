// SPDX-License-Identifier: Apache-2.0
// From the user's path to the absolute path and status of a regular file.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/safe/status.h"

namespace ww {

// Absolute cleaned path and status (links followed) of a regular file.
Error NormalizeTarget(std::string_view path, std::string* absPath, FileStatus* status);

}  // namespace ww
