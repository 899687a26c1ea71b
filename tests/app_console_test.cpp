// SPDX-License-Identifier: Apache-2.0
// The wipe command on an interactive console: the progress text, the rule that
// only a console sees it, and the handshake with the console control handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "app/interrupt.h"
#include "app/progress.h"

namespace ww::app {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;

TEST(ProgressText, BytesInBinaryUnitsCutToOneDecimal) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1535, "1.4 KiB"},  // 1.499: cut, not rounded
      {kMiB - 1, "1023.9 KiB"},
      {kMiB, "1.0 MiB"},
      {3 * kGiB / 2, "1.5 GiB"},
      {5 * kGiB * 1024, "5.0 TiB"},
      {std::numeric_limits<std::uint64_t>::max(), "15.9 EiB"},
  };
  for (const auto& [n, text] : cases) {
    EXPECT_EQ(FormatBytes(n), text) << n;
  }
}

WipeProgress At(WipeStage stage, std::int64_t pass, std::int64_t passes, std::uint64_t done,
                std::uint64_t size, std::uint64_t later = 0) {
  WipeProgress p;
  p.Stage = stage;
  p.Pass = pass;
  p.Passes = passes;
  p.Done = done;
  p.Size = size;
  p.Later = later;
  return p;
}

WipeProgress InRun(std::uint64_t file, std::uint64_t files, std::uint64_t done,
                 std::uint64_t total) {
  WipeProgress p = At(WipeStage::Pass, 1, 1, done % kMiB, kMiB);
  p.File = file;
  p.Files = files;
  p.RunDone = done;
  p.RunTotal = total;
  return p;
}

