// SPDX-License-Identifier: Apache-2.0
// A run over a folder and everything below it: the walk, one file at a time
// through the checks and the wipe of a single file, the folders removed on
// the way back up, and the records that make the run's report.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/warnings.h"
#include "core/os/os.h"
#include "core/os/platform.h"
#include "core/report/report.h"
#include "core/safe/binding.h"
#include "core/safe/folder.h"
#include "core/safe/path.h"
#include "core/safe/status.h"
#include "core/volume/medium.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// Folders deeper than this are recorded and not walked: each level holds a
// folder handle and a frame of the walk.
constexpr int kMaxDepth = 1024;

bool StopAsked(const WipeHooks& hooks) {
  return hooks.Stop != nullptr && hooks.Stop->load(std::memory_order_relaxed) != kKeepGoing;
}

// What kind of entry an identity describes, in the words of the records.
// Empty for a regular file.
struct Kind {
  std::string Type;
  std::string Reason;
  bool Folder = false;
};

// The entry as the checks of a path see it.
FileStatus StatusOf(const os::FileIdentity& id, std::int64_t size) {
  os::EntryStatus es;
  es.Posix = Rules().PosixModes;
  es.PosixMode = id.PosixMode;
  es.Attributes = id.Attributes;
  es.ReparseTag = id.ReparseTag;
  es.Size = size;
  return FileStatusFromEntry(es);
}

Kind KindOf(const os::FileIdentity& id) {
  Kind k;
  if (Rules().LeadsElsewhere(id)) {
    k.Type = id.ReparseTag == os::kReparseTagMountPoint ? "junction" : "link";
    k.Reason = id.ReparseTag == os::kReparseTagMountPoint
                   ? "junction or volume mount point: not followed"
                   : "symbolic link or reparse point: not followed";
    return k;
  }
  const std::uint32_t mode = StatusOf(id, 0).Mode;
  if (mode & kModeSymlink) {
    k.Type = "link";
    k.Reason = "symbolic link: not followed";
  } else if (mode & kModeDir) {
    k.Type = "folder";
    k.Folder = true;
  } else if (mode & kModeNamedPipe) {
    k.Type = "named pipe";
    k.Reason = "named pipe (FIFO): not a regular file";
  } else if (mode & kModeSocket) {
    k.Type = "socket";
    k.Reason = "socket: not a regular file";
  } else if (mode & kModeDevice) {
    k.Type = "device";
    k.Reason = "device: not a regular file";
  } else if (mode & kModeType) {
    k.Type = "other";
    k.Reason = "not a regular file: " + ModeString(mode);
  }
  return k;
}

const char kMountReason[] = "mount point: another file system is mounted here; not walked";
const char kHoldsReport[] = "holds the report of this run";
const char kOutsideReason[] = "leads outside the folder: ";

// What became of an entry, as the folder that holds it sees it; a folder
// fares as the worst of what it holds.
enum class Fate {
  Gone,    // removed (in a dry run: would be)
  Kept,    // left in place because it is, or holds, this run's report
  Stayed,  // anything else left in place
};
Fate Worse(Fate a, Fate b) { return a > b ? a : b; }

// One walk over a folder, for the wipe (records into the run's journal) or
// for its dry run (records to `each`).
class TreeRun {
 public:
  TreeRun(const WipeOptions& opts, const WipeHooks& hooks, RunJournal* journal,
          std::function<void(const FileRecord&)> each)
      : opts_(opts), dryRun_(journal == nullptr), hooks_(hooks), journal_(journal),
        each_(std::move(each)) {
    fileHooks_ = hooks;
    if (hooks.Progress != nullptr) {
      fileHooks_.Progress = &TreeRun::OnFileProgress;
      fileHooks_.Ctx = this;
    }
  }

  // What the progress of the run counts against: the regular files below
  // the folder and the bytes all passes over them write.
  void SetTotals(std::uint64_t files, std::uint64_t bytes) {
    files_ = files;
    runTotal_ = bytes * static_cast<std::uint64_t>(opts_.Passes > 0 ? opts_.Passes : 1);
  }

