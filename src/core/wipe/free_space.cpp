// SPDX-License-Identifier: Apache-2.0
// The free-space run from its checks to its report, and its dry run.
#include "core/wipe/free_space.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/product.h"
#include "core/base/warnings.h"
#include "core/os/os.h"
#include "core/os/platform.h"
#include "core/safe/folder.h"
#include "core/safe/guard.h"
#include "core/safe/rules.h"
#include "core/wipe/free_fill.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// An empty text fails, so a bare "fill-" or a trailing "-" with no number after it is not taken
// for one of the run's names.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A null Stop means that the caller gave no way to interrupt. Any value other than kKeepGoing
// counts as a request to stop.
bool StopAsked(const WipeHooks& hooks) {
  return hooks.Stop != nullptr && hooks.Stop->load(std::memory_order_relaxed) != kKeepGoing;
}

std::string Refused(std::string_view why, std::string_view abs) {
  return "refuse free-space run of " + os::Shown(abs) + ": " + std::string(why);
}

// Used for the reasons that RefuseVolume drops under allowSystem, so the text names the switch;
// Refused() is for those the switch does not lift.
std::string RefusedUnlessAllowed(std::string_view why, std::string_view abs) {
  return "refuse free-space run of " + os::Shown(abs) + " without --allow-system: " +
         std::string(why);
}

// The guard on the folder's text and on where it really is. The fill only
// makes a folder of its own inside it, so a mount's root or a home folder is
// fine; a protected folder is not.
Error GuardFreeSpaceFolder(os::Handle folder, const std::string& abs, bool allowSystem) {
  // The text is judged first, then the place the open handle really leads to: a harmless-looking
  // path may pass through a link in one of its parents. With allowSystem the second look is
  // skipped and GuardTarget alone decides.
  Error e = GuardTarget(abs, allowSystem);
  if (e.ok() && !allowSystem) {
    std::string final;
    e = FinalPathOf(folder, abs, &final);
    if (e.ok()) {
      e = TargetRulesInForce().GuardFolderPlace(TargetRulesInForce().RealForm(final), abs);
    }
  }
  // A final path that cannot be found out ends here as a refusal too, not as a pass.
  if (e.ok()) return {};
  return Error::Msg(e.message() + " (for its free space, name another folder on the same volume)");
}

// The named folder opened as itself (a link there is not followed), and
// what its system tells of its file system.
struct OpenedFolder {
  std::string Abs;
  // Owns the open folder for as long as the struct lives. Callers lend the raw handle out with
  // get(), so the struct must outlive those calls.
  os::UniqueHandle Handle;
  os::FileIdentity Id;
  VolumeCheck Volume;
};

// Shared by the dry run and the real run, so both refuse on the same grounds. Once the folder is
// open, its identity, its volume and its real place are asked through the handle, so they all
// concern the same folder.
Error OpenFolder(std::string_view path, bool allowSystem, OpenedFolder* out) {
  bool isFolder = false;
  if (Error e = NormalizeFolder(path, &out->Abs, &isFolder); !e.ok()) return e;
  if (!isFolder) return Error::Msg(Refused("it is not a folder", out->Abs));
  os::Handle raw = 0;
  if (Error e = os::Sys().OpenAt(0, out->Abs, /*folder=*/true, &raw); !e.ok()) {
    return os::PathError("open", out->Abs, e);
  }
  // Ownership moves to `out` before the next call that can fail, so each later return leaves the
  // handle to be closed with `out`. `raw` is only borrowed from here on.
  out->Handle = os::UniqueHandle(raw);
  if (Error e = os::Sys().Identify(raw, &out->Id); !e.ok()) return os::PathError("open", out->Abs, e);
  if (Error e = FreeSpaceRulesInForce().Examine(raw, out->Abs, &out->Volume); !e.ok()) return e;
  // The refusals that hold always come first; the guard is one of those
  // --allow-system lifts.
  VolumeCheck always = out->Volume;
  // With these two reasons emptied, RefuseVolume can only report read-only, memory or network. A
  // protected folder on a RAM disk is thus refused for the RAM disk, not by the guard, whose
  // switch would not help there.
  always.SystemVolume.clear();
  always.Grows.clear();
  if (Error e = RefuseVolume(always, out->Abs, allowSystem); !e.ok()) return e;
  if (Error e = GuardFreeSpaceFolder(raw, out->Abs, allowSystem); !e.ok()) return e;
  // The first three reasons are known to be empty by now, so only SystemVolume and Grows can still
  // refuse, and neither does under allowSystem.
  return RefuseVolume(out->Volume, out->Abs, allowSystem);
}