TEST(ProgressText, MomentsOfAWipe) {
  const std::uint64_t size = 3 * kGiB / 2;  // 1,536 MiB; seven passes are 10,752 MiB
  struct Case {
    const char* name;
    WipeProgress p;
    std::int64_t elapsed;  // since the stage began
    int width;
    std::string text;
  };
  const Case cases[] = {
      {"nothing written yet: no rate, no estimate", At(WipeStage::Pass, 1, 7, 0, size), 0, 80,
       "pass 1/7    0%  0 B of 1.5 GiB  --/s  --:-- left"},
      // 512 MiB/s; 10,240 MiB to go take 20 s.
      {"a third of the first pass", At(WipeStage::Pass, 1, 7, 512 * kMiB, size), kSecond, 80,
       "pass 1/7   33%  512.0 MiB of 1.5 GiB  512.0 MiB/s  0:20 left"},
      // 2,196 MiB in 4 s is 549 MiB/s; 8,556 MiB to go take 15.6 s, shown as 16.
      {"second pass: the rate counts the first, the time left the passes to come",
       At(WipeStage::Pass, 2, 7, 660 * kMiB, size), 4 * kSecond, 80,
       "pass 2/7   42%  660.0 MiB of 1.5 GiB  549.0 MiB/s  0:16 left"},
      // 64 KiB/s; 10,751 MiB to go take 172,016 s.
      {"a slow device: hours", At(WipeStage::Pass, 1, 7, kMiB, size), 16 * kSecond, 80,
       "pass 1/7    0%  1.0 MiB of 1.5 GiB  64.0 KiB/s  47:46:56 left"},
      {"the last chunk of the last pass", At(WipeStage::Pass, 7, 7, size, size), 21 * kSecond,
       80, "pass 7/7  100%  1.5 GiB of 1.5 GiB  512.0 MiB/s  0:00 left"},
      // 4 MiB/s; 12 MiB of this stage and 16 MiB of raw passes take 7 s.
      {"block pre-pass: the raw passes still to come count",
       At(WipeStage::PrePass, 1, 2, 4 * kMiB, 8 * kMiB, 16 * kMiB), kSecond, 80,
       "pre-pass 1/2   50%  4.0 MiB of 8.0 MiB  4.0 MiB/s  0:07 left"},
      {"block pass over the extents", At(WipeStage::BlockPass, 2, 2, 2 * kMiB, 8 * kMiB),
       5 * kSecond, 80, "block pass 2/2   25%  2.0 MiB of 8.0 MiB  2.0 MiB/s  0:03 left"},
      // The text is 60 columns; the cursor must stay on the line, so 60 fit in 61.
      {"one column short of fitting", At(WipeStage::Pass, 1, 7, 512 * kMiB, size), kSecond, 60,
       "pass 1/7   33%  512.0 MiB of 1.5 GiB  512.0 MiB/s  0:20 lef"},
      {"exactly fitting", At(WipeStage::Pass, 1, 7, 512 * kMiB, size), kSecond, 61,
       "pass 1/7   33%  512.0 MiB of 1.5 GiB  512.0 MiB/s  0:20 left"},
      {"a narrow console", At(WipeStage::Pass, 1, 7, 512 * kMiB, size), kSecond, 20,
       "pass 1/7   33%  512"},
      {"one column", At(WipeStage::Pass, 1, 7, 512 * kMiB, size), kSecond, 1, ""},
      // A folder run: 16 MiB of 40 MiB in 4 s is 4 MiB/s; 24 MiB to go take 6 s.
      {"a folder run counts files and the bytes of the whole run", InRun(3, 120, 16 * kMiB, 40 * kMiB),
       4 * kSecond, 80, "file 3/120   40%  16.0 MiB of 40.0 MiB  4.0 MiB/s  0:06 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressText(c.p, c.elapsed, c.width), c.text);
  }
}

// --- The wipe command with a stand-in core and a stand-in console. ---

struct Captured {
  int Status = -1;
  std::string Out;
  std::string Err;
};

void Append(void* ctx, std::string_view bytes) { static_cast<std::string*>(ctx)->append(bytes); }

// The console as the test makes it look, and what the command did with it.
struct FakeConsole {
  int width = 0;  // 0: standard error is a pipe or a file
  std::int64_t clock = 5 * kSecond;
  std::atomic<int> stop{kKeepGoing};
  std::vector<std::string> calls;
};
FakeConsole* g_console = nullptr;

const Interactive kSession{
    [] { return g_console->width; },
    [] { return g_console->clock; },
    []() -> const std::atomic<int>* {
      g_console->calls.push_back("catch interrupts");
      return &g_console->stop;
    },
    [] { g_console->calls.push_back("task over"); },
};

// What the stand-in task does: progress events at given clock readings and
// console widths, then an answer.
struct Moment {
  std::int64_t at;  // nanoseconds after the command started
  int width;
  WipeProgress p;
};
struct FakeTask {
  std::vector<Moment> moments;
  Error err;
  WipeOutcome answer;
  const std::atomic<int>* stopSeen = nullptr;
  bool progressSeen = false;
};
FakeTask* g_task = nullptr;

CoreCalls Core() {
  return CoreCalls{
      nullptr,
      nullptr,
      nullptr,
      [](WipeOptions, WipeOutcome* out, const WipeHooks& hooks) {
        if (g_console != nullptr) g_console->calls.push_back("wipe");
        g_task->stopSeen = hooks.Stop;
        g_task->progressSeen = hooks.Progress != nullptr;
        const std::int64_t start = g_console != nullptr ? g_console->clock : 0;
        for (const Moment& m : g_task->moments) {
          if (g_console != nullptr) {
            g_console->clock = start + m.at;
            g_console->width = m.width;
          }
          if (hooks.Progress != nullptr) hooks.Progress(hooks.Ctx, m.p);
        }
        *out = g_task->answer;
        return g_task->err;
      },
      nullptr,
      nullptr,
  };
}

Captured Wipe(FakeTask& task, FakeConsole* console) {
  g_task = &task;
  g_console = console;
  Captured c;
  Streams io{Output{&Append, &c.Out}, Output{&Append, &c.Err},
             console != nullptr ? &kSession : nullptr};
  c.Status = app::Run({"wipewright.exe", "wipe", "--yes", "f.bin"}, io, Core());
  g_task = nullptr;
  g_console = nullptr;
  return c;
}

WipeOutcome Completed() {
  WipeOutcome o;
  o.Report.Status = "completed";
  o.Report.TaskID = "WW-20261215-133000";
  o.Report.BytesWritten = 128 * kMiB;
  o.Report.Verified = true;
  o.Report.Deleted = true;
  o.ReportPath = "reports\\WW-20261215-133000.json";
  o.ReportSha256 = std::string(64, 'a');
  return o;
}

const std::string kSummary =
    "product: Wipewright By Tallowick\n"
    "status: completed\n"
    "task: WW-20261215-133000\n"
    "bytes_written: 134217728\n"
    "verified: true\n"
    "deleted: true\n"
    "report: reports\\WW-20261215-133000.json\n"
    "report_sha256: " +
    std::string(64, 'a') + "\n";

// Two passes over 64 MiB, and what a console of 80 columns (30 for the last
// event) shows of them.
std::vector<Moment> TwoPasses() {
  const std::uint64_t size = 64 * kMiB;
  return {
      {100 * kMs, 80, At(WipeStage::Pass, 1, 2, 8 * kMiB, size)},   // too soon after the start
      {300 * kMs, 80, At(WipeStage::Pass, 1, 2, 24 * kMiB, size)},  // shown
      {400 * kMs, 80, At(WipeStage::Pass, 1, 2, 40 * kMiB, size)},  // too soon after the last
      {600 * kMs, 80, At(WipeStage::Pass, 2, 2, 8 * kMiB, size)},   // shown
      {900 * kMs, 30, At(WipeStage::Pass, 2, 2, 40 * kMiB, size)},  // shown, clipped
  };
}

TEST(WipeConsole, ProgressOnlyOnAConsoleClearedBeforeTheSummary) {
  // 24 MiB in 0.3 s: 80 MiB/s, 104 MiB to go. 72 MiB in 0.6 s: 120 MiB/s,
  // 56 MiB to go. The narrow update leaves 30 columns of the wider one to blank.
  const std::string first = "pass 1/2   37%  24.0 MiB of 64.0 MiB  80.0 MiB/s  0:02 left";
  const std::string second = "pass 2/2   12%  8.0 MiB of 64.0 MiB  120.0 MiB/s  0:01 left";
  const std::string third = "pass 2/2   62%  40.0 MiB of 6";
  ASSERT_EQ(first.size(), 59u);
  ASSERT_EQ(second.size(), 59u);
  const std::string shown = "\r" + first + "\r" + second + "\r" + third +
                            std::string(30, ' ') + "\r" + std::string(59, ' ') + "\r";

  std::vector<Moment> small = TwoPasses();
  for (Moment& m : small) m.p.Size = 4 * kMiB - 1;

  struct Case {
    const char* name;
    bool console;
    int width;
    std::vector<Moment> moments;
    std::string err;
  };
  const Case cases[] = {
      {"a console", true, 80, TwoPasses(), shown},
      {"standard error is a pipe or a file", true, 0, TwoPasses(), ""},
      {"no console session at all", false, 0, TwoPasses(), ""},
      {"a file under 4 MiB", true, 80, small, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    console.width = c.width;
    FakeTask task;
    task.moments = c.moments;
    // On a pipe the widths of the moments stay 0: the console never appears later.
    if (c.width == 0) {
      for (Moment& m : task.moments) m.width = 0;
    }
    task.answer = Completed();
    Captured r = Wipe(task, c.console ? &console : nullptr);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, kSummary);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(task.progressSeen, c.width > 0);
  }
}

TEST(WipeConsole, ANewStageIsTimedFromWhereTheOneBeforeEnded) {
  // The pre-pass ends at 0.4 s (its last event is too soon to show); the
  // block pass's 16 MiB took the 1.0 s since then: 16 MiB/s, 48 MiB to go.
  // Timed from the start instead, the rate would read 11.4 MiB/s.
  const std::uint64_t size = 32 * kMiB;
  FakeConsole console;
  console.width = 80;
  FakeTask task;
  task.moments = {
      {300 * kMs, 80, At(WipeStage::PrePass, 1, 1, 24 * kMiB, size, 2 * size)},
      {400 * kMs, 80, At(WipeStage::PrePass, 1, 1, size, size, 2 * size)},
      {1400 * kMs, 80, At(WipeStage::BlockPass, 1, 2, 16 * kMiB, size)},
  };
  task.answer = Completed();
  Captured r = Wipe(task, &console);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "\rpre-pass 1/1   75%  24.0 MiB of 32.0 MiB  80.0 MiB/s  0:01 left"
                   "\rblock pass 1/2   50%  16.0 MiB of 32.0 MiB  16.0 MiB/s  0:03 left\r" +
                       std::string(65, ' ') + "\r");
}

