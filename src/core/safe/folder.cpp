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

}  // namespace

Error NormalizeFolder(std::string_view path, std::string* absPath, bool* isFolder) {
  absPath->clear();
  *isFolder = false;
  if (text::TrimSpace(path).empty()) return Error::Msg("empty target path");
  std::string full;
  if (Error e = os::Sys().FullPath(std::string(path), &full); !e.ok()) return e;
  std::string abs = SysCleanPath(full);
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

}  // namespace ww
