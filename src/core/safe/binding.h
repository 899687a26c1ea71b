// SPDX-License-Identifier: Apache-2.0
// A checked target bound to the file that was checked: its identity, where it
// really is, what its storage keeps, and the later opens that must reach it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"
#include "core/safe/checked_target.h"
#include "core/safe/status.h"

namespace ww {

// Storage that does not overwrite a file in place (NTFS compression,
// de-duplication, ReFS; on Linux btrfs, zfs, bcachefs, nilfs2, f2fs and
// overlays) keeps the old data in blocks it frees: refused unless allowSystem.
Error CheckStorage(const CheckedTarget& t, bool allowSystem);
// The warnings for the storage features a file has, compression,
// de-duplication, ReFS and EFS encryption, in that order; on Linux the file
// system that does not overwrite in place, then the user extended attributes.
std::vector<std::string> StorageWarnings(const CheckedTarget& t);

// After NormalizeTarget and GuardTarget: opens the entry without following a
// final link, records which file it is, and applies the guard to its final
// path (unless allowSystem); on Linux also by identity (GuardLinuxIdentity).
Error BindTarget(std::string_view absPath, const FileStatus& status, bool allowSystem,
                 CheckedTarget* out);

// ReadDirect: for reading past the system's cache (OpenReadDirect).
enum class TargetAccess { Read, ReadDirect, ReadWrite, Extents, Delete };
// Opens the checked target by name for `access` and proves it is the same
// file ("target changed after it was checked: PATH"). System errors of the
// open come back as "op PATH: reason", or unchanged when `op` is empty.
Error OpenChecked(const CheckedTarget& t, TargetAccess access, std::string_view op,
                  os::UniqueHandle* out);
// The same for one named data stream of it (":NAME:$DATA"); messages name the stream.
Error OpenCheckedStream(const CheckedTarget& t, std::string_view stream, TargetAccess access,
                        std::string_view op, os::UniqueHandle* out);

}  // namespace ww
