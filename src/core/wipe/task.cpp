// One wipe task: the checks, the overwrite, rename and delete, and the report.
#include <string>
#include <utility>

#include "core/base/text.h"
#include "core/os/os.h"
#include "core/safe/safe.h"
#include "core/volume/volume.h"
#include "core/wipe/wipe.h"

namespace ww {
namespace {

constexpr std::int64_t kMaxPasses = 7;

const char* const kBlockWarnings[] = {
    "Block mode overwrites the file's currently reported extents only; it is experimental "
    "and may require administrator/root privileges.",
    "Block mode refuses shared, delayed-allocation, encoded, inline, or unknown extents "
    "where the platform can report them.",
};

// Saves the report and hands it back with where it went.
Error Finish(const WipeOptions& opts, WipeReport report, WipeOutcome* out) {
  Error e = SaveReport(opts.ReportDir, report, &out->ReportPath, &out->ReportSha256);
  out->Report = std::move(report);
  return e;
}

}  // namespace

Error WipeFile(WipeOptions opts, WipeOutcome* out) {
  return WipeFile(std::move(opts), out, WipeHooks{});
}

Error WipeFile(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks) {
  *out = WipeOutcome{};
  const os::Instant started = os::Sys().Now();

  std::string abs;
  FileStatus status;
  if (Error e = NormalizeTarget(opts.Target, &abs, &status); !e.ok()) return e;
  if (Error e = GuardPath(abs, opts.AllowSystem); !e.ok()) return e;

  if (opts.Passes <= 0) opts.Passes = 1;
  if (opts.Passes > kMaxPasses) {
    return Error::Msg(
        "passes > 7 is refused; modern media should use crypto erase or whole-device "
        "sanitization instead");
  }
  opts.Mode = text::ToLowerSimple(text::TrimSpace(opts.Mode));
  if (opts.Mode.empty()) opts.Mode = "random";
  if (opts.Mode != "random" && opts.Mode != "zero") {
    return Error::Msg("mode must be random or zero");
  }
  if (!opts.Yes) return Error::Msg("refuse without --yes");
  if (opts.BlockMode && opts.Ack != kAckPhrase) {
    return Error::Msg(std::string("block mode requires --ack ") + kAckPhrase);
  }

  WipeReport report;
  report.Status = "running";
  report.TaskID = NewTaskID();
  report.StartedAt = started;
  report.TargetPath = opts.Target;
  report.AbsPath = abs;
  report.OriginalSize = status.Size;
  report.Platform = "windows";
  report.Mode = opts.Mode;
  report.Passes = opts.Passes;
  report.BlockMode = opts.BlockMode;
  report.DeleteAfter = opts.DeleteAfter;
  report.Warnings = WarningsForCommonLimits();
  if (opts.BlockMode) {
    for (const char* w : kBlockWarnings) report.Warnings.emplace_back(w);
  }

  // A stop asked for during the checks ends the task here, with nothing done.
  if (hooks.Stop != nullptr && hooks.Stop->load(std::memory_order_relaxed) != kKeepGoing) {
    return InterruptedBeforeChange();
  }

  Error overwrite;
  if (opts.BlockMode) {
    BlockResult block;
    overwrite = BlockOverwrite(abs, opts, &block, &hooks);
    if (overwrite.ok()) {
      report.BytesWritten += block.BytesWritten;
      report.Verified = block.Verified;
      report.VolumeOrDevice = block.VolumePath;
      report.ClusterSize = block.ClusterSize;
      report.ExtentCount = block.ExtentCount;
    }
  } else {
    std::uint64_t written = 0;
    overwrite = StreamOverwrite(abs, opts.Mode, opts.Passes, &written, &hooks);
    if (overwrite.ok()) {
      report.BytesWritten = written;
      report.Verified = VerifyStreamReadable(abs, opts.Mode);
    }
  }
  // Stopped before the first chunk: the file is as it was, so there is no task
  // to report on.
  if (overwrite.code() == kErrInterruptedUnchanged) return overwrite;
  if (!overwrite.ok()) {
    report.Status = "failed";
    report.Errors.push_back(overwrite.message());
    report.FinishedAt = os::Sys().Now();
    // The overwrite error is what the caller must see; a report that could
    // not be saved shows as an empty path.
    (void)Finish(opts, std::move(report), out);
    return overwrite;
  }

  if (opts.DeleteAfter) {
    if (Error e = RenameAndDelete(abs); e.ok()) {
      report.Deleted = true;
    } else {
      report.Status = "partial";
      report.Errors.push_back("overwrite completed but delete failed: " + e.message());
    }
  }
  if (report.Status == "running") report.Status = "completed";
  report.FinishedAt = os::Sys().Now();
  return Finish(opts, std::move(report), out);
}

}  // namespace ww
