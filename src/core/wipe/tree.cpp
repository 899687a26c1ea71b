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

// One walk over a folder, for the wipe or for its dry run.
class TreeRun {
 public:
  TreeRun(const WipeOptions& opts, bool dryRun, const WipeHooks& hooks,
          std::function<Error(const FileRecord&)> sink)
      : opts_(opts), dryRun_(dryRun), hooks_(hooks), sink_(std::move(sink)) {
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

  void SetReportFolder(const os::FileIdentity& id) {
    reportFolder_ = id;
    haveReportFolder_ = true;
  }

  // The named folder: everything below it, then the folder itself, through
  // its parent folder's handle (`parent` 0 when it has none).
  void Run(os::Handle parent, const std::string& name, os::Handle folder,
           const os::FileIdentity& id, const std::string& path) {
    const bool gone = Walk(folder, path);
    FinishFolder(parent, name, folder, id, path, gone);
  }

  Error SinkError() const { return sinkError_; }
  bool Stopped() const { return stopped_; }
  bool Changed() const { return changed_; }
  bool AnyFailed() const { return anyFailed_; }
  bool AnyStayed() const { return anyStayed_; }
  bool TopRemoved() const { return topRemoved_; }
  bool AllVerified() const { return allVerified_; }
  std::uint64_t Wiped() const { return wiped_; }
  std::uint64_t Skipped() const { return skipped_; }
  std::uint64_t Failed() const { return failed_; }
  std::uint64_t Bytes() const { return bytes_; }
  std::uint64_t Written() const { return written_; }
  std::uint64_t OriginalSize() const { return originalSize_; }

 private:
  void Emit(const FileRecord& r) {
    if (!sinkError_.ok()) return;
    sinkError_ = sink_(r);
  }

  void Skip(FileRecord& r, std::string reason) {
    r.Status = "skipped";
    r.Reason = std::move(reason);
    ++skipped_;
    anyStayed_ = true;
    Emit(r);
  }

  void Fail(FileRecord& r, std::string status, std::string reason, std::string error) {
    r.Status = std::move(status);
    r.Reason = std::move(reason);
    if (!error.empty()) r.Errors.push_back(std::move(error));
    ++failed_;
    anyFailed_ = true;
    Emit(r);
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
  // take them alike; true when every one of them went.
  bool Walk(os::Handle folder, const std::string& path) {
    std::vector<std::string> names;
    if (Error e = os::Sys().ListFolder(folder, &names); !e.ok()) {
      FileRecord r;
      r.Path = path;
      r.Type = "folder";
      Fail(r, "failed", "", os::PathError("list", path, e).message());
      return false;
    }
    std::sort(names.begin(), names.end());
    bool gone = true;
    for (const std::string& name : names) gone = Entry(folder, path, name) && gone;
    return gone;
  }

  bool Entry(os::Handle dir, const std::string& dirPath, const std::string& name) {
    FileRecord r;
    r.Path = SysJoinPath(dirPath, name);
    os::Handle raw = 0;
    if (Error e = os::Sys().OpenAt(dir, name, /*folder=*/false, &raw); !e.ok()) {
      r.Type = "unknown";
      NotOpened(r, e);
      return false;
    }
    os::UniqueHandle entry(raw);
    os::FileIdentity id;
    if (Error e = os::Sys().Identify(entry.get(), &id); !e.ok()) {
      r.Type = "unknown";
      Fail(r, "failed", "", os::PathError("open", r.Path, e).message());
      return false;
    }
    const Kind kind = KindOf(id);
    if (kind.Folder) {
      // The folder is opened again for listing; one handle per level is enough.
      entry.reset();
      return Subfolder(dir, name, id, r);
    }
    if (!kind.Type.empty()) {
      r.Type = kind.Type;
      Skip(r, kind.Reason);
      return false;
    }
    return File(entry.get(), id, r);
  }

  bool Subfolder(os::Handle dir, const std::string& name, const os::FileIdentity& id,
                 FileRecord& r) {
    r.Type = "folder";
    if (haveReportFolder_ && os::SameFile(id, reportFolder_)) {
      r.Type = "report folder";
      Skip(r, "the report folder of this run: left alone");
      return false;
    }
    os::Handle raw = 0;
    if (Error e = os::Sys().OpenAt(dir, name, /*folder=*/true, &raw); !e.ok()) {
      NotOpened(r, e);
      return false;
    }
    os::UniqueHandle folder(raw);
    os::FileIdentity now;
    if (Error e = os::Sys().Identify(folder.get(), &now); !e.ok() || !os::SameFile(now, id)) {
      Fail(r, "failed", "", "target changed after it was checked: " + os::Shown(r.Path));
      return false;
    }
    if (depth_ >= kMaxDepth) {
      Fail(r, "failed", "more than " + std::to_string(kMaxDepth) + " folders deep: not walked", "");
      return false;
    }
    ++depth_;
    const bool gone = Walk(folder.get(), r.Path);
    --depth_;
    return FinishFolder(dir, name, folder.get(), id, r.Path, gone);
  }

  // The folder once everything below it had its turn: removed when it is
  // empty and removal was asked for; true when it went (or would go).
  bool FinishFolder(os::Handle parent, const std::string& name, os::Handle folder,
                    const os::FileIdentity& id, const std::string& path, bool allGone) {
    FileRecord r;
    r.Path = path;
    r.Type = "folder";
    const bool top = parent == 0 || path == topPath_;
    if (dryRun_) {
      r.Status = allGone && parent != 0 ? "would remove" : "would stay";
      if (!allGone) r.Reason = "entries below it stay";
      if (parent == 0) r.Reason = "the root of a file system is not removed";
      Emit(r);
      return allGone && parent != 0;
    }
    if (!opts_.DeleteAfter) {
      r.Status = "completed";
      Emit(r);
      return false;
    }
    if (stopped_) {
      r.Status = "not reached";
      anyStayed_ = true;
      Emit(r);
      return false;
    }
    std::vector<std::string> left;
    if (Error e = os::Sys().ListFolder(folder, &left); !e.ok() || !left.empty() || parent == 0) {
      r.Status = "partial";
      r.Reason = parent == 0 ? "the root of a file system is not removed"
                             : "not empty: entries below it stayed";
      if (!e.ok()) r.Errors.push_back(os::PathError("list", path, e).message());
      anyStayed_ = true;
      Emit(r);
      return false;
    }
    if (Error e = RemoveFolder(parent, name, id, path); !e.ok()) {
      r.Status = "partial";
      r.Errors.push_back(e.message());
      anyStayed_ = true;
      Emit(r);
      return false;
    }
    r.Deleted = true;
    r.Status = "completed";
    changed_ = true;
    if (top) topRemoved_ = true;
    Emit(r);
    return true;
  }

  // Like a file: through up to three neutral names in its own folder, then
  // removed under the last one, all through the parent folder's handle; the
  // name must still be the folder that was walked right before it goes.
  Error RemoveFolder(os::Handle parent, const std::string& name, const os::FileIdentity& id,
                     const std::string& path) {
    std::string current = name;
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

  bool File(os::Handle entry, const os::FileIdentity& id, FileRecord& r) {
    r.Type = "file";
    std::int64_t size = 0;
    if (Error e = os::Sys().FileSize(entry, &size); !e.ok()) {
      Fail(r, "failed", "", os::PathError("stat", r.Path, e).message());
      return false;
    }
    r.Size = size;
    if (size > 0) originalSize_ += static_cast<std::uint64_t>(size);
    if (!dryRun_ && (stopped_ || StopAsked(hooks_))) {
      stopped_ = true;
      Fail(r, "not reached", "the run was stopped before this file", "");
      return false;
    }
    FileChecks checks;
    if (Error refused = Check(id, size, r.Path, &checks); !refused.ok()) {
      Fail(r, "refused", refused.message(), "");
      return false;
    }
    r.Warnings = FileWarnings(checks);
    if (dryRun_) {
      r.Status = "would wipe";
      ++wiped_;
      bytes_ += static_cast<std::uint64_t>(size);
      Emit(r);
      return true;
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

  // The wipe of one checked file, and its record.
  bool Wipe(const FileChecks& checks, std::int64_t size, FileRecord& r) {
    FileWipe done;
    ++file_;
    Error e = WipeChecked(checks, opts_, fileHooks_, &done);
    runBefore_ += static_cast<std::uint64_t>(size) *
                  static_cast<std::uint64_t>(opts_.Passes > 0 ? opts_.Passes : 1);
    // Bytes of a failed or stopped overwrite were written all the same: the
    // record and the run's total say so.
    r.BytesWritten = done.BytesWritten;
    written_ += done.BytesWritten;
    if (!e.ok()) {
      const bool stop = StopAsked(hooks_);
      if (stop) stopped_ = true;
      if (e.code() != kErrInterruptedUnchanged) changed_ = true;
      Fail(r, stop ? "interrupted" : "failed", "", e.message());
      return false;
    }
    changed_ = true;
    r.Verified = done.Verified;
    r.Deleted = done.Deleted;
    bytes_ += static_cast<std::uint64_t>(size);
    if (!done.Verified) {
      // The data read back is not what the wipe wrote: not wiped, whatever
      // became of the name.
      allVerified_ = false;
      Fail(r, "failed", "", "verification failed: the data read back is not what was written");
      return false;
    }
    ++wiped_;
    if (!done.DeleteError.empty()) {
      r.Status = "partial";
      r.Errors.push_back(done.DeleteError);
      anyStayed_ = true;
      Emit(r);
      return false;
    }
    r.Status = "completed";
    Emit(r);
    return done.Deleted;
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
  std::function<Error(const FileRecord&)> sink_;
  Error sinkError_;
  os::FileIdentity reportFolder_;
  bool haveReportFolder_ = false;
  bool stopped_ = false, changed_ = false, anyFailed_ = false, anyStayed_ = false;
  bool topRemoved_ = false, allVerified_ = true;
  std::uint64_t wiped_ = 0, skipped_ = 0, failed_ = 0, bytes_ = 0, written_ = 0;
  std::uint64_t originalSize_ = 0;
};

// The regular files below an open folder and their bytes, for the progress
// of a run: the walk's own rules (no link followed, no mount crossed), and
// nothing opened but folders and entries.
void CountTree(os::Handle folder, int depth, std::uint64_t* files, std::uint64_t* bytes) {
  std::vector<std::string> names;
  if (depth > kMaxDepth || !os::Sys().ListFolder(folder, &names).ok()) return;
  for (const std::string& name : names) {
    os::Handle raw = 0;
    if (!os::Sys().OpenAt(folder, name, /*folder=*/false, &raw).ok()) continue;
    os::UniqueHandle entry(raw);
    os::FileIdentity id;
    if (!os::Sys().Identify(entry.get(), &id).ok()) continue;
    const Kind kind = KindOf(id);
    if (kind.Folder) {
      entry.reset();
      if (!os::Sys().OpenAt(folder, name, /*folder=*/true, &raw).ok()) continue;
      os::UniqueHandle sub(raw);
      CountTree(sub.get(), depth + 1, files, bytes);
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

// The run's counts and status into its report, saved with the journal's
// records. A stop is what the caller gets, else the saving's error.
Error FinishRun(const TreeRun& run, WipeReport report, RunJournal& journal, WipeOutcome* out) {
  out->Folder = true;
  out->FilesWiped = run.Wiped();
  out->FilesSkipped = run.Skipped();
  out->FilesFailed = run.Failed();
  report.OriginalSize = static_cast<std::int64_t>(run.OriginalSize());
  report.BytesWritten = run.Written();
  report.Verified = run.Wiped() > 0 && run.AllVerified();
  report.Deleted = run.TopRemoved();
  TaskStatus status = run.AnyFailed()   ? TaskStatus::Failed
                      : run.AnyStayed() ? TaskStatus::Partial
                                        : TaskStatus::Completed;
  Error interrupted;
  if (run.Stopped()) {
    interrupted = Error::Msg("interrupted after " + std::to_string(run.Wiped()) + " of " +
                             std::to_string(run.Wiped() + run.Failed()) + " files");
    report.Errors.push_back(interrupted.message());
  }
  if (Error e = run.SinkError(); !e.ok()) {
    report.Errors.push_back("the journal of the run could not be written: " + e.message());
    status = TaskStatus::Failed;
  }
  report.Status = std::string(StatusText(status));
  out->Status = status;
  report.FinishedAt = os::Sys().Now();
  Error saved = SaveRunReport(report, journal, &out->ReportPath, &out->ReportSha256);
  out->Report = std::move(report);
  if (!interrupted.ok()) return interrupted;
  return saved;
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
  TreeRun run(opts, /*dryRun=*/false, hooks,
              [&journal](const FileRecord& r) { return journal.Add(r); });
  run.topPath_ = abs;
  // The report folder, should it lie below the folder, is left alone.
  if (os::FileIdentity id; IdentifyFolder(journal.Dir(), &id)) run.SetReportFolder(id);
  if (hooks.Progress != nullptr) {
    std::uint64_t files = 0, bytes = 0;
    CountTree(top.Folder.get(), 0, &files, &bytes);
    run.SetTotals(files, bytes);
  }
  if (StopAsked(hooks)) {
    journal.Discard();
    return InterruptedBeforeChange();
  }
  // The named folder is removed through its parent's handle: this one must
  // be closed by then, which Run does not need past its walk.
  run.Run(top.Parent.valid() ? top.Parent.get() : 0, top.Name, top.Folder.get(), top.Id, abs);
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
  TreeRun run(opts, /*dryRun=*/true, none, [&each](const FileRecord& r) {
    each(r);
    return Error();
  });
  run.topPath_ = abs;
  if (haveReports) run.SetReportFolder(reports);
  run.Run(top.Parent.valid() ? top.Parent.get() : 0, top.Name, top.Folder.get(), top.Id, abs);
  out->WouldWipe = run.Wiped();
  out->Skipped = run.Skipped();
  out->Refused = run.Failed();
  out->TotalBytes = run.Bytes();
  out->Warnings = WarningsForCommonLimits();
  if (std::string w = MediumWarning(out->Medium); !w.empty()) out->Warnings.push_back(std::move(w));
  return {};
}

}  // namespace ww
