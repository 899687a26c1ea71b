// The program's name, version and credit line: the front end prints them, and
// the report names the tool that wrote it.
#pragma once

#include <string_view>

namespace ww {

inline constexpr std::string_view kProductName = "Wipewright";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kCredit = "By Tallowick";

}  // namespace ww