  // The report folder of the run, and the journal in it, are no part of the
  // run: known by identity, left alone and left out of the records.
  void SetReportFolder(const os::FileIdentity& id) {
    reportFolder_ = id;
    haveReportFolder_ = true;
  }

  // The named folder: everything below it, then the folder itself, through
  // its parent folder's handle (`parent` 0 when it has none). `place` is
  // where the folder really is (WalkPlace).
  void Run(os::Handle parent, const std::string& name, os::Handle folder,
           const os::FileIdentity& id, const std::string& path, const std::string& place) {
    Fate below = Walk(folder, path, place);
    // A run over its own report folder wipes what else it holds.
    if (IsReportFolder(id)) below = Worse(below, Fate::Kept);
    FinishFolder(parent, name, id, path, below);
  }

  // The journal's failure that stopped the run, if one did.
  const Error& Halt() const { return halt_; }
  bool Stopped() const { return stopped_; }
  bool Changed() const { return changed_; }
  bool AnyFailed() const { return anyFailed_; }
  bool AnyStayed() const { return anyStayed_; }
  bool TopRemoved() const { return topRemoved_; }
  bool AllVerified() const { return allVerified_; }
  bool CachedReadBack() const { return cachedReadBack_; }
  std::uint64_t Wiped() const { return wiped_; }
  std::uint64_t Skipped() const { return skipped_; }
  std::uint64_t Failed() const { return failed_; }
  std::uint64_t Bytes() const { return bytes_; }
  std::uint64_t Written() const { return written_; }
  std::uint64_t OriginalSize() const { return originalSize_; }

 private:
  bool IsReportFolder(const os::FileIdentity& id) const {
    return haveReportFolder_ && os::SameFile(id, reportFolder_);
  }
  bool IsJournal(const os::FileIdentity& id) const {
    return journal_ != nullptr && os::SameFile(id, journal_->Identity());
  }

  // The record of an entry: into the room taken for it before it was
  // touched (`slot`), or, for an entry left as it was, at the journal's end.
  void Emit(const FileRecord& r, const JournalSlot* slot = nullptr) {
    if (!halt_.ok()) return;
    if (journal_ == nullptr) {
      each_(r);
      return;
    }
    Error e = slot != nullptr ? journal_->Fill(*slot, r) : journal_->Add(r);
    if (!e.ok()) Stop("after", r.Path, e);
  }

  // The room for the record of an entry about to be changed, taken before
  // it is touched. False when the journal cannot take it: the run stops,
  // and the entry is left as it is.
  bool Intend(const FileRecord& r, JournalSlot* slot) {
    if (!halt_.ok()) return false;
    FileRecord intent = r;
    intent.Status = "interrupted";
    intent.Reason = "the run ended before the outcome was recorded";
    if (Error e = journal_->Reserve(intent, slot); !e.ok()) {
      Stop("before", r.Path, e);
      return false;
    }
    return true;
  }

  // A journal that cannot take a record ends the run there: nothing is
  // touched without its record.
  void Stop(const char* where, const std::string& path, const Error& e) {
    halt_ = Error::Msg(std::string("the run stopped ") + where + " " + os::Shown(path) +
                       ": the journal could not take its record: " + e.message());
  }

  void Skip(FileRecord& r, std::string reason) {
    r.Status = "skipped";
    r.Reason = std::move(reason);
    ++skipped_;
    anyStayed_ = true;
    Emit(r);
  }

  void Fail(FileRecord& r, std::string status, std::string reason, std::string error,
            const JournalSlot* slot = nullptr) {
    r.Status = std::move(status);
    r.Reason = std::move(reason);
    if (!error.empty()) r.Errors.push_back(std::move(error));
    ++failed_;
    anyFailed_ = true;
    Emit(r, slot);
  }

  // An entry that would not open: one on another file system (a mount
  // point) is skipped, any other failure fails it.
  void NotOpened(FileRecord& r, const Error& e) {
    if (e.code() == os::kErrNotSameDevice) {
      r.Type = "mount point";
      Skip(r, kMountReason);
    } else {
      Fail(r, "failed", "", os::PathError("open", r.Path, e).message());
    }
  }

