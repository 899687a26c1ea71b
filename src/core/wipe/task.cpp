// SPDX-License-Identifier: Apache-2.0
// One wipe task: the checks, the overwrite, rename and delete, and the report.
#include <string>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/base/warnings.h"
#include "core/os/os.h"
#include "core/safe/binding.h"
#include "core/safe/check.h"
#include "core/safe/status.h"
#include "core/volume/medium.h"
#include "core/volume/volume.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

constexpr std::int64_t kMaxPasses = 7;

struct Overwritten {
  std::uint64_t BytesWritten = 0;
  bool Verified = false;
  bool ReadBack = false;  // the read-back began
  Verification Verify;
  BlockResult Block;
};

const char kNotInPlace[] =
    "overwrite did not land in place: the file's data moved to other clusters and the ones it "
    "left still hold it: ";

// The read-back of one stream, after its overwrite.
Error readBack(const CheckedTarget& target, std::string_view stream, const WrittenStream& w,
               const WipeOptions& opts, VerifyMeter& meter, Overwritten* out) {
  out->ReadBack = true;
  return VerifyStream(target, stream, w, opts.Verify, meter, &out->Verify);
}

// The file's own data in the mode asked for, then every named stream through
// the file system, each read back and compared once overwritten. In stream
// mode the extent map before and after tells whether the data was
// overwritten where it lay; where no map can be had (network shares, file
// systems without one) that proof is not available. `checked` is the map the
// checks read. The counts in `out` hold what was done also when an error
// ends it.
Error Overwrite(const CheckedTarget& target, const WipeOptions& opts, const WipeHooks& hooks,
                const PlaceMap& checked, Overwritten* out) {
  *out = Overwritten{};
  VerifyMeter meter(&hooks);
  if (opts.BlockMode) {
    Error e = BlockOverwrite(target, opts, &out->Block, &hooks);
    out->BytesWritten = out->Block.BytesWritten;
    out->ReadBack = out->Block.ReadBack;
    out->Verify = out->Block.Verify;
    if (!e.ok()) return e;
  } else {
    WrittenStream w;
    PlaceMap before;
    const bool mapped = Rules().MapBefore(target, checked, &before);
    if (Error e = StreamOverwrite(target, opts.Overwrite, opts.Passes, &out->BytesWritten, &hooks, &w);
        !e.ok()) {
      return e;
    }
    if (mapped && !StayedInPlace(target, before)) {
      return Error::Msg(kNotInPlace + os::Shown(target.AbsPath));
    }
    if (Error e = readBack(target, "", w, opts, meter, out); !e.ok()) return e;
  }
  // The file's own data is overwritten by now: a stop in a named stream is an
  // interruption like any other, never "before anything was changed".
  WipeHooks streamHooks = hooks;
  streamHooks.Stage = WipeStage::StreamPass;
  streamHooks.Later = 0;
  for (const os::StreamInfo& s : target.Streams) {
    std::uint64_t written = 0;
    WrittenStream w;
    Error e = OverwriteStream(target, s.Name, opts.Overwrite, opts.Passes, &written, &streamHooks, &w);
    out->BytesWritten += written;
    if (!e.ok()) return e;
    if (Error ve = readBack(target, s.Name, w, opts, meter, out); !ve.ok()) return ve;
  }
  // Every byte compared matched (none at all for an empty file, or one of
  // holes only).
  out->Verified = true;
  return {};
}

// What was done to the file, for a report that could not be saved: the
// user must not read the failure as the file having survived.
std::string WhatWasDone(const WipeReport& r, TaskStatus status) {
  if (r.Deleted) return "the file was overwritten and deleted, but the report could not be saved: ";
  if (status == TaskStatus::Partial) {
    return "the file was overwritten but could not be deleted, and the report could not be saved: ";
  }
  return "the file was overwritten, but the report could not be saved: ";
}

// Saves the report, ended with `status`, into its prepared file and hands it
// back with where it went.
Error Finish(ReportFile& file, WipeReport report, TaskStatus status, WipeOutcome* out) {
  report.Status = std::string(StatusText(status));
  out->Status = status;
  Error e = SaveReport(file, report, &out->ReportPath, &out->ReportSha256);
  if (!e.ok() && status != TaskStatus::Failed) e = Error::Wrap(WhatWasDone(report, status), e);
  out->Report = std::move(report);
  return e;
}