Medium FolderMedium(const OpenedFolder& f) {
  CheckedTarget t;
  t.AbsPath = f.Abs;
  t.Identity = f.Id;
  t.FileSystem = f.Volume.FileSystem;
  return DescribeMedium(t);
}

// The free-space warnings: what the run does not reach, then the medium.
std::vector<std::string> RunWarnings(const Medium& m) {
  std::vector<std::string> out = WarningsForCommonLimits();
  for (std::string& w : FreeSpaceLimitWarnings()) out.push_back(std::move(w));
  if (SolidState(m)) out.push_back(FreeSpaceSolidStateWarning(m.Device));
  return out;
}

// Both values are unsigned, so the comparison keeps the difference from wrapping: Free 100 and
// Available 90 give 10, while Free 90 and Available 100 give 0.
std::uint64_t ReservedOf(const os::SpaceInfo& s) {
  return s.Free > s.Available ? s.Free - s.Available : 0;
}

}  // namespace

// substr clamps its length, so a name shorter than the prefix just compares unequal. Once the
// prefix has matched, cutting it off cannot go out of range.
bool IsFillFolderName(std::string_view name) {
  if (name.substr(0, kFillFolderPrefix.size()) != kFillFolderPrefix) return false;
  std::string_view id = name.substr(kFillFolderPrefix.size());
  // WW-YYYYMMDD-hhmmss
  if (id.size() < 18 || id.substr(0, 3) != "WW-" || !Digits(id.substr(3, 8)) || id[11] != '-' ||
      !Digits(id.substr(12, 6))) {
    return false;
  }
  // The 18 characters just checked are "WW-" (3), the date (8), a hyphen at index 11 and the time
  // (6). What is left must be empty or like "-2". Only digits are asked for, not a real date:
  // "WW-99999999-999999" passes.
  id = id.substr(18);
  return id.empty() || (id[0] == '-' && Digits(id.substr(1)));
}

bool IsFillFileName(std::string_view name) {
  if (name == kLockName) return true;
  for (std::string_view prefix : {std::string_view("fill-"), std::string_view("small-"),
                                  std::string_view("probe-")}) {
    // The first matching prefix decides, which is enough because none of the three begins another.
    // "fill-12" passes; "fill-1a" does not.
    if (name.substr(0, prefix.size()) == prefix) return Digits(name.substr(prefix.size()));
  }
  return false;
}

// Each reason is also its own flag: an empty string means that nothing speaks against the volume.
// The first one set is the one reported, even when several hold.
Error RefuseVolume(const VolumeCheck& v, const std::string& abs, bool allowSystem) {
  if (!v.ReadOnly.empty()) return Error::Msg(Refused(v.ReadOnly, abs));
  if (!v.Memory.empty()) return Error::Msg(Refused(v.Memory, abs));
  if (!v.Network.empty()) return Error::Msg(Refused(v.Network, abs));
  // The dividing line: a reason tested above it holds whatever the switch says, one tested below
  // it is lifted by the switch. A new reason must go on the right side.
  if (allowSystem) return {};
  if (!v.SystemVolume.empty()) return Error::Msg(RefusedUnlessAllowed(v.SystemVolume, abs));
  if (!v.Grows.empty()) return Error::Msg(RefusedUnlessAllowed(v.Grows, abs));
  return {};
}