TEST(WipeConsole, ProgressIsClearedBeforeTheFailureLines) {
  FakeConsole console;
  console.width = 80;
  FakeTask task;
  task.moments = TwoPasses();
  task.moments.resize(2);
  task.err = Error::Msg("interrupted in pass 1 of 2 after 25165824 bytes");
  task.answer.ReportPath = "reports\\WW-20261215-133000.json";
  Captured r = Wipe(task, &console);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "partial report: reports\\WW-20261215-133000.json\n");
  EXPECT_EQ(r.Err, "\rpass 1/2   37%  24.0 MiB of 64.0 MiB  80.0 MiB/s  0:02 left\r" +
                       std::string(59, ' ') +
                       "\rwipe failed: interrupted in pass 1 of 2 after 25165824 bytes\n");
}

TEST(WipeConsole, InterruptsAreCaughtAroundTheTaskOnly) {
  FakeConsole console;
  FakeTask task;
  task.answer = Completed();
  Captured r = Wipe(task, &console);
  EXPECT_EQ(r.Status, 0);
  // The handler is in place before the task starts; the task gets its flag;
  // a closing console is let go as soon as the task (and its report) is over.
  EXPECT_EQ(console.calls, (std::vector<std::string>{"catch interrupts", "wipe", "task over"}));
  EXPECT_EQ(task.stopSeen, &console.stop);

  // Usage errors never reach the task, so nothing is caught for them.
  FakeConsole quiet;
  g_console = &quiet;
  Captured u;
  Streams io{Output{&Append, &u.Out}, Output{&Append, &u.Err}, &kSession};
  EXPECT_EQ(app::Run({"wipewright.exe", "wipe", "--yes"}, io, Core()), 2);
  g_console = nullptr;
  EXPECT_TRUE(quiet.calls.empty());

  // Without a session (tests, or a caller that wants none) the task cannot be stopped.
  FakeTask plain;
  plain.answer = Completed();
  Wipe(plain, nullptr);
  EXPECT_EQ(plain.stopSeen, nullptr);
}

