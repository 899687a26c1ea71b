// SPDX-License-Identifier: Apache-2.0
// Wiping, as the front end asks for it: one file (WipeFile), a folder and
// everything below it (WipeTree), and the dry run of a folder (InspectTree).
// The units that do the work are declared in units.h, for each other and
// their tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/report/report.h"
#include "core/volume/medium.h"
#include "core/wipe/wipe_hooks.h"
#include "core/wipe/wipe_options.h"

namespace ww {

// Where a task stands: running, then completed, partial (overwritten, but
// not everything asked for was removed) or failed.
enum class TaskStatus { Running, Completed, Partial, Failed };
// The status as the report and the summary write it.
std::string_view StatusText(TaskStatus status);

struct WipeOutcome {
  TaskStatus Status = TaskStatus::Running;  // as Report.Status writes it
  WipeReport Report;
  std::string ReportPath;
  std::string ReportSha256;
  // A folder run: its entries counted. Wiped: regular files overwritten;
  // skipped: entries that are no regular file (links, mount points, FIFOs,
  // sockets, devices, the report folder); failed: regular files refused, or
  // whose overwrite or read-back failed, or that a stop left unreached, and
  // entries that could not be opened or listed.
  bool Folder = false;
  std::uint64_t FilesWiped = 0;
  std::uint64_t FilesSkipped = 0;
  std::uint64_t FilesFailed = 0;
};
Error WipeFile(WipeOptions opts, WipeOutcome* out);
// The same, reporting progress through `hooks` and stopping when its flag is set.
Error WipeFile(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks);
// A run over a folder and everything below it (--recursive): every regular
// file gets the checks and the wipe of one file; the walk goes from folder
// handle to folder handle, never follows a link or reparse point, never
// crosses a mount, and records what it skips. With opts.DeleteAfter each
// emptied folder is renamed through neutral names and removed, deepest
// first, the named folder last. One report, with one record per entry in its
// "files" list, assembled from a journal kept beside it while the run goes.
// A path that is a file, not a folder, is wiped as one file (WipeFile).
// Refusals (the folder's checks, the folders never walked, then the request's
// own checks, --yes among them) leave nothing behind. The report's status is
// "failed" when a regular file was not overwritten; that is no error of the
// call, which fails only when the report could not be saved (saying what was
// done and where the journal keeps the records) or a stop ended the run: a
// Ctrl+C, or a journal that could not take the record of the next entry to
// be touched. The report folder and the journal are no part of the run.
Error WipeTree(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks);

// The dry run of a folder run: the same walk and checks, nothing written.
struct TreePlan {
  std::string TargetPath;
  std::string AbsPath;
  std::string Platform;
  bool Folder = false;  // false: the path is no folder, and nothing was walked
  std::uint64_t WouldWipe = 0;
  std::uint64_t Skipped = 0;
  std::uint64_t Refused = 0;
  std::uint64_t TotalBytes = 0;  // of the files that would be wiped
  std::vector<std::string> Warnings;
  ww::Medium Medium;  // of the folder's file system
};
// Each entry goes to `each` as it is found, in the order the wipe takes:
// status "would wipe", "refused" (with the reason), "skipped" (with the
// reason) or, for folders, "would remove" or "would stay".
Error InspectTree(std::string_view path, bool allowSystem,
                  const std::function<void(const FileRecord&)>& each, TreePlan* out);

}  // namespace ww
