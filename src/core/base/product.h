// SPDX-License-Identifier: Apache-2.0
// The program's name, version and credit line: the front end prints them, and
// the report names the tool that wrote it, and the layout of its documents.
#pragma once

#include <cstdint>
#include <string_view>

namespace ww {

inline constexpr std::string_view kProductName = "Wipewright";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kCredit = "By Tallowick";

// The version of the layout of the report and inspection JSON, the last
// member of both; it grows when a member changes meaning or goes away.
inline constexpr std::int64_t kSchemaVersion = 1;

}  // namespace ww