  // Every entry of the open folder, in name order so a dry run and the wipe
  // take them alike. `place`: where the folder really is.
  Fate Walk(os::Handle folder, const std::string& path, const std::string& place) {
    std::vector<std::string> names;
    if (Error e = os::Sys().ListFolder(folder, &names); !e.ok()) {
      FileRecord r;
      r.Path = path;
      r.Type = "folder";
      Fail(r, "failed", "", os::PathError("list", path, e).message());
      return Fate::Stayed;
    }
    std::sort(names.begin(), names.end());
    Fate fate = Fate::Gone;
    for (const std::string& name : names) {
      if (!halt_.ok()) return Fate::Stayed;
      fate = Worse(fate, Entry(folder, path, place, name));
    }
    return fate;
  }

  Fate Entry(os::Handle dir, const std::string& dirPath, const std::string& dirPlace,
             const std::string& name) {
    FileRecord r;
    r.Path = SysJoinPath(dirPath, name);
    os::Handle raw = 0;
    if (Error e = os::Sys().OpenAt(dir, name, /*folder=*/false, &raw); !e.ok()) {
      r.Type = "unknown";
      NotOpened(r, e);
      return Fate::Stayed;
    }
    os::UniqueHandle entry(raw);
    os::FileIdentity id;
    if (Error e = os::Sys().Identify(entry.get(), &id); !e.ok()) {
      r.Type = "unknown";
      Fail(r, "failed", "", os::PathError("open", r.Path, e).message());
      return Fate::Stayed;
    }
    // A link the system does not show looks like the file or folder it
    // leads to: where the entry really is decides, before anything else.
    // Its place must be its own name in its folder's, so none is followed,
    // not even to elsewhere in the tree.
    std::string place;
    if (!WithinWalk(entry.get(), dirPlace, name, &place)) {
      r.Type = "link";
      Skip(r, kOutsideReason + os::Shown(r.Path));
      return Fate::Stayed;
    }
    if (IsJournal(id)) return Fate::Kept;
    const Kind kind = KindOf(id);
    if (kind.Folder) {
      if (IsReportFolder(id)) return Fate::Kept;
      // The folder is opened again for listing; one handle per level is enough.
      entry.reset();
      return Subfolder(dir, name, id, place, r);
    }
    if (!kind.Type.empty()) {
      r.Type = kind.Type;
      Skip(r, kind.Reason);
      return Fate::Stayed;
    }
    return File(entry.get(), id, r);
  }

  Fate Subfolder(os::Handle dir, const std::string& name, const os::FileIdentity& id,
                 const std::string& place, FileRecord& r) {
    r.Type = "folder";
    os::Handle raw = 0;
    if (Error e = os::Sys().OpenAt(dir, name, /*folder=*/true, &raw); !e.ok()) {
      NotOpened(r, e);
      return Fate::Stayed;
    }
    os::UniqueHandle folder(raw);
    os::FileIdentity now;
    if (Error e = os::Sys().Identify(folder.get(), &now); !e.ok() || !os::SameFile(now, id)) {
      Fail(r, "failed", "", "target changed after it was checked: " + os::Shown(r.Path));
      return Fate::Stayed;
    }
    if (depth_ >= kMaxDepth) {
      Fail(r, "failed", "more than " + std::to_string(kMaxDepth) + " folders deep: not walked", "");
      return Fate::Stayed;
    }
    ++depth_;
    const Fate below = Walk(folder.get(), r.Path, place);
    --depth_;
    folder.reset();
    return FinishFolder(dir, name, id, r.Path, below);
  }

