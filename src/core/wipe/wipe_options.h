// The request of one wipe task, as the wipe command fills it.
#pragma once

#include <cstdint>
#include <string>

namespace ww {

struct WipeOptions {
  std::string Target;      // the path as typed
  std::string Mode;        // "random" or "zero" once WipeFile has normalised it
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
