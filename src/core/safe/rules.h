// SPDX-License-Identifier: Apache-2.0
// The target rules of one system. Each system's rule files fill one table;
// TargetRulesInForce() picks the table of the system the seam speaks for,
// the one place where this folder asks which system that is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"
#include "core/safe/checked_target.h"

namespace ww {

struct TargetRules {
  // Lexical path rules.
  std::string (*Clean)(std::string_view path);
  std::string (*DirPart)(std::string_view path);
  std::string (*Join)(std::string_view dir, std::string_view name);
  // The guard on the text of an absolute path.
  Error (*Guard)(std::string_view path, bool allowSystem);
  // The absolute path of `full` where the system resolves part of it itself
  // (Linux: ".." after a link); `*abs` stays empty where text cleaning is
  // enough.
  Error (*Resolve)(const std::string& full, std::string* abs);
  // A final path in the form the guard compares.
  std::string (*RealForm)(std::string_view finalPath);
  // Binding: the entry open as `entry` still is the regular file the checks
  // saw, how its data is opened, the guard on where it really is (unless
  // allowSystem), and what the system tells of its storage.
  Error (*Bind)(os::Handle entry, bool allowSystem, CheckedTarget* t);
  // Storage that does not overwrite in place, refused; and its warnings.
  Error (*Storage)(const CheckedTarget& t);
  std::vector<std::string> (*StorageWarnings)(const CheckedTarget& t);
  // Folders: the protected folders whose parents a walk must not hold, and
  // the guard on where the folder open as `folder` really is (`real`, in
  // RealForm), with `abs` for the messages.
  std::vector<std::string> (*ProtectedFolders)();
  Error (*GuardFolderPlace)(const std::string& real, const std::string& abs);
  // Folder runs: where the folder a walk starts from really is (`*place`;
  // PlaceUnknown(shownPath) when that cannot be had), and whether the entry
  // `name` the walk opened in a folder really is that entry of the folder's
  // place, `*place` receiving its own. Windows asks the system for each
  // entry, since a link it does not show (a Unix link under Wine) looks
  // like a plain file or folder; Linux's walk opens nothing outside the
  // folder and no link (RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS), so there
  // every entry is where it was found.
  Error (*WalkPlace)(os::Handle folder, std::string_view shownPath, std::string* place);
  bool (*WithinWalk)(os::Handle entry, const std::string& folderPlace, std::string_view name,
                     std::string* place);
  // Names as shown and the exact bytes behind them (names.h).
  std::string (*ShownName)(std::string_view name);
  std::string (*ExactName)(std::string_view name);
};

const TargetRules& TargetRulesInForce();
extern const TargetRules kLinuxTargetRules;
extern const TargetRules kWindowsTargetRules;

// Linux: the path up to its last ".." resolved by the kernel (target_linux.cpp).
Error ResolveParentLinks(const std::string& full, std::string* abs);

// The UTF-16 code units of a name (an unpaired surrogate's three-byte form as
// that unit); false when the text is not exact: such a form or a byte that
// is no UTF-8 (names.cpp).
bool NameUnits(std::string_view name, std::u16string* units);
// Each system's form of ShownText and ExactNameHex (path_linux.cpp,
// path_windows.cpp).
std::string LinuxShownName(std::string_view name);
std::string LinuxExactName(std::string_view name);
std::string WindowsShownName(std::string_view name);
std::string WindowsExactName(std::string_view name);

// Shared by the rule files.
// Which file a path reaches now, links followed; false when it cannot be had.
bool IdentityOf(const std::string& path, os::FileIdentity* out);
// "target changed after it was checked: PATH". Here and below the path is
// given as it is; the message shows it as os::Shown does.
Error Changed(const std::string& path);
// Whether what the handle reached is still a regular file, by the identity
// it reported (`posix`: by st_mode).
bool StillRegular(const os::FileIdentity& id, bool posix);
// "cannot determine where the target is: PATH".
Error PlaceUnknown(std::string_view shownPath);
// Where the open entry really is, as the system says (its final path);
// PlaceUnknown(shownPath) when that cannot be had.
Error FinalPathOf(os::Handle entry, std::string_view shownPath, std::string* out);

}  // namespace ww