  // The folder once everything below it had its turn: removed when it is
  // empty and removal was asked for. A folder that stays only because it
  // holds the run's report is no part of the run, and leaves it complete.
  Fate FinishFolder(os::Handle parent, const std::string& name, const os::FileIdentity& id,
                    const std::string& path, Fate below) {
    if (!halt_.ok()) return Fate::Stayed;
    FileRecord r;
    r.Path = path;
    r.Type = "folder";
    const bool top = parent == 0 || path == topPath_;
    if (dryRun_) {
      const bool goes = below == Fate::Gone && parent != 0;
      r.Status = goes ? "would remove" : "would stay";
      if (parent == 0) {
        r.Reason = "the root of a file system is not removed";
      } else if (below == Fate::Stayed) {
        r.Reason = "entries below it stay";
      } else if (below == Fate::Kept) {
        r.Reason = kHoldsReport;
      }
      Emit(r);
      return goes ? Fate::Gone : below == Fate::Kept ? Fate::Kept : Fate::Stayed;
    }
    if (!opts_.DeleteAfter) {
      r.Status = "completed";
      Emit(r);
      return Fate::Stayed;
    }
    if (stopped_) {
      r.Status = "not reached";
      anyStayed_ = true;
      Emit(r);
      return Fate::Stayed;
    }
    if (below == Fate::Kept) {
      r.Status = "completed";
      r.Reason = kHoldsReport;
      Emit(r);
      return Fate::Kept;
    }
    // Empty as the file system itself judges it, not only by a listing: a
    // folder keeps its own name unless it goes.
    bool empty = false;
    Error probe;
    if (below == Fate::Gone && parent != 0) probe = os::Sys().IsEmptyFolderAt(parent, name, &empty);
    if (!empty) {
      r.Status = "partial";
      if (parent == 0) {
        r.Reason = "the root of a file system is not removed";
      } else if (probe.ok()) {
        r.Reason = "not empty: entries below it stayed";
      } else {
        r.Errors.push_back(os::PathError("remove", path, probe).message());
      }
      anyStayed_ = true;
      Emit(r);
      return Fate::Stayed;
    }
    JournalSlot slot;
    if (!Intend(r, &slot)) return Fate::Stayed;
    std::string leftAs;
    if (Error e = RemoveFolder(parent, name, id, path, &leftAs); !e.ok()) {
      r.Status = "partial";
      if (leftAs != name) r.Reason = "not removed: left under the name " + leftAs;
      r.Errors.push_back(e.message());
      anyStayed_ = true;
      Emit(r, &slot);
      return Fate::Stayed;
    }
    r.Deleted = true;
    r.Status = "completed";
    changed_ = true;
    if (top) topRemoved_ = true;
    Emit(r, &slot);
    return Fate::Gone;
  }