// --- The control handler's side. ---

TEST(StopSignal, InterruptAsksAndReturnsAtOnce) {
  StopSignal s;
  EXPECT_EQ(s.Flag()->load(), kKeepGoing);
  s.Handle(StopSignal::Event::Interrupt);  // returns without any TaskOver
  EXPECT_EQ(s.Flag()->load(), kStopRequested);
  s.Handle(StopSignal::Event::Interrupt);
  EXPECT_EQ(s.Flag()->load(), kStopRequested);
}

// A lost terminal comes as a signal: the hurried stop, and no waiting in the
// handler, whether or not the task is over.
TEST(StopSignal, HangupHurriesAndReturnsAtOnce) {
  StopSignal s;
  s.Handle(StopSignal::Event::Hangup);
  EXPECT_EQ(s.Flag()->load(), kStopNow);
  s.Handle(StopSignal::Event::Interrupt);  // never softened
  EXPECT_EQ(s.Flag()->load(), kStopNow);
}

TEST(StopSignal, CloseHoldsTheHandlerUntilTheTaskIsOver) {
  StopSignal s;
  std::atomic<bool> returned{false};
  std::thread handler([&] {
    s.Handle(StopSignal::Event::Close);
    returned = true;
  });
  while (s.Flag()->load() != kStopNow) std::this_thread::yield();
  // The process would end the moment the handler returns: it must still be
  // waiting (give a wrong implementation time to show itself).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  // A Ctrl+C arriving now does not soften the stop.
  s.Handle(StopSignal::Event::Interrupt);
  EXPECT_EQ(s.Flag()->load(), kStopNow);
  s.TaskOver();
  handler.join();
  EXPECT_TRUE(returned.load());

  // Once the task is over, a close lets the process go at once.
  s.Handle(StopSignal::Event::Close);
  EXPECT_EQ(s.Flag()->load(), kStopNow);
}

}  // namespace
}  // namespace ww::app
