// SPDX-License-Identifier: Apache-2.0
// A folder as the target of a run over everything below it.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/os/os.h"

namespace ww {

// A folder named for a run over everything below it: the absolute cleaned
// path, the entry not a link ("refuse to operate on symlink/reparse point"),
// and whether it is a folder at all (a file goes the way of one file). A path
// whose ".." follows a link, where the system's reading and the text's lead
// to different places and either is a folder, is refused naming both; where
// neither is a folder the file form decides, by the system's reading.
Error NormalizeFolder(std::string_view path, std::string* absPath, bool* isFolder);
// Refuses, unless allowSystem, a folder that is never walked: one the guard
// protects (by its path and by where it really is), the root of a file system
// or of a mount (a drive root), a users' home folder itself, and a folder that
// holds a protected folder or a home folder. `folder` is the folder open.
Error GuardFolder(std::string_view absPath, os::Handle folder, bool allowSystem);

}  // namespace ww