  // Like a file: through up to three neutral names in its own folder, then
  // removed under the last one, all through the parent folder's handle; the
  // name must still be the folder that was walked right before it goes.
  // `*leftAs` is the name it has when it does not go.
  Error RemoveFolder(os::Handle parent, const std::string& name, const os::FileIdentity& id,
                     const std::string& path, std::string* leftAs) {
    std::string& current = *leftAs;
    current = name;
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
      const std::string next = NeutralName(os::Sys().Now().UnixNanos, attempt);
      if (os::Sys().RenameAt(parent, current, next).ok()) {
        current = next;
      } else if (attempt == 0) {
        break;
      }
    }
    const std::string shown = SysJoinPath(SysDirPart(path), current);
    os::Handle raw = 0;
    if (Error e = os::Sys().OpenAt(parent, current, /*folder=*/false, &raw); !e.ok()) {
      return os::PathError("remove", shown, e);
    }
    {
      os::UniqueHandle entry(raw);
      os::FileIdentity now;
      if (Error e = os::Sys().Identify(entry.get(), &now); !e.ok()) {
        return os::PathError("remove", shown, e);
      }
      if (!os::SameFile(now, id)) {
        return Error::Msg("target changed after it was checked: " + os::Shown(shown));
      }
    }
    if (Error e = os::Sys().RemoveFolderAt(parent, current); !e.ok()) {
      return os::PathError("remove", shown, e);
    }
    return {};
  }

  Fate File(os::Handle entry, const os::FileIdentity& id, FileRecord& r) {
    r.Type = "file";
    std::int64_t size = 0;
    if (Error e = os::Sys().FileSize(entry, &size); !e.ok()) {
      Fail(r, "failed", "", os::PathError("stat", r.Path, e).message());
      return Fate::Stayed;
    }
    r.Size = size;
    if (size > 0) originalSize_ += static_cast<std::uint64_t>(size);
    if (!dryRun_ && (stopped_ || StopAsked(hooks_))) {
      stopped_ = true;
      Fail(r, "not reached", "the run was stopped before this file", "");
      return Fate::Stayed;
    }
    FileChecks checks;
    if (Error refused = Check(id, size, r.Path, &checks); !refused.ok()) {
      Fail(r, "refused", refused.message(), "");
      return Fate::Stayed;
    }
    r.Warnings = FileWarnings(checks);
    if (dryRun_) {
      r.Status = "would wipe";
      ++wiped_;
      bytes_ += static_cast<std::uint64_t>(size);
      Emit(r);
      return Fate::Gone;
    }
    return Wipe(checks, size, r);
  }

  // The checks of one file, by the path the walk reached it by; what they
  // bind to must be the very file the walk opened in its folder.
  Error Check(const os::FileIdentity& id, std::int64_t size, const std::string& path,
              FileChecks* checks) {
    if (Error e = CheckFile(path, StatusOf(id, size), opts_.AllowSystem, checks); !e.ok()) return e;
    if (!os::SameFile(checks->Target.Identity, id)) {
      return Error::Msg("target changed after it was checked: " + os::Shown(path));
    }
    if (!dryRun_ && opts_.BlockMode) return Rules().CheckDevice(checks->Target, opts_.Device);
    return {};
  }

  // The wipe of one checked file, and its record in the room taken for it.
  Fate Wipe(const FileChecks& checks, std::int64_t size, FileRecord& r) {
    JournalSlot slot;
    if (!Intend(r, &slot)) {
      // Not touched, and not recorded: the run's error names it.
      ++failed_;
      anyFailed_ = true;
      return Fate::Stayed;
    }
    FileWipe done;
    ++file_;
    Error e = WipeChecked(checks, opts_, fileHooks_, &done);
    runBefore_ += static_cast<std::uint64_t>(size) *
                  static_cast<std::uint64_t>(opts_.Passes > 0 ? opts_.Passes : 1);
    // Bytes of a failed or stopped overwrite were written all the same: the
    // record and the run's total say so.
    r.BytesWritten = done.BytesWritten;
    written_ += done.BytesWritten;
    // Said in the file's record, and once for the run.
    if (done.ReadBack && done.Verify.FromCache) {
      r.Warnings.push_back(CachedReadBackWarning());
      cachedReadBack_ = true;
    }
    if (!e.ok()) {
      const bool stop = StopAsked(hooks_);
      if (stop) stopped_ = true;
      if (e.code() != kErrInterruptedUnchanged) changed_ = true;
      Fail(r, stop ? "interrupted" : "failed", "", e.message(), &slot);
      return Fate::Stayed;
    }
    changed_ = true;
    r.Verified = done.Verified;
    r.Deleted = done.Deleted;
    bytes_ += static_cast<std::uint64_t>(size);
    if (!done.Verified) {
      // The data read back is not what the wipe wrote: not wiped, whatever
      // became of the name.
      allVerified_ = false;
      Fail(r, "failed", "", "verification failed: the data read back is not what was written",
           &slot);
      return Fate::Stayed;
    }
    ++wiped_;
    if (!done.DeleteError.empty()) {
      r.Status = "partial";
      r.Errors.push_back(done.DeleteError);
      anyStayed_ = true;
      Emit(r, &slot);
      return Fate::Stayed;
    }
    r.Status = "completed";
    Emit(r, &slot);
    return done.Deleted ? Fate::Gone : Fate::Stayed;
  }

  // The progress of one file's overwrite, as progress of the run.
  static void OnFileProgress(void* ctx, const WipeProgress& p) {
    // The run counts the bytes its overwrites write; a file's read-back
    // adds none.
    if (p.Stage == WipeStage::Verify) return;
    auto* run = static_cast<TreeRun*>(ctx);
    WipeProgress q = p;
    q.File = run->file_;
    q.Files = std::max(run->files_, run->file_);
    const std::uint64_t inFile =
        static_cast<std::uint64_t>(p.Pass > 0 ? p.Pass - 1 : 0) * p.Size + p.Done;
    q.RunDone = run->runBefore_ + inFile;
    q.RunTotal = std::max(run->runTotal_, q.RunDone);
    run->hooks_.Progress(run->hooks_.Ctx, q);
  }

 public:
  std::string topPath_;

 private:
  WipeHooks fileHooks_;
  int depth_ = 0;
  std::uint64_t files_ = 0, file_ = 0, runTotal_ = 0, runBefore_ = 0;
  const WipeOptions& opts_;
  bool dryRun_;
  const WipeHooks& hooks_;
  RunJournal* journal_;
  std::function<void(const FileRecord&)> each_;
  Error halt_;
  os::FileIdentity reportFolder_;
  bool haveReportFolder_ = false;
  bool stopped_ = false, changed_ = false, anyFailed_ = false, anyStayed_ = false;
  bool topRemoved_ = false, allVerified_ = true, cachedReadBack_ = false;
  std::uint64_t wiped_ = 0, skipped_ = 0, failed_ = 0, bytes_ = 0, written_ = 0;
  std::uint64_t originalSize_ = 0;
};

