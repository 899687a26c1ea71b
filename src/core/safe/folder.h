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

// Every entry a walk opens must really be where it was listed, by where it
// is: on Windows a link the system does not show (a Unix link under Wine)
// looks like the file or folder it leads to. The place of the open folder a
// walk starts from ("cannot determine where the target is: PATH" when the
// system cannot say)...
Error WalkPlace(os::Handle folder, std::string_view absPath, std::string* place);
// ...and whether the entry open as `entry`, listed as `name` in the folder
// whose place is `folderPlace`, really is that entry of it: false when it
// leads elsewhere or where it is cannot be found. `*place` receives its own
// place, for what lies below it. On Linux every entry passes: the walk
// opens nothing outside and no link.
bool WithinWalk(os::Handle entry, const std::string& folderPlace, std::string_view name,
                std::string* place);

}  // namespace ww
