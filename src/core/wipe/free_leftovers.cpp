// SPDX-License-Identifier: Apache-2.0
// Fill folders that an earlier run left behind (a SIGKILL, a power cut):
// found only in the named folder, and removed only when they are plainly
// the program's own. Everything goes through the named folder's handle,
// never following a link, never crossing a mount.
#include <algorithm>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/safe/path.h"
#include "core/safe/status.h"
#include "core/wipe/free_fill.h"
#include "core/wipe/free_space.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

FileStatus StatusOf(const os::FileIdentity& id) {
  os::EntryStatus es;
  es.Posix = Rules().PosixModes;
  es.PosixMode = id.PosixMode;
  es.Attributes = id.Attributes;
  es.ReparseTag = id.ReparseTag;
  return FileStatusFromEntry(es);
}

bool IsPlainFolder(const os::FileIdentity& id) {
  if (Rules().LeadsElsewhere(id)) return false;
  const std::uint32_t mode = StatusOf(id).Mode;
  return (mode & kModeDir) != 0 && (mode & kModeType & ~kModeDir) == 0;
}

bool IsPlainFile(const os::FileIdentity& id) {
  if (Rules().LeadsElsewhere(id)) return false;
  return (StatusOf(id).Mode & kModeType) == 0;
}

// What one entry of a fill folder is; empty when it is a fill file with one
// link, else why the folder stays.
std::string Unfit(os::Handle dir, const std::string& name, std::uint64_t* bytes) {
  if (!IsFillFileName(name)) return "it holds " + name + ", which the program never makes";
  os::Handle raw = 0;
  if (Error e = os::Sys().OpenAt(dir, name, /*folder=*/false, &raw); !e.ok()) {
    return "its entry " + name + " cannot be opened: " + e.message();
  }
  os::UniqueHandle entry(raw);
  os::FileIdentity id;
  if (Error e = os::Sys().Identify(raw, &id); !e.ok()) {
    return "its entry " + name + " cannot be read: " + e.message();
  }
  if (!IsPlainFile(id)) return "its entry " + name + " is no regular file";
  if (id.Links != 1) return "its entry " + name + " has " + std::to_string(id.Links) + " links";
  std::int64_t size = 0;
  if (os::Sys().FileSize(raw, &size).ok() && size > 0) *bytes += static_cast<std::uint64_t>(size);
  return {};
}

// Whether the fill folder `name` may go, as `l` says; with `remove`, it goes.
void Examine(os::Handle folder, const std::string& name, bool remove, Leftover* l) {
  os::Handle raw = 0;
  if (Error e = os::Sys().OpenAt(folder, name, /*folder=*/false, &raw); !e.ok()) {
    l->Reason = "it cannot be opened: " + e.message();
    return;
  }
  os::FileIdentity id;
  {
    os::UniqueHandle entry(raw);
    if (Error e = os::Sys().Identify(raw, &id); !e.ok()) {
      l->Reason = "it cannot be read: " + e.message();
      return;
    }
  }
  if (!IsPlainFolder(id)) {
    l->Reason = "it is no folder (a link, or another kind of entry)";
    return;
  }
  if (Error e = os::Sys().OpenAt(folder, name, /*folder=*/true, &raw); !e.ok()) {
    l->Reason = "it cannot be opened: " + e.message();
    return;
  }
  os::UniqueHandle dir(raw);
  os::FileIdentity now;
  if (Error e = os::Sys().Identify(raw, &now); !e.ok() || !os::SameFile(now, id)) {
    l->Reason = "it changed while it was looked at";
    return;
  }
  bool mine = false;
  if (Error e = os::Sys().OwnedByCaller(raw, &mine); !e.ok()) {
    l->Reason = "its owner cannot be told: " + e.message();
    return;
  }
  if (!mine) {
    l->Reason = "it belongs to another user";
    return;
  }
  // A live run holds its lock: its folder is not a crashed one's. Holding
  // the lock here keeps a second cleaner away while this one works.
  os::UniqueHandle lock;
  if (Error e = os::Sys().LockAt(raw, kLockName, /*create=*/false, &raw); e.ok()) {
    lock = os::UniqueHandle(raw);
  } else if (e.code() == os::kErrSharingViolation) {
    l->Reason = "its run is still working (its lock is held)";
    return;
  } else if (e.code() != os::kErrFileNotFound) {
    l->Reason = "its lock cannot be taken: " + e.message();
    return;
  }
  std::vector<std::string> names;
  if (Error e = os::Sys().ListFolder(dir.get(), &names); !e.ok()) {
    l->Reason = "it cannot be listed: " + e.message();
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (std::string why = Unfit(dir.get(), n, &l->Bytes); !why.empty()) {
      l->Reason = why;
      l->Bytes = 0;
      return;
    }
    if (n != kLockName) ++l->Files;
  }
  l->Removable = true;
  if (!remove) return;

  // Largest first would matter little here: the folder is what a crashed run
  // left, and every file goes.
  for (const std::string& n : names) {
    if (n == kLockName) continue;
    if (Error e = os::Sys().RemoveAt(dir.get(), n); !e.ok()) {
      l->Removable = false;
      l->Reason = "removing it failed: " + os::PathError("remove", SysJoinPath(l->Path, n), e).message();
      return;
    }
  }
  if (lock.valid()) {
    if (Error e = FreeSpaceRulesInForce().DropLock(dir.get(), kLockName, lock.get()); !e.ok()) {
      l->Removable = false;
      l->Reason = "removing its lock failed: " + e.message();
      return;
    }
    lock.reset();
  }
  dir.reset();
  if (Error e = os::Sys().RemoveFolderAt(folder, name); !e.ok()) {
    l->Removable = false;
    l->Reason = "removing it failed: " + os::PathError("remove", l->Path, e).message();
  }
}

}  // namespace

Error FindLeftovers(os::Handle folder, const std::string& abs, bool remove,
                    std::vector<Leftover>* out) {
  out->clear();
  std::vector<std::string> names;
  if (Error e = os::Sys().ListFolder(folder, &names); !e.ok()) return os::PathError("list", abs, e);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!IsFillFolderName(name)) continue;
    Leftover l;
    l.Path = SysJoinPath(abs, name);
    Examine(folder, name, remove, &l);
    out->push_back(std::move(l));
  }
  return {};
}

}  // namespace ww