// The regular files below an open folder and their bytes, for the progress
// of a run: the walk's own rules (no link followed, no mount crossed, nothing
// outside the folder), and nothing opened but folders and entries.
void CountTree(os::Handle folder, const std::string& folderPlace, int depth, std::uint64_t* files,
               std::uint64_t* bytes) {
  std::vector<std::string> names;
  if (depth > kMaxDepth || !os::Sys().ListFolder(folder, &names).ok()) return;
  for (const std::string& name : names) {
    os::Handle raw = 0;
    if (!os::Sys().OpenAt(folder, name, /*folder=*/false, &raw).ok()) continue;
    os::UniqueHandle entry(raw);
    os::FileIdentity id;
    std::string place;
    if (!os::Sys().Identify(entry.get(), &id).ok() ||
        !WithinWalk(entry.get(), folderPlace, name, &place)) {
      continue;
    }
    const Kind kind = KindOf(id);
    if (kind.Folder) {
      entry.reset();
      if (!os::Sys().OpenAt(folder, name, /*folder=*/true, &raw).ok()) continue;
      os::UniqueHandle sub(raw);
      CountTree(sub.get(), place, depth + 1, files, bytes);
    } else if (kind.Type.empty()) {
      std::int64_t size = 0;
      if (os::Sys().FileSize(entry.get(), &size).ok() && size > 0) {
        *bytes += static_cast<std::uint64_t>(size);
      }
      ++*files;
    }
  }
}

// The named folder opened through its parent's handle, so that removing it
// at the end goes through that handle too. A folder without a parent (the
// root) or on a mount of its own is opened by its path, and stays.
struct OpenedFolder {
  os::UniqueHandle Parent;
  os::UniqueHandle Folder;
  std::string Name;
  os::FileIdentity Id;
};

Error OpenTop(const std::string& abs, OpenedFolder* out) {
  const std::string parent = SysDirPart(abs);
  const std::string name = abs.substr(abs.find_last_of(Rules().PathSeparators) + 1);
  os::Handle raw = 0;
  bool viaParent = parent != abs && !name.empty();
  if (viaParent) {
    if (Error e = os::Sys().OpenAt(0, parent, /*folder=*/true, &raw); e.ok()) {
      out->Parent = os::UniqueHandle(raw);
      Error fe = os::Sys().OpenAt(out->Parent.get(), name, /*folder=*/true, &raw);
      if (fe.ok()) {
        out->Folder = os::UniqueHandle(raw);
        out->Name = name;
      } else if (fe.code() != os::kErrNotSameDevice) {
        return os::PathError("open", abs, fe);
      }
    }
  }
  if (!out->Folder.valid()) {
    out->Parent = os::UniqueHandle();
    if (Error e = os::Sys().OpenAt(0, abs, /*folder=*/true, &raw); !e.ok()) {
      return os::PathError("open", abs, e);
    }
    out->Folder = os::UniqueHandle(raw);
  }
  if (Error e = os::Sys().Identify(out->Folder.get(), &out->Id); !e.ok()) {
    return os::PathError("open", abs, e);
  }
  return {};
}