// What the wipe of the file did, into its report, saved. The overwrite's
// error, if any, is what the caller gets.
Error ReportWipe(ReportFile& reportFile, WipeReport report, const Error& overwrite,
                 const FileWipe& done, WipeOutcome* out) {
  report.BytesWritten = done.BytesWritten;
  report.Verified = done.Verified;
  report.HasVerification = done.ReadBack;
  report.Verify = done.Verify;
  report.VolumeOrDevice = done.Block.VolumePath;
  report.ClusterSize = done.Block.ClusterSize;
  report.ExtentCount = done.Block.ExtentCount;
  if (done.ReadBack && done.Verify.FromCache) report.Warnings.push_back(CachedReadBackWarning());
  if (!overwrite.ok()) {
    report.Errors.push_back(overwrite.message());
    report.FinishedAt = os::Sys().Now();
    // The overwrite error is what the caller must see; a report that could
    // not be saved shows as an empty path, and the error says so too.
    if (Error saved = Finish(reportFile, std::move(report), TaskStatus::Failed, out); !saved.ok()) {
      return Error::Sys(overwrite.message() + "; the report could not be saved: " + saved.message(),
                        overwrite.code());
    }
    return overwrite;
  }
  report.Deleted = done.Deleted;
  TaskStatus ended = TaskStatus::Completed;
  if (!done.DeleteError.empty()) {
    ended = TaskStatus::Partial;
    report.Errors.push_back(done.DeleteError);
  }
  report.FinishedAt = os::Sys().Now();
  return Finish(reportFile, std::move(report), ended, out);
}

}  // namespace

namespace {

// Data another file shares (reflinks) stays with that file, so the wipe
// cannot reach it. The map is also the "before" of the proof that the
// overwrite stayed in place; a file system without one gives neither.
Error CheckExtents(bool allowSystem, FileChecks* out) {
  const bool mapped = Rules().CheckMap(out->Target, &out->Map);
  out->Shared = mapped && HasSharedExtents(out->Map.Map.Extents);
  if (out->Shared && !allowSystem) {
    return Error::Msg("refuse file with shared extents without --allow-system: " +
                      os::Shown(out->Target.AbsPath));
  }
  return {};
}

}  // namespace

Error CheckFile(std::string_view abs, const FileStatus& status, bool allowSystem,
                FileChecks* out) {
  *out = FileChecks{};
  if (Error e = CheckNormalized(abs, status, allowSystem, TargetUse::Wipe, &out->Target); !e.ok()) {
    return e;
  }
  return CheckExtents(allowSystem, out);
}

Error CheckRequest(WipeOptions* opts) {
  if (opts->Passes <= 0) opts->Passes = 1;
  if (opts->Passes > kMaxPasses) {
    return Error::Msg(
        "passes > 7 is refused; modern media should use crypto erase or whole-device "
        "sanitization instead");
  }
  if (!ParseMode(opts->Mode, &opts->Overwrite)) return Error::Msg("mode must be random or zero");
  opts->Verify = text::ToLowerSimple(text::TrimSpace(opts->Verify));
  if (opts->Verify.empty()) opts->Verify = "sample";
  if (opts->Verify != "sample" && opts->Verify != "full") {
    return Error::Msg("verify must be sample or full");
  }
  if (!opts->Yes) return Error::Msg("refuse without --yes");
  if (opts->BlockMode && opts->Ack != kAckPhrase) {
    return Error::Msg(std::string("block mode requires --ack ") + kAckPhrase);
  }
  return {};
}

std::vector<std::string> FileWarnings(const FileChecks& checks) {
  std::vector<std::string> out = TargetWarnings(checks.Target);
  if (checks.Shared) out.push_back(SharedExtentsWarning());
  return out;
}

