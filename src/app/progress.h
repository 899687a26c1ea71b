// SPDX-License-Identifier: Apache-2.0
// The progress line of a wipe on an interactive console: one line on standard
// error, rewritten in place a few times a second, clipped to the console's
// width and cleared before the summary, so the console ends with exactly the
// lines a wipe prints anyway.
#pragma once

#include <cstdint>
#include <string>

#include "app/streams.h"
#include "core/wipe/wipe_hooks.h"

namespace ww::app {

// Files whose passes are smaller than this finish too soon to need a line.
inline constexpr std::uint64_t kProgressMinSize = 4 * 1048576;
// At most four updates a second.
inline constexpr std::int64_t kProgressIntervalNanos = 250'000'000;

// "1.5 GiB": binary units, one decimal, cut rather than rounded up.
std::string FormatBytes(std::uint64_t n);

// The text of one update, e.g. "pass 2/7   41%  615.0 MiB of 1.5 GiB  512.0 MiB/s  0:04 left":
// the pass, the percent and bytes of that pass, the rate of the stage so far
// (`stageElapsedNanos` since it began) and the time left for everything still
// to write, later stages included. Clipped to `width` - 1 columns, so that
// the cursor never wraps onto the next line.
std::string ProgressText(const WipeProgress& p, std::int64_t stageElapsedNanos, int width);

// The line as the wipe command drives it. It shows nothing unless the session
// reports standard error as a console (a width above 0) when it is made.
class ProgressLine {
 public:
  ProgressLine(const Output& err, const Interactive* session);
  bool Active() const { return active_; }
  // The WipeHooks callback; `ctx` is the ProgressLine.
  static void OnProgress(void* ctx, const WipeProgress& p);
  void Update(const WipeProgress& p);
  // Blanks out what was shown and returns the cursor to the line's start.
  void Clear();

 private:
  Output err_;
  const Interactive* session_;
  bool active_ = false;
  bool seenStage_ = false;
  WipeStage stage_ = WipeStage::Pass;
  std::int64_t stageStart_ = 0;
  std::int64_t lastEvent_ = 0;
  std::int64_t lastShown_ = 0;
  std::size_t shown_ = 0;  // columns holding text of an earlier update
};

}  // namespace ww::app
