// SPDX-License-Identifier: Apache-2.0
// A folder as the target of a run over everything below it: its path made
// absolute and checked like a file's, and the folders that are never walked.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/safe/folder.h"
#include "core/safe/guard.h"
#include "core/safe/path.h"
#include "core/safe/rules.h"
#include "core/safe/status.h"

namespace ww {
namespace {

// Where a path really is (links and junctions on the way resolved), in the
// form the guard compares; empty when it cannot be had.
std::string RealPathOf(const std::string& path) {
  os::Handle h = 0;
  if (!os::Sys().OpenEntry(path, /*follow=*/true, &h).ok()) return {};
  os::UniqueHandle entry(h);
  std::string final;
  if (!os::Sys().FinalPath(entry.get(), &final).ok() || final.empty()) return {};
  return TargetRulesInForce().RealForm(final);
}

std::string Refusal(std::string_view what, std::string_view path) {
  return "refuse to walk " + std::string(what) + " without --allow-system: " + os::Shown(path);
}

// The folders whose parents a walk must not hold: the protected system
// folders of the platform and the users' home folders.
std::vector<std::string> ProtectedFolders(const std::vector<std::string>& homes) {
  std::vector<std::string> out = TargetRulesInForce().ProtectedFolders();
  out.insert(out.end(), homes.begin(), homes.end());
  return out;
}

// Whether `folder` is `protectedPath` or one of the folders above it, by
// identity: each folder from the protected one up to the root of its real
// path is compared with it.
bool Holds(const os::FileIdentity& folder, const std::string& protectedPath) {
  std::string at = RealPathOf(protectedPath);
  if (at.empty()) return false;
  for (int depth = 0; depth < 256; ++depth) {
    os::FileIdentity id;
    if (IdentityOf(at, &id) && os::SameFile(id, folder)) return true;
    const std::string up = SysDirPart(at);
    if (up == at || up.empty() || up == ".") return false;
    at = up;
  }
  return false;
}

// Whether `path` leads to a folder, links followed.
bool LeadsToFolder(const std::string& path) {
  os::EntryStatus st;
  if (!os::Sys().StatFollow(path, &st).ok()) return false;
  return (FileStatusFromEntry(st).Mode & kModeDir) != 0;
}

// A ".." after a link gives a path two readings: the system's (the parent of
// where the link leads) and the text's (the folder the link sits in). One
// file takes the system's, as every other program would; a walk over a whole
// folder is refused when the two lead to different places and either is a
// folder, since each can wipe what the other spares. True in `*ambiguous`
// when the readings differ but neither is a folder: the file form decides.
Error OneReading(const std::string& full, const std::string& text, bool* ambiguous) {
  *ambiguous = false;
  std::string system;
  if (Error e = TargetRulesInForce().Resolve(full, &system); !e.ok()) return e;
  if (system.empty() || system == text) return {};
  os::FileIdentity a, b;
  if (IdentityOf(system, &a) && IdentityOf(text, &b) && os::SameFile(a, b)) return {};
  if (LeadsToFolder(system) || LeadsToFolder(text)) {
    return Error::Msg("refuse a path whose \"..\" follows a symbolic link: the system reads it as " +
                      os::Shown(system) + ", the text as " + os::Shown(text));
  }
  *ambiguous = true;
  return {};
}

}  // namespace

Error NormalizeFolder(std::string_view path, std::string* absPath, bool* isFolder) {
  absPath->clear();
  *isFolder = false;
  if (text::TrimSpace(path).empty()) return Error::Msg("empty target path");
  std::string full;
  if (Error e = os::Sys().FullPath(std::string(path), &full); !e.ok()) return e;
  std::string abs = SysCleanPath(full);
  bool ambiguous = false;
  if (Error e = OneReading(full, abs, &ambiguous); !e.ok()) return e;
  if (ambiguous) {
    *absPath = std::move(abs);
    return {};
  }
  os::EntryStatus entry;
  if (Error e = os::Sys().StatNoFollow(abs, &entry); !e.ok()) return e;
  const FileStatus st = FileStatusFromEntry(entry);
  if (st.Mode & kModeSymlink) return Error::Msg("refuse to operate on symlink/reparse point");
  *isFolder = (st.Mode & kModeDir) != 0 && (st.Mode & kModeType & ~kModeDir) == 0;
  *absPath = std::move(abs);
  return {};
}

Error GuardFolder(std::string_view absPath, os::Handle folder, bool allowSystem) {
  const std::string abs(absPath);
  if (Error e = GuardTarget(abs, allowSystem); !e.ok()) return e;
  if (allowSystem) return {};

  os::FileIdentity self;
  if (Error e = os::Sys().Identify(folder, &self); !e.ok()) {
    return Error::Wrap("cannot determine the identity of the folder: " + os::Shown(abs) + ": ", e);
  }
  bool root = false;
  if (Error e = os::Sys().IsMountRoot(folder, &root); !e.ok()) {
    return Error::Wrap(
        "cannot determine whether a file system is mounted on " + os::Shown(abs) + ": ", e);
  }
  if (root) return Error::Msg(Refusal("the root of a file system", abs));

  // Where the folder really is, and the guard on that.
  std::string final;
  if (Error e = FinalPathOf(folder, abs, &final); !e.ok()) return e;
  if (Error e = TargetRulesInForce().GuardFolderPlace(TargetRulesInForce().RealForm(final), abs); !e.ok()) return e;

  std::vector<std::string> homes;
  if (Error e = os::Sys().HomeFolders(&homes); !e.ok()) {
    return Error::Wrap("cannot list the users' home folders: ", e);
  }
  for (const std::string& home : homes) {
    os::FileIdentity id;
    if (IdentityOf(home, &id) && os::SameFile(id, self)) {
      return Error::Msg(Refusal("a home folder", abs));
    }
  }
  for (const std::string& p : ProtectedFolders(homes)) {
    if (Holds(self, p)) {
      return Error::Msg(Refusal("a folder that holds a protected folder", abs) + " (holds " +
                        os::Shown(p) + ")");
    }
  }
  return {};
}

Error WalkPlace(os::Handle folder, std::string_view absPath, std::string* place) {
  return TargetRulesInForce().WalkPlace(folder, absPath, place);
}

bool WithinWalk(os::Handle entry, const std::string& folderPlace, std::string_view name,
                std::string* place) {
  return TargetRulesInForce().WithinWalk(entry, folderPlace, name, place);
}

}  // namespace ww