// Goes through the same opening and refusals as the run but starts no fill, and leftovers are only
// listed.
Error InspectFreeSpace(std::string_view path, bool allowSystem, FreeSpacePlan* out) {
  *out = FreeSpacePlan{};
  OpenedFolder f;
  if (Error e = OpenFolder(path, allowSystem, &f); !e.ok()) return e;
  out->TargetPath = std::string(path);
  out->AbsPath = f.Abs;
  out->Platform = Rules().Platform;
  out->FileSystem = f.Volume.FileSystem;
  out->Medium = FolderMedium(f);
  const os::SpaceInfo& s = f.Volume.Space;
  out->Total = s.Total;
  // The larger of the two is taken so that the free bytes shown are not fewer than those
  // available.
  out->Free = std::max(s.Free, s.Available);
  out->Available = s.Available;
  out->Reserved = ReservedOf(s);
  // The quota matters only when it leaves less room than the file system offers. With 100 bytes
  // available and room for 30, Quota becomes 70 and Available 30; Free and Reserved stay as they
  // were.
  if (f.Volume.QuotaLimited && f.Volume.QuotaRoom < s.Available) {
    out->Quota = s.Available - f.Volume.QuotaRoom;
    out->Available = f.Volume.QuotaRoom;
  }
  if (Error e = FindLeftovers(f.Handle.get(), f.Abs, /*remove=*/false, &out->Leftovers); !e.ok()) {
    return e;
  }
  // Built after the quota step, so the byte count named here is the one already cut down to the
  // quota.
  out->Reaches = {
      "the free blocks the file system gives this user: " + std::to_string(out->Available) +
          " bytes, each pass written, flushed and read back",
      "small files' data kept inside free metadata records, where the file system keeps any "
      "(probed: NTFS resident files, ext4 inline data)",
      "fill folders that earlier runs left in this folder and that may be removed",
  };
  if (out->Reserved > 0) {
    out->NotReached.push_back(std::to_string(out->Reserved) +
                              " bytes reserved for the system (out of this user's reach" +
                              std::string(f.Volume.KeepReserve ? ", and never taken here)" : ")"));
  }
  if (out->Quota > 0) {
    out->NotReached.push_back(std::to_string(out->Quota) + " bytes past this user's disk quota");
  }
  // Leftovers that may go are covered by the last entry of Reaches; those that stay are named one
  // by one with their reason.
  for (const Leftover& l : out->Leftovers) {
    if (!l.Removable) out->NotReached.push_back(l.Path + ": left alone: " + l.Reason);
  }
  out->NotReached.push_back("the slack after the end of existing files");
  out->NotReached.push_back("names in folders, the journal, snapshots and copy-on-write history");
  out->Warnings = RunWarnings(out->Medium);
  out->Warnings.push_back(FreeSpaceWritersWarning());
  return {};
}

// Members are appended in the order they should appear, so schema_version has to remain the last
// one added.
std::string FreeSpacePlanJson(const FreeSpacePlan& p) {
  json::Object o;
  json::AddText(o, "target_path", p.TargetPath);
  json::AddText(o, "folder", p.AbsPath);
  json::AddText(o, "platform", p.Platform);
  json::AddText(o, "file_system", p.FileSystem);
  json::AddUint(o, "total_bytes", p.Total);
  json::AddUint(o, "free_bytes", p.Free);
  json::AddUint(o, "available_bytes", p.Available);
  json::Object reach;
  json::AddUint(reach, "reserved", p.Reserved);
  json::AddUint(reach, "quota", p.Quota);
  o.emplace_back("out_of_reach", json::Value{std::move(reach)});
  json::Array left;
  for (const Leftover& l : p.Leftovers) {
    json::Object e;
    json::AddText(e, "path", l.Path);
    json::AddBool(e, "removable", l.Removable);
    // Left out when empty, so a reader of the JSON must not count on "reason" being there for each
    // leftover.
    json::AddText(e, "reason", l.Reason, /*omitEmpty=*/true);
    json::AddUint(e, "files", l.Files);
    json::AddUint(e, "bytes", l.Bytes);
    left.push_back(json::Value{std::move(e)});
  }
  json::AddList(o, "leftovers", std::move(left));
  json::AddTextList(o, "reaches", p.Reaches);
  json::AddTextList(o, "not_reached", p.NotReached);
  json::AddTextList(o, "warnings", p.Warnings);
  o.emplace_back("medium", json::Value{MediumJson(p.Medium)});
  json::AddInt(o, "schema_version", kSchemaVersion);
  return json::Render(json::Value{std::move(o)});
}

