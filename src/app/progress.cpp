// SPDX-License-Identifier: Apache-2.0
#include "app/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace ww::app {
namespace {

const char* StageName(WipeStage s) {
  switch (s) {
    case WipeStage::Pass:
      return "pass";
    case WipeStage::PrePass:
      return "pre-pass";
    case WipeStage::BlockPass:
      return "block pass";
    case WipeStage::StreamPass:
      return "stream pass";
    case WipeStage::Verify:
      return "verify";
    case WipeStage::Fill:
      return "fill";
    case WipeStage::SmallRecords:
      return "small records";
    case WipeStage::Remove:
      return "remove";
  }
  return "pass";
}

unsigned Percent(std::uint64_t done, std::uint64_t size) {
  if (size == 0 || done >= size) return 100;
  if (size <= std::numeric_limits<std::uint64_t>::max() / 100) {
    return static_cast<unsigned>(done * 100 / size);
  }
  return static_cast<unsigned>(done / (size / 100));
}

std::string TwoDigits(std::uint64_t n) {
  std::string s = std::to_string(n);
  if (s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

std::string FormatDuration(std::uint64_t seconds) {
  const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return std::to_string(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
  return std::to_string(m) + ":" + TwoDigits(s);
}

}  // namespace

std::string FormatBytes(std::uint64_t n) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (n < 1024) return std::to_string(n) + " B";
  int k = 0;
  while (k < 5 && (n >> (10 * (k + 2))) > 0) ++k;
  const int shift = 10 * (k + 1);
  const std::uint64_t whole = n >> shift;
  const std::uint64_t rest = n & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t tenth = (rest * 10) >> shift;
  return std::to_string(whole) + "." + std::to_string(tenth) + " " + kUnits[k];
}

namespace {

// Rate and time left of `done` of `total` after `elapsed` nanoseconds.
std::string RateAndLeft(std::uint64_t done, std::uint64_t left, std::int64_t elapsed) {
  double rate = 0;
  if (elapsed > 0 && done > 0) rate = static_cast<double>(done) * 1e9 / static_cast<double>(elapsed);
  if (rate < 1) return "  --/s  --:-- left";
  std::string s = "  " + FormatBytes(static_cast<std::uint64_t>(rate)) + "/s";
  const double seconds = std::ceil(static_cast<double>(left) / rate);
  // Beyond a century the estimate says nothing.
  if (seconds < 3.2e9) return s + "  " + FormatDuration(static_cast<std::uint64_t>(seconds)) + " left";
  return s + "  --:-- left";
}

// "WHAT N/M   41%  615.0 MiB of 1.5 GiB": the percent right-aligned in four columns.
template <typename N>
std::string CountAndBytes(std::string_view what, N n, N m, std::uint64_t done,
                          std::uint64_t total) {
  std::string s(what);
  s += ' ';
  s += std::to_string(n) + "/" + std::to_string(m);
  const std::string pct = std::to_string(Percent(done, total)) + "%";
  s.append(2 + (4 - std::min<std::size_t>(pct.size(), 4)), ' ');
  s += pct;
  s += "  " + FormatBytes(done) + " of " + FormatBytes(total);
  return s;
}

// Cut to `width` - 1 columns, so that the cursor never wraps onto the next line.
std::string Clip(std::string s, int width) {
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  if (s.size() > room) s.resize(room);
  return s;
}

// A folder run: the file of the files, and the bytes of the whole run.
std::string RunText(const WipeProgress& p, std::int64_t elapsedNanos, int width) {
  std::string s = CountAndBytes("file", p.File, p.Files, p.RunDone, p.RunTotal);
  s += RateAndLeft(p.RunDone, p.RunTotal > p.RunDone ? p.RunTotal - p.RunDone : 0, elapsedNanos);
  return Clip(std::move(s), width);
}

// A free-space run's stages that count files: "small records   41%  1234 of 3000 files".
bool CountsFiles(WipeStage s) { return s == WipeStage::SmallRecords || s == WipeStage::Remove; }

std::string FilesText(const WipeProgress& p, std::int64_t elapsedNanos, int width) {
  std::string s = StageName(p.Stage);
  const std::string pct = std::to_string(Percent(p.Done, p.Size)) + "%";
  s.append(2 + (4 - std::min<std::size_t>(pct.size(), 4)), ' ');
  s += pct;
  s += "  " + std::to_string(p.Done) + " of " + std::to_string(p.Size) + " files";
  double rate = 0;
  if (elapsedNanos > 0 && p.Done > 0) rate = static_cast<double>(p.Done) * 1e9 / static_cast<double>(elapsedNanos);
  if (rate >= 1) {
    s += "  " + std::to_string(static_cast<std::uint64_t>(rate)) + " files/s";
    const double seconds = std::ceil(static_cast<double>(p.Size > p.Done ? p.Size - p.Done : 0) / rate);
    if (seconds < 3.2e9) s += "  " + FormatDuration(static_cast<std::uint64_t>(seconds)) + " left";
  }
  return Clip(std::move(s), width);
}

// The fill: its bytes against the free space, no pass count.
std::string FillText(const WipeProgress& p, std::int64_t elapsedNanos, int width) {
  std::string s = "fill";
  const std::string pct = std::to_string(Percent(p.Done, p.Size)) + "%";
  s.append(2 + (4 - std::min<std::size_t>(pct.size(), 4)), ' ');
  s += pct;
  s += "  " + FormatBytes(p.Done) + " of " + FormatBytes(p.Size);
  s += RateAndLeft(p.Done, p.Size > p.Done ? p.Size - p.Done : 0, elapsedNanos);
  return Clip(std::move(s), width);
}

}  // namespace

std::string ProgressText(const WipeProgress& p, std::int64_t stageElapsedNanos, int width) {
  if (p.RunTotal > 0) return RunText(p, stageElapsedNanos, width);
  if (CountsFiles(p.Stage)) return FilesText(p, stageElapsedNanos, width);
  if (p.Stage == WipeStage::Fill) return FillText(p, stageElapsedNanos, width);
  std::string s = CountAndBytes(StageName(p.Stage), p.Pass, p.Passes, p.Done, p.Size);

  // Rate and time left over the whole stage so far: steadier than the last
  // chunk, and it takes in the time the flushes between passes cost.
  const std::uint64_t stageDone =
      static_cast<std::uint64_t>(std::max<std::int64_t>(p.Pass - 1, 0)) * p.Size + p.Done;
  const std::uint64_t stageTotal = static_cast<std::uint64_t>(std::max<std::int64_t>(p.Passes, 0)) * p.Size;
  const std::uint64_t left = (stageTotal > stageDone ? stageTotal - stageDone : 0) + p.Later;
  s += RateAndLeft(stageDone, left, stageElapsedNanos);
  return Clip(std::move(s), width);
}

ProgressLine::ProgressLine(const Output& err, const Interactive* session)
    : err_(err), session_(session) {
  active_ = session != nullptr && session->ErrConsoleWidth != nullptr &&
            session->MonotonicNanos != nullptr && session->ErrConsoleWidth() > 0;
  if (active_) {
    const std::int64_t now = session->MonotonicNanos();
    stageStart_ = lastEvent_ = lastShown_ = now;
  }
}

void ProgressLine::OnProgress(void* ctx, const WipeProgress& p) {
  static_cast<ProgressLine*>(ctx)->Update(p);
}

void ProgressLine::Update(const WipeProgress& p) {
  const bool run = p.RunTotal > 0;
  const bool files = p.Stage == WipeStage::SmallRecords || p.Stage == WipeStage::Remove;
  if (!active_ || (!files && (run ? p.RunTotal : p.Size) < kProgressMinSize)) return;
  const std::int64_t now = session_->MonotonicNanos();
  // A folder run is timed as a whole, from the line's start.
  if (!run && (!seenStage_ || p.Stage != stage_)) {
    // A new stage (the raw passes after the pre-pass) is timed from where the
    // one before it ended.
    if (seenStage_) stageStart_ = lastEvent_;
    seenStage_ = true;
    stage_ = p.Stage;
  }
  lastEvent_ = now;
  if (now - lastShown_ < kProgressIntervalNanos) return;
  // Asked each time: the window may have been resized.
  const int width = session_->ErrConsoleWidth();
  if (width <= 0) return;
  lastShown_ = now;
  const std::string text = ProgressText(p, now - stageStart_, width);
  std::string line(1, '\r');
  line += text;
  if (text.size() < shown_) line.append(shown_ - text.size(), ' ');
  shown_ = std::max(shown_, text.size());
  err_(line);
}

void ProgressLine::Clear() {
  if (shown_ == 0) return;
  std::string blank(shown_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  err_(blank);
  shown_ = 0;
}

}  // namespace ww::app
