// SPDX-License-Identifier: Apache-2.0
// What a running wipe tells its caller about its progress, and how the caller
// asks it to stop. The task prints nothing itself; the front end decides what
// a user sees.
#pragma once

#include <atomic>
#include <cstdint>

namespace ww {

// Which overwrite is running: the passes of a stream wipe, or in block mode
// the stream pre-pass and then the passes through the raw volume; then, in
// either mode, the passes over each named data stream of the file.
// Verify: the read-back after the overwrite (Done and Size count the bytes it
// reads, Pass and Passes are 1).
// A free-space run: Fill is its first pass (Done against the free space),
// Pass its later ones and Verify its read-back; SmallRecords and Remove
// count files, not bytes (Done of Size files).
enum class WipeStage { Pass, PrePass, BlockPass, StreamPass, Verify, Fill, SmallRecords, Remove };

struct WipeProgress {
  WipeStage Stage = WipeStage::Pass;
  std::int64_t Pass = 0;    // 1-based
  std::int64_t Passes = 0;
  std::uint64_t Done = 0;   // bytes of this pass written so far
  std::uint64_t Size = 0;   // bytes one pass writes
  std::uint64_t Later = 0;  // bytes the stages after this one will write
  // A folder run (RunTotal above 0): the file being written (1-based) of the
  // regular files found, and the bytes written of all the run will write.
  std::uint64_t File = 0;
  std::uint64_t Files = 0;
  std::uint64_t RunDone = 0;
  std::uint64_t RunTotal = 0;
};

// Values of the stop flag. A plain stop lets the overwrite flush what it wrote;
// kStopNow means the process ends within seconds (the console is closing), so
// the report is saved before anything that could take long.
inline constexpr int kKeepGoing = 0;
inline constexpr int kStopRequested = 1;
inline constexpr int kStopNow = 2;

// Application-defined last-error code (bit 29 set, which no system code has)
// of "interrupted before anything was changed": such a task leaves no report.
inline constexpr std::uint32_t kErrInterruptedUnchanged = 0x20000001;

struct WipeHooks {
  // Called on the task's thread after every chunk written; may be null.
  void (*Progress)(void* ctx, const WipeProgress& p) = nullptr;
  void* Ctx = nullptr;
  // Set from another thread (the console's control handler); read at every
  // chunk boundary. Null: the wipe cannot be interrupted.
  const std::atomic<int>* Stop = nullptr;
  // Where the overwrite that receives these hooks stands within the task.
  WipeStage Stage = WipeStage::Pass;
  std::uint64_t Later = 0;
};

}  // namespace ww
