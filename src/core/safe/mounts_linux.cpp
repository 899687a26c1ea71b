// SPDX-License-Identifier: Apache-2.0
// The Linux guard through the mount table: every place where the file's file
// system shows the file, not only the path it was reached by. The parsing and
// the path arithmetic are plain text, so they build and are tested everywhere.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/os.h"
#include "core/safe/guard.h"
#include "core/safe/mounts.h"
#include "core/safe/rules.h"

namespace ww {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

bool ParseNumber(std::string_view s, std::uint64_t* out) {
  if (s.empty() || s.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

bool ParseDevice(std::string_view s, std::uint32_t* major, std::uint32_t* minor) {
  const std::size_t colon = s.find(':');
  std::uint64_t a = 0, b = 0;
  if (colon == std::string_view::npos || !ParseNumber(s.substr(0, colon), &a) ||
      !ParseNumber(s.substr(colon + 1), &b) || a > 0xFFFFFFFFu || b > 0xFFFFFFFFu) {
    return false;
  }
  *major = static_cast<std::uint32_t>(a);
  *minor = static_cast<std::uint32_t>(b);
  return true;
}

// Fields are separated by single spaces; a name's own spaces are escaped.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t sp = line.find(' ', at);
    if (sp == std::string_view::npos) sp = line.size();
    out.push_back(line.substr(at, sp - at));
    at = sp + 1;
  }
  return out;
}

bool ParseLine(std::string_view line, MountEntry* m) {
  const std::vector<std::string_view> f = Fields(line);
  // ID, parent, major:minor, root, mount point, options, optional fields up
  // to a lone "-", then the type, the source and the super block's options.
  if (f.size() < 9) return false;
  std::size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (dash + 2 >= f.size()) return false;
  if (!ParseNumber(f[0], &m->Id) || !ParseNumber(f[1], &m->ParentId) ||
      !ParseDevice(f[2], &m->Major, &m->Minor)) {
    return false;
  }
  m->Root = DecodeMountField(f[3]);
  m->MountPoint = DecodeMountField(f[4]);
  m->FsType = DecodeMountField(f[dash + 1]);
  m->Source = DecodeMountField(f[dash + 2]);
  return !m->Root.empty() && m->Root[0] == '/' && !m->MountPoint.empty() &&
         m->MountPoint[0] == '/';
}

// `path` at or below `dir` (both absolute and clean): the rest, "" or "/...".
bool Below(std::string_view path, std::string_view dir, std::string_view* rest) {
  if (dir == "/") {
    *rest = path == "/" ? std::string_view() : path;
    return !path.empty() && path[0] == '/';
  }
  if (path.substr(0, dir.size()) != dir) return false;
  if (path.size() != dir.size() && path[dir.size()] != '/') return false;
  *rest = path.substr(dir.size());
  return true;
}

std::string Under(std::string_view dir, std::string_view rest) {
  if (rest.empty()) return std::string(dir);
  if (dir == "/") return std::string(rest);
  return std::string(dir) + std::string(rest);
}

const MountEntry* FindMount(const std::vector<MountEntry>& table, std::uint64_t id) {
  for (const MountEntry& m : table) {
    if (m.Id == id) return &m;
  }
  return nullptr;
}

// The same mount in two readings: an ID that came to name another mount (of
// another file system, or of another folder of it, or elsewhere) is not it.
// The file's own device number is no help here: on btrfs every subvolume
// has one of its own, which the table does not show.
bool SameMount(const MountEntry& a, const MountEntry& b) {
  return a.Id == b.Id && a.Major == b.Major && a.Minor == b.Minor && a.Root == b.Root &&
         a.MountPoint == b.MountPoint;
}

// What the kernel tells of the file's mount, found by the ID it never
// reuses, against the entry both readings agree on. Where the kernel cannot
// tell (before Linux 6.8, or a filter forbids the call) the readings stand
// alone; a mount it cannot find in this process's namespace is outside it.
bool KernelAgrees(os::Handle entry, const MountEntry& m) {
  os::MountFacts f;
  Error e = os::Sys().MountOf(entry, &f);
  if (!e.ok()) return e.code() != os::kErrFileNotFound;
  return f.Id == m.Id && f.Major == m.Major && f.Minor == m.Minor && f.Root == m.Root &&
         f.MountPoint == m.MountPoint;
}

Error ReadTable(std::vector<MountEntry>* out) {
  std::string text;
  if (Error e = os::Sys().MountTable(&text); !e.ok()) return e;
  return ParseMountInfo(text, out);
}

}  // namespace