// Where the named folder really is, for the walk below it. Opened through
// its parent, it must really be that entry of it, as every entry of a walk
// must: a link the system does not show is refused like one it shows.
Error TopPlace(const std::string& abs, const OpenedFolder& top, std::string* place) {
  if (Error e = WalkPlace(top.Folder.get(), abs, place); !e.ok()) return e;
  if (!top.Parent.valid()) return {};
  std::string parentPlace, own;
  if (Error e = WalkPlace(top.Parent.get(), SysDirPart(abs), &parentPlace); !e.ok()) return e;
  if (!WithinWalk(top.Folder.get(), parentPlace, top.Name, &own)) {
    return Error::Msg("refuse to operate on symlink/reparse point");
  }
  return {};
}

// The medium under the folder a run is given: the files below it lie on the
// same file system, as the walk never crosses a mount.
Medium FolderMedium(const std::string& abs, os::Handle folder, const os::FileIdentity& id) {
  CheckedTarget t;
  t.AbsPath = abs;
  t.Identity = id;
  t.FileSystem = Rules().FolderFileSystem(folder);
  return DescribeMedium(t);
}

// The identity of the folder at `path`, followed if it is a link.
bool IdentifyFolder(const std::string& path, os::FileIdentity* id) {
  os::Handle raw = 0;
  if (!os::Sys().OpenEntry(path, /*follow=*/true, &raw).ok()) return false;
  os::UniqueHandle dir(raw);
  return os::Sys().Identify(dir.get(), id).ok();
}

// What a run did, said where its report could not be saved: "W of N files
// were wiped" (or "N files were wiped"), and whether the folder went.
std::string WhatWasDone(const TreeRun& run) {
  const std::uint64_t found = run.Wiped() + run.Failed();
  std::string s = std::to_string(run.Wiped());
  if (run.Failed() > 0) s += " of " + std::to_string(found);
  s += found == 1 ? " file" : " files";
  s += run.Wiped() == 1 ? " was wiped" : " were wiped";
  if (run.TopRemoved()) s += " and the folder was removed";
  return s;
}

// The run's counts and status into its report, saved with the journal's
// records. A report that could not be saved is what the caller gets, saying
// what was done and where the records are; else a stop.
Error FinishRun(const TreeRun& run, WipeReport report, RunJournal& journal, WipeOutcome* out) {
  out->Folder = true;
  out->FilesWiped = run.Wiped();
  out->FilesSkipped = run.Skipped();
  out->FilesFailed = run.Failed();
  report.OriginalSize = static_cast<std::int64_t>(run.OriginalSize());
  report.BytesWritten = run.Written();
  report.Verified = run.Wiped() > 0 && run.AllVerified();
  report.Deleted = run.TopRemoved();
  if (run.CachedReadBack()) report.Warnings.push_back(CachedReadBackWarning());
  TaskStatus status = run.AnyFailed()   ? TaskStatus::Failed
                      : run.AnyStayed() ? TaskStatus::Partial
                                        : TaskStatus::Completed;
  Error stop;
  if (run.Stopped()) {
    stop = Error::Msg("interrupted after " + std::to_string(run.Wiped()) + " of " +
                      std::to_string(run.Wiped() + run.Failed()) + " files");
    report.Errors.push_back(stop.message());
  }
  if (!run.Halt().ok()) {
    stop = run.Halt();
    report.Errors.push_back(stop.message());
    status = TaskStatus::Failed;
  }
  report.FinishedAt = os::Sys().Now();
  report.Status = std::string(StatusText(status));
  out->Status = status;
  const std::string journalPath = journal.Path();
  Error saved = SaveRunReport(report, journal, &out->ReportPath, &out->ReportSha256);
  out->Report = std::move(report);
  if (saved.ok()) return stop;
  // No report: the run failed, and the user must not read that as nothing
  // having been wiped.
  out->Status = TaskStatus::Failed;
  out->Report.Status = std::string(StatusText(TaskStatus::Failed));
  const std::string before = stop.ok() ? std::string() : stop.message() + "; ";
  return Error::Sys(before + WhatWasDone(run) + ", but the report could not be saved: " +
                        saved.message() + "; the records of the run are in " + os::Shown(journalPath),
                    saved.code());
}

}  // namespace

