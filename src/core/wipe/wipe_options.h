// SPDX-License-Identifier: Apache-2.0
// The request of one wipe task, as the wipe command fills it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ww {

// What every pass writes: fresh random bytes, or zeros.
enum class OverwriteMode { Random, Zero };
// "random" or "zero", as the report and the summary write it.
std::string_view ModeText(OverwriteMode mode);
// The mode as typed: "random" or "zero" in any case, white space around it
// left out; empty is random. False for anything else.
bool ParseMode(std::string_view typed, OverwriteMode* out);

struct WipeOptions {
  std::string Target;      // the path as typed
  std::string Mode;        // as typed; the task's checks parse it into Overwrite
  OverwriteMode Overwrite = OverwriteMode::Random;
  std::int64_t Passes = 0;
  bool DeleteAfter = false;
  bool Yes = false;
  bool BlockMode = false;
  std::string Ack;
  bool AllowSystem = false;
  std::string ReportDir;
  std::string Device;      // Linux block mode: the block device that holds the file
  std::string Note;        // free text for the report (a ticket number); never printed
  std::string Verify;      // "sample" or "full" once WipeFile has normalised it
};

inline constexpr const char* kAckPhrase = "JKFJM-TOSG-MDN";

}  // namespace ww
