// SPDX-License-Identifier: Apache-2.0
// The Linux mount table, and the guard through it: every place where a file's
// file system shows the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"

namespace ww {

// One line of the mount table (/proc/self/mountinfo), names decoded.
struct MountEntry {
  std::uint64_t Id = 0;
  std::uint64_t ParentId = 0;
  std::uint32_t Major = 0;  // the file system, as the table numbers it
  std::uint32_t Minor = 0;
  std::string Root;         // the mount's root folder within its file system
  std::string MountPoint;   // where this process sees it
  std::string FsType;
  std::string Source;
};
// One field of a table line with the kernel's octal escapes (\040 space,
// \011 tab, \012 line feed, \134 backslash) decoded; nothing else is touched.
std::string DecodeMountField(std::string_view field);
// The table's text, line by line. Names keep every byte: the kernel's octal
// escapes (\040 space, \011 tab, \012 line feed, \134 backslash) are decoded
// and fields are split before that, never a name on its spaces. A line
// without the fields fails the whole table: "unreadable mount table line N".
Error ParseMountInfo(std::string_view text, std::vector<MountEntry>* out);
// Where the file that mount `m` shows at `realPath` lies within its file
// system: the mount's root plus the part of `realPath` below its mount
// point. False when `realPath` is not at or below the mount point.
bool PathWithinFileSystem(const MountEntry& m, std::string_view realPath, std::string* out);
// Every path at which a mount of `table` of the file system major:minor
// shows the file at `fsPath` within it: each mount whose root is `fsPath`
// or a folder above it, its mount point plus the rest. Table order, no
// repeats.
std::vector<std::string> PathsThroughMounts(const std::vector<MountEntry>& table,
                                            std::uint32_t major, std::uint32_t minor,
                                            std::string_view fsPath);
// The Linux guard through the mount table, for the file open as `entry`
// whose real path is `realPath`. The mount that holds it must be in this
// process's table, the same (ID, device, root and mount point) before and
// after its ID is taken, and where the kernel describes it by its unique ID,
// as the kernel says ("refuse file on a mount outside this process's mount
// table without --allow-system: PATH" with `shownPath`). Then the real path and every path at which a mount of
// the same file system shows the file get GuardLinuxPath and
// GuardLinuxIdentity; the first refusal names the path it found.
Error GuardLinuxMounts(os::Handle entry, std::string_view realPath, std::string_view shownPath);

}  // namespace ww
