// SPDX-License-Identifier: Apache-2.0
// Lexical path handling in the Windows and the POSIX manner, and the rules of
// the system in force. Pure text: nothing here looks at a file system.
#pragma once

#include <string>
#include <string_view>


namespace ww {

// The volume name at the front of a path ("C:", "\\host\share", "\\?\C:", ...),
// with forward slashes turned into backslashes; empty when there is none.
std::string VolumeName(std::string_view path);
// Lexical cleaning: separators to single backslashes, "." and ".." resolved,
// trailing separator dropped. Touches no file system.
std::string CleanPath(std::string_view path);
// The directory part of a path (cleaned), and a directory joined with a name (cleaned).
std::string DirPart(std::string_view path);
std::string JoinPath(std::string_view dir, std::string_view name);
// The same in the POSIX manner: the folder of a path ("/" for a file at the
// root, "." for a bare name), and a folder joined with a name, cleaned.
std::string PosixDirPart(std::string_view path);
std::string PosixJoinPath(std::string_view dir, std::string_view name);
// The path rules of the system in force: POSIX on Linux, Windows otherwise.
std::string SysCleanPath(std::string_view path);
std::string SysDirPart(std::string_view path);
std::string SysJoinPath(std::string_view dir, std::string_view name);

// Whether `path` lies below `folder`, both absolute and cleaned in the
// Windows manner: on the same volume, every element of `folder` equal to
// the one of `path` at its place by Windows' case rules, and `path` longer
// by at least one element. So "C:\t2" is not below "C:\t", nor is "C:\t"
// itself; "c:\T\x" is below "C:\t".
bool WindowsPathBelow(std::string_view path, std::string_view folder);
// Whether `path` is the entry `name` of `folder`: below it by exactly one
// element, and that element `name` by Windows' case rules.
bool WindowsPathIsEntry(std::string_view path, std::string_view folder, std::string_view name);

// POSIX lexical cleaning: repeated separators and "." dropped, ".." taking
// away the element before it ("/.." is "/"; a relative path keeps leading
// ".."), no trailing separator; "." for an empty result. Touches no file system.
std::string CleanPosixPath(std::string_view path);

}  // namespace ww