// The file system and device lines are dropped when unknown, while the out-of-reach line is
// printed even when both counts are 0.
std::string FormatFreeSpacePlan(const FreeSpacePlan& p) {
  std::string s = "Folder: " + os::Shown(p.AbsPath) + "\n";
  s += "Platform: " + p.Platform + "\n";
  if (!p.FileSystem.empty()) s += "File system: " + p.FileSystem + "\n";
  if (!p.Medium.Device.empty()) s += "Device: " + p.Medium.Device + "\n";
  s += "Free: " + std::to_string(p.Free) + " bytes of " + std::to_string(p.Total) + "\n";
  s += "Out of reach: " + std::to_string(p.Reserved) + " bytes reserved, " +
       std::to_string(p.Quota) + " bytes past the quota\n";
  for (const Leftover& l : p.Leftovers) {
    s += "Leftover: " + os::Shown(l.Path) + ": " +
         (l.Removable ? "would remove, " + std::to_string(l.Files) + " files, " +
                            std::to_string(l.Bytes) + " bytes"
                      : "left alone: " + l.Reason) +
         "\n";
  }
  for (const std::string& r : p.Reaches) s += "Reaches: " + r + "\n";
  for (const std::string& r : p.NotReached) s += "Not reached: " + r + "\n";
  for (const std::string& w : p.Warnings) s += "Warning: " + w + "\n";
  return s;
}

Error WipeFreeSpace(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks) {
  return WipeFreeSpace(std::move(opts), out, hooks, FreeSpaceLimits{});
}

