// SPDX-License-Identifier: Apache-2.0
// The fill of a free-space run: its folder and lock, the fill files and their
// passes, the read-back, the small records, and the removal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"
#include "core/report/report.h"
#include "core/wipe/free_space.h"
#include "core/wipe/wipe_hooks.h"
#include "core/wipe/units.h"
#include "core/wipe/wipe_options.h"

namespace ww {

// The lock file inside a fill folder.
inline constexpr const char* kLockName = "lock";

// Whether an error of a write, flush or create is the file system's "no
// space" or "quota exceeded".
bool SpaceRefused(const Error& e);
bool QuotaRefused(const Error& e);

// What the fill did, for the report.
struct FillOutcome {
  FreeSpaceRecord Record;
  // The free bytes the fill began from: after the leftovers of earlier runs
  // were removed.
  std::uint64_t FreeBefore = 0;
  std::uint64_t BytesWritten = 0;  // every pass and the small records
  bool ReadBack = false;
  Verification Verify;
  bool Verified = false;
  bool Removed = false;     // the fill folder and all in it are gone
  bool OutOfReach = false;  // more than a few allocation units stayed unreached
  std::vector<std::string> Warnings;  // leftovers left alone
  std::vector<std::string> Errors;    // what could not be removed
};

// The whole fill in the open folder `folder` (at `abs`): leftovers, the fill
// folder named for `taskId`, pass 1 (the fill), the further passes, the
// read-back, the small records and the removal, which happens on every way
// out. An error is the run's failure (a stop among them); what was done is
// in `out` either way.
Error RunFill(os::Handle folder, const std::string& abs, const VolumeCheck& volume,
              const WipeOptions& opts, const WipeHooks& hooks, const FreeSpaceLimits& limits,
              const std::string& taskId, FillOutcome* out);

// The bytes of fill file `index` in a pass: the pass's pattern, with a key of
// the file's own drawn from the pass key, so no two files hold the same bytes
// (nothing to de-duplicate).
PassPattern FilePattern(const PassPattern& pass, std::uint64_t index);

}  // namespace ww
