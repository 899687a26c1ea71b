// SPDX-License-Identifier: Apache-2.0
// The system path guard: the protected places of each system, on the text of
// a path, on where a file really is, and by identity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace ww {

// Refuses protected roots on C: and any AppData folder unless allowSystem.
Error GuardPath(std::string_view path, bool allowSystem);
// The Linux guard on the text of a path: refuses the system roots (/bin,
// /boot, /dev, /efi, /etc, /lib*, /nix, /opt, /proc, /run, /sbin, /snap, /sys,
// /usr, /var; not /run/media, /var/tmp, /var/home) and application data
// (.config and .local/share folders) unless allowSystem. Case-sensitive.
Error GuardLinuxPath(std::string_view path, bool allowSystem);
// The folders GuardLinuxPath protects, as paths (the "lib*" rule as /lib,
// /lib32, /lib64 and /libx32), and the users' places below them.
const std::vector<std::string>& LinuxProtectedFolders();
const std::vector<std::string>& LinuxUserPlaces();
// The guard on the text of the absolute path for the system in force:
// GuardLinuxPath on Linux, GuardPath otherwise.
Error GuardTarget(std::string_view path, bool allowSystem);
// The Linux guard by identity: each folder above `realPath` (an absolute path
// where the file really is) is compared, by device and inode, with the
// protected roots of GuardLinuxPath and the users' places below them, nearest
// folder first. A folder that is a protected root refuses with the system
// message; one that is a users' place ends the walk. So a bind mount, or a
// link the final path does not show, gets no further than the plain path.
// A folder whose identity cannot be had refuses when `strict`: "cannot
// determine where the target is: PATH" with `shownPath`; otherwise it is
// passed over (a path of another mount, hidden under a later one).
Error GuardLinuxIdentity(std::string_view realPath, std::string_view shownPath,
                         bool strict = true);

// The guard's rule against a given list of roots (any letter case, cleaned
// here; a drive root such as "W:\" covers its whole drive): the first root the
// path is, or lies below, refuses it as a system path, then the AppData marker.
Error GuardPathAgainst(std::string_view path, const std::vector<std::string>& roots);
// The drive form of a final path: "\\?\" removed, and the administrative
// shares "\\?\UNC\host\X$\..." and "\\host\X$\..." read as "X:\...".
std::string DriveForm(std::string_view finalPath);
// The protected folders of the running system: the fixed roots on C:, the same
// names on the drive of the real Windows folder, the folders the system reports
// (Windows, program folders, ProgramData, Public, Default profile), and each
// of these again in its resolved drive form, where it can be resolved.
std::vector<std::string> ProtectedRoots();

}  // namespace ww