Error WipeFreeSpace(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks,
                    const FreeSpaceLimits& limits) {
  *out = WipeOutcome{};
  const os::Instant started = os::Sys().Now();
  // Stays in scope to the end of the run, because RunFill works through this handle without owning
  // it.
  OpenedFolder f;
  if (Error e = OpenFolder(opts.Target, opts.AllowSystem, &f); !e.ok()) return e;
  // Takes the options by pointer and so may change them; the report is therefore built only
  // afterwards.
  if (Error e = CheckRequest(&opts); !e.ok()) return e;
  // Fill files are the run's own and have to go again, whatever the caller asked for. It is set
  // before NewRunReport reads the options.
  opts.DeleteAfter = true;

  WipeReport report = NewRunReport(opts, started);
  report.AbsPath = f.Abs;
  report.Medium = FolderMedium(f);
  report.Warnings = RunWarnings(report.Medium);
  report.Method = FreeSpaceMethodOf(report.Mode, opts.Passes, opts.Verify);
  // The report's size is a signed 64-bit number, so a larger count is capped at INT64_MAX before
  // the cast; otherwise it could turn negative. FreeBefore is copied from the capped value, so the
  // two agree.
  report.OriginalSize = static_cast<std::int64_t>(
      std::min<std::uint64_t>(std::max(f.Volume.Space.Free, f.Volume.Space.Available),
                              static_cast<std::uint64_t>(INT64_MAX)));
  report.HasFreeSpace = true;
  report.FreeSpace.FileSystem = f.Volume.FileSystem;
  report.FreeSpace.FreeBefore = static_cast<std::uint64_t>(report.OriginalSize);

  // The last look at the stop flag before the report file is prepared; a stop here leaves nothing
  // to clean up.
  if (StopAsked(hooks)) return InterruptedBeforeChange();
  // Room for the largest report this run can save, taken before the fill:
  // the report is saved after the fill is gone, but a file system that
  // another program filled meanwhile must not cost the report.
  WipeReport largest = report;
  // From here each count gets its widest value (UINT64_MAX has 20 decimal digits) and each flag is
  // switched on, so that the sample is no shorter than the real report. A field added to the
  // report needs its largest value here too.
  largest.FinishedAt = started;
  largest.BytesWritten = UINT64_MAX;
  largest.Verified = true;
  largest.HasVerification = true;
  largest.Verify.Method = opts.Verify;
  largest.Verify.Source = "cached";
  largest.Verify.BytesCompared = largest.Verify.BytesDiffered = UINT64_MAX;
  largest.Verify.HasDifference = true;
  largest.Verify.FirstDifferingOffset = UINT64_MAX;
  largest.Deleted = true;
  // The longest of the three status words, against "partial" and "failed".
  largest.Status = "completed";
  FreeSpaceRecord& m = largest.FreeSpace;
  m.FreeBefore = m.Reserved = m.Quota = m.LeftAfterFill = m.FillFiles = UINT64_MAX;
  m.SmallRecords = m.SmallRecordSize = m.SmallRecordsLeft = m.LeftoversRemoved = m.FreeAfter =
      UINT64_MAX;
  // One entry for each pass, since the record grows with their number: three passes make three
  // 20-digit counts.
  m.PassBytes.assign(static_cast<std::size_t>(opts.Passes), UINT64_MAX);
  // Errors and leftovers left alone are named; a few paths' worth of them.
  largest.Warnings.push_back(std::string(4 * f.Abs.size() + 1024, 'x'));
  // For a folder path of 100 bytes this is three errors of 712 bytes each, next to the warning of
  // 1424 bytes above.
  largest.Errors.assign(3, std::string(2 * f.Abs.size() + 512, 'x'));
  ReportFile reportFile;
  if (Error e = PrepareReport(opts.ReportDir, largest, &reportFile); !e.ok()) return e;

  FillOutcome fill;
  // The error is kept, not returned at once: except for an interruption that changed nothing, a
  // failed fill still has to be written into the report.
  Error e = RunFill(f.Handle.get(), f.Abs, f.Volume, opts, hooks, limits, report.TaskID, &fill);
  // Nothing was changed, so the prepared report file is dropped as well and the run leaves no
  // report.
  if (e.code() == kErrInterruptedUnchanged) {
    DiscardReport(reportFile);
    return e;
  }
  // This replaces the whole record, including the file system name and FreeBefore set earlier, so
  // both are set again below, FreeBefore now from the fill's own figure.
  report.FreeSpace = fill.Record;
  report.FreeSpace.FileSystem = f.Volume.FileSystem;
  report.OriginalSize = static_cast<std::int64_t>(
      std::min<std::uint64_t>(fill.FreeBefore, static_cast<std::uint64_t>(INT64_MAX)));
  report.FreeSpace.FreeBefore = static_cast<std::uint64_t>(report.OriginalSize);
  report.BytesWritten = fill.BytesWritten;
  report.HasVerification = fill.ReadBack;
  report.Verify = fill.Verify;
  // A read-back that matched does not count as verified if the run failed at some other point.
  report.Verified = e.ok() && fill.Verified;
  report.Deleted = fill.Removed;
  for (std::string& w : fill.Warnings) report.Warnings.push_back(std::move(w));
  for (std::string& x : fill.Errors) report.Errors.push_back(std::move(x));
  // The worst finding wins. An error from RunFill, a fill not removed or any listed error gives
  // Failed, even when bytes were out of reach too; only a run without those can be Partial.
  TaskStatus status = TaskStatus::Completed;
  if (!e.ok()) {
    // Put at the front so that the cause of the failure comes before the details the fill
    // collected.
    report.Errors.insert(report.Errors.begin(), e.message());
    status = TaskStatus::Failed;
  } else if (!fill.Removed || !fill.Errors.empty()) {
    status = TaskStatus::Failed;
  } else if (fill.OutOfReach) {
    status = TaskStatus::Partial;
  }
  report.Status = std::string(StatusText(status));
  out->Status = status;
  // Taken before saving, because the time is part of what gets saved.
  report.FinishedAt = os::Sys().Now();
  Error saved = SaveReport(reportFile, report, &out->ReportPath, &out->ReportSha256);
  // `report` is moved from here, so the code below reads out->Report.
  out->Report = std::move(report);
  // The run's own error outranks a failed save. When both happen, the texts are joined but the
  // run's code is kept, so a caller that goes by the code still sees why the run ended.
  if (!e.ok()) {
    if (!saved.ok()) {
      return Error::Sys(e.message() + "; the report could not be saved: " + saved.message(), e.code());
    }
    return e;
  }
  // RunFill returned no error, yet the run counts as failed, so an error is made from the first
  // one listed. The list can be empty when the fill was merely not removed, hence the general
  // text. If saving failed as well, that error is returned below instead.
  if (status == TaskStatus::Failed && saved.ok()) {
    return Error::Msg(out->Report.Errors.empty() ? std::string("the free-space run failed")
                                                 : out->Report.Errors.front());
  }
  // For a completed or partial run, the result of the save is the result of the call: a good run
  // whose report could not be saved returns an error, with the status and report still in `out`.
  return saved;
}

}  // namespace ww