Error WipeTree(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks) {
  *out = WipeOutcome{};
  const os::Instant started = os::Sys().Now();
  std::string abs;
  bool isFolder = false;
  if (Error e = NormalizeFolder(opts.Target, &abs, &isFolder); !e.ok()) return e;
  if (!isFolder) return WipeFile(std::move(opts), out, hooks);

  OpenedFolder top;
  if (Error e = OpenTop(abs, &top); !e.ok()) return e;
  std::string place;
  if (Error e = TopPlace(abs, top, &place); !e.ok()) return e;
  if (Error e = GuardFolder(abs, top.Folder.get(), opts.AllowSystem); !e.ok()) return e;
  if (Error e = CheckRequest(&opts); !e.ok()) return e;

  WipeReport report = NewRunReport(opts, started);
  report.AbsPath = abs;
  report.Medium = FolderMedium(abs, top.Folder.get(), top.Id);
  if (std::string w = MediumWarning(report.Medium); !w.empty()) {
    report.Warnings.push_back(std::move(w));
  }
  RunJournal journal;
  if (Error e = journal.Open(opts.ReportDir, report.TaskID); !e.ok()) return e;
  TreeRun run(opts, hooks, &journal, nullptr);
  run.topPath_ = abs;
  // The report folder, should it lie below the folder or be the folder, is
  // left alone.
  if (os::FileIdentity id; IdentifyFolder(journal.Dir(), &id)) run.SetReportFolder(id);
  if (hooks.Progress != nullptr) {
    std::uint64_t files = 0, bytes = 0;
    CountTree(top.Folder.get(), place, 0, &files, &bytes);
    run.SetTotals(files, bytes);
  }
  if (StopAsked(hooks)) {
    journal.Discard();
    return InterruptedBeforeChange();
  }
  // The named folder is removed through its parent's handle: this one must
  // be closed by then, which Run does not need past its walk.
  run.Run(top.Parent.valid() ? top.Parent.get() : 0, top.Name, top.Folder.get(), top.Id, abs,
          place);
  if (run.Stopped() && !run.Changed()) {
    journal.Discard();
    return InterruptedBeforeChange();
  }

  return FinishRun(run, std::move(report), journal, out);
}

Error InspectTree(std::string_view path, bool allowSystem,
                  const std::function<void(const FileRecord&)>& each, TreePlan* out) {
  *out = TreePlan{};
  std::string abs;
  bool isFolder = false;
  if (Error e = NormalizeFolder(path, &abs, &isFolder); !e.ok()) return e;
  out->TargetPath = std::string(path);
  out->AbsPath = abs;
  out->Platform = Rules().Platform;
  if (!isFolder) return {};
  out->Folder = true;

  OpenedFolder top;
  if (Error e = OpenTop(abs, &top); !e.ok()) return e;
  std::string place;
  if (Error e = TopPlace(abs, top, &place); !e.ok()) return e;
  if (Error e = GuardFolder(abs, top.Folder.get(), allowSystem); !e.ok()) return e;
  out->Medium = FolderMedium(abs, top.Folder.get(), top.Id);
  WipeOptions opts;
  opts.AllowSystem = allowSystem;
  opts.DeleteAfter = true;
  const WipeHooks none;
  // A wipe with the default options keeps its reports in "reports" here: a
  // dry run leaves that folder alone as the wipe would.
  os::FileIdentity reports;
  std::string full;
  const bool haveReports =
      os::Sys().FullPath("reports", &full).ok() && IdentifyFolder(SysCleanPath(full), &reports);
  TreeRun run(opts, none, /*journal=*/nullptr, each);
  run.topPath_ = abs;
  if (haveReports) run.SetReportFolder(reports);
  run.Run(top.Parent.valid() ? top.Parent.get() : 0, top.Name, top.Folder.get(), top.Id, abs,
          place);
  out->WouldWipe = run.Wiped();
  out->Skipped = run.Skipped();
  out->Refused = run.Failed();
  out->TotalBytes = run.Bytes();
  out->Warnings = WarningsForCommonLimits();
  if (std::string w = MediumWarning(out->Medium); !w.empty()) out->Warnings.push_back(std::move(w));
  return {};
}

}  // namespace ww