// The kernel writes a space, tab, line feed and backslash in a name as "\"
// and three octal digits; whoever made the mount chose the name, so every
// such escape is decoded and nothing else is touched.
std::string DecodeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (v <= 0xFF) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

Error ParseMountInfo(std::string_view text, std::vector<MountEntry>* out) {
  out->clear();
  std::size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    ++number;
    if (line.empty()) continue;
    MountEntry m;
    if (!ParseLine(line, &m)) {
      out->clear();
      return Error::Msg("unreadable mount table line " + std::to_string(number));
    }
    out->push_back(std::move(m));
  }
  return {};
}

bool PathWithinFileSystem(const MountEntry& m, std::string_view realPath, std::string* out) {
  std::string_view rest;
  if (!Below(realPath, m.MountPoint, &rest)) return false;
  *out = Under(m.Root, rest);
  return true;
}

std::vector<std::string> PathsThroughMounts(const std::vector<MountEntry>& table,
                                            std::uint32_t major, std::uint32_t minor,
                                            std::string_view fsPath) {
  std::vector<std::string> out;
  for (const MountEntry& m : table) {
    if (m.Major != major || m.Minor != minor) continue;
    std::string_view rest;
    if (!Below(fsPath, m.Root, &rest)) continue;
    std::string p = Under(m.MountPoint, rest);
    bool seen = false;
    for (const std::string& q : out) seen = seen || q == p;
    if (!seen) out.push_back(std::move(p));
  }
  return out;
}

Error GuardLinuxMounts(os::Handle entry, std::string_view realPath, std::string_view shownPath) {
  // The table before and after the mount's ID is taken: a mount that came
  // or went in between cannot pass for the file's own, and the open file
  // keeps its mount (and so its ID) alive while both are read. Where the
  // kernel describes the mount by its unique ID, that must agree too.
  std::vector<MountEntry> before, after;
  std::uint64_t id = 0;
  if (!ReadTable(&before).ok() || !os::Sys().MountId(entry, &id).ok() ||
      !ReadTable(&after).ok()) {
    return PlaceUnknown(shownPath);
  }
  const MountEntry* was = FindMount(before, id);
  const MountEntry* is = FindMount(after, id);
  if (was == nullptr || is == nullptr || !SameMount(*was, *is) || !KernelAgrees(entry, *is)) {
    // Another mount namespace (a /proc/PID/root or /proc/PID/cwd route) or a
    // detached mount: its paths mean nothing here.
    return Error::Msg(
        "refuse file on a mount outside this process's mount table without --allow-system: " +
        os::Shown(shownPath));
  }
  std::string fsPath;
  if (!PathWithinFileSystem(*is, realPath, &fsPath)) return PlaceUnknown(shownPath);

  // The real path first, then every other place the file system shows it;
  // one protected place is enough to refuse.
  std::vector<std::string> paths = {std::string(realPath)};
  for (const std::vector<MountEntry>* table : {&before, &after}) {
    for (std::string& p : PathsThroughMounts(*table, is->Major, is->Minor, fsPath)) {
      bool seen = false;
      for (const std::string& q : paths) seen = seen || q == p;
      if (!seen) paths.push_back(std::move(p));
    }
  }
  for (const std::string& p : paths) {
    if (Error e = GuardLinuxPath(p, false); !e.ok()) return e;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (Error e = GuardLinuxIdentity(paths[i], shownPath, /*strict=*/i == 0); !e.ok()) return e;
  }
  return {};
}

}  // namespace ww
