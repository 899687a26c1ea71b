// SPDX-License-Identifier: Apache-2.0
// Every warning text a report or an inspection can carry, in one place, so
// their wording is read and changed together. Plain text builders: the
// rules that decide when a warning applies stay with the code that knows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ww {

// The two standing warnings, in a new list each call.
std::vector<std::string> WarningsForCommonLimits();
// The two warnings of block mode.
std::vector<std::string> BlockModeWarnings();
// The warning for a file with more than one name: removing this name leaves the others.
std::string HardLinkWarning(std::uint32_t links);

// Windows storage that keeps old data, and EFS.
std::string CompressedWarning();
std::string DeduplicatedWarning();
std::string RefsWarning();
std::string EncryptedWarning();
// Linux file systems that put new data in new blocks: copy-on-write ones
// and log-structured ones (named by `fs`), and an overlay.
std::string CopyOnWriteWarning(std::string_view fs);
std::string LogStructuredWarning(std::string_view fs);
std::string OverlayWarning();
// The names of a file's user extended attributes.
std::string ExtendedAttributesWarning(const std::vector<std::string>& names);

// Extents shared with other files (reflinks, de-duplication).
std::string SharedExtentsWarning();
// A file whose extent map could not be had, with the reason.
std::string ExtentInspectionWarning(std::string_view reason);
// A file on the solid-state device `device`.
std::string SolidStateWarning(std::string_view device);
// A read-back the system's cache may have answered: it matched what the
// cache holds, which says nothing of the device.
std::string CachedReadBackWarning();

// What an overwrite of a file system's free space does not reach, in a new
// list each call.
std::vector<std::string> FreeSpaceLimitWarnings();
// While the fill runs the file system is full.
std::string FreeSpaceWritersWarning();
// The free space of a file system on the solid-state device `device`.
std::string FreeSpaceSolidStateWarning(std::string_view device);

}  // namespace ww