Error WipeChecked(const FileChecks& checks, const WipeOptions& opts, const WipeHooks& hooks,
                  FileWipe* out) {
  *out = FileWipe{};
  // What was written is recorded whatever happened after: bytes that reached
  // the file are not undone by a later failure.
  Overwritten done;
  Error overwrite =
      Overwrite(checks.Target, opts, hooks, checks.Map, &done);
  out->BytesWritten = done.BytesWritten;
  out->Verified = overwrite.ok() && done.Verified;
  out->ReadBack = done.ReadBack;
  out->Verify = done.Verify;
  if (out->ReadBack && out->Verify.Source.empty()) out->Verify.Source = "cached";
  if (out->ReadBack && out->Verify.Method.empty()) out->Verify.Method = opts.Verify;
  out->Block = done.Block;
  if (!overwrite.ok()) return overwrite;
  if (opts.DeleteAfter) {
    if (Error e = RenameAndDelete(checks.Target); e.ok()) {
      out->Deleted = true;
    } else {
      out->DeleteError = "overwrite completed but delete failed: " + e.message();
    }
  }
  return {};
}

Error WipeFile(WipeOptions opts, WipeOutcome* out) {
  return WipeFile(std::move(opts), out, WipeHooks{});
}

Error WipeFile(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks) {
  *out = WipeOutcome{};
  const os::Instant started = os::Sys().Now();

  FileChecks checks;
  if (Error e = CheckTarget(opts.Target, opts.AllowSystem, TargetUse::Wipe, &checks.Target);
      !e.ok()) {
    return e;
  }
  if (Error e = CheckExtents(opts.AllowSystem, &checks); !e.ok()) return e;
  const CheckedTarget& target = checks.Target;
  if (Error e = CheckRequest(&opts); !e.ok()) return e;
  if (opts.BlockMode) {
    if (Error e = Rules().CheckDevice(target, opts.Device); !e.ok()) return e;
  }

  WipeReport report = NewRunReport(opts, started);
  report.AbsPath = target.AbsPath;
  report.OriginalSize = target.Status.Size;
  for (std::string& w : FileWarnings(checks)) report.Warnings.push_back(std::move(w));
  report.Streams = target.Streams;
  report.Medium = DescribeMedium(target);
  if (std::string w = MediumWarning(report.Medium); !w.empty()) {
    report.Warnings.push_back(std::move(w));
  }

  // A stop asked for during the checks ends the task here, with nothing done.
  if (hooks.Stop != nullptr && hooks.Stop->load(std::memory_order_relaxed) != kKeepGoing) {
    return InterruptedBeforeChange();
  }
  // The report's file and its room come before the first write to the
  // target: a report folder that cannot be had, or a full disk, refuses the
  // task while the file is still as it was.
  ReportFile reportFile;
  if (Error e = PrepareReport(opts.ReportDir, report, &reportFile); !e.ok()) return e;

  FileWipe done;
  Error overwrite = WipeChecked(checks, opts, hooks, &done);
  // Stopped before the first chunk: the file is as it was, so there is no task
  // to report on.
  if (overwrite.code() == kErrInterruptedUnchanged) {
    DiscardReport(reportFile);
    return overwrite;
  }
  return ReportWipe(reportFile, std::move(report), overwrite, done, out);
}

WipeReport NewRunReport(const WipeOptions& opts, const os::Instant& started) {
  WipeReport report;
  report.Status = std::string(StatusText(TaskStatus::Running));
  report.TaskID = NewTaskID();
  report.StartedAt = started;
  report.TargetPath = opts.Target;
  report.Platform = Rules().Platform;
  report.Mode = std::string(ModeText(opts.Overwrite));
  report.Passes = opts.Passes;
  report.BlockMode = opts.BlockMode;
  report.DeleteAfter = opts.DeleteAfter;
  report.Warnings = WarningsForCommonLimits();
  if (opts.BlockMode) {
    for (std::string& w : BlockModeWarnings()) report.Warnings.push_back(std::move(w));
  }
  report.Tool = ThisTool(report.Platform);
  // The read-back asked for (CheckRequest has made it "sample" or "full").
  report.Method = MethodOf(opts.BlockMode, report.Mode, opts.Passes,
                           opts.Verify.empty() ? "sample" : opts.Verify);
  report.Note = opts.Note;
  return report;
}

}  // namespace ww
