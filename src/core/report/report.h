// The wipe report, the task identifier and saving.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/os/os.h"

namespace ww {

// What the read-back after the overwrite compared: how much it read
// ("sample" or "full"), where the bytes came from ("direct": past the
// system's cache; "cached": through it, after its copy was dropped where the
// system allows), and how many bytes matched what was written.
struct Verification {
  std::string Method;
  std::string Source;
  std::uint64_t BytesCompared = 0;
  std::uint64_t BytesDiffered = 0;
  bool HasDifference = false;
  std::uint64_t FirstDifferingOffset = 0;
};

struct WipeReport {
  std::string TaskID;
  os::Instant StartedAt;
  os::Instant FinishedAt;
  std::string TargetPath;
  std::string AbsPath;
  std::int64_t OriginalSize = 0;
  std::string Platform;
  std::string Mode;
  std::int64_t Passes = 0;
  bool BlockMode = false;
  bool DeleteAfter = false;
  std::string VolumeOrDevice;
  std::uint64_t ClusterSize = 0;
  std::int64_t ExtentCount = 0;
  std::vector<os::StreamInfo> Streams;
  std::uint64_t BytesWritten = 0;
  bool Verified = false;
  // Written only once the read-back began.
  bool HasVerification = false;
  Verification Verify;
  bool Deleted = false;
  std::string Status;
  std::vector<std::string> Warnings;
  std::vector<std::string> Errors;
};

std::string ReportJson(const WipeReport& r);
// A file's named streams as JSON: [{"name": ":NAME:$DATA", "size": N}, ...].
json::Array StreamsJson(const std::vector<os::StreamInfo>& streams);
std::string NewTaskID();
// Saves the report into reportDir (created with its parents); never replaces an
// existing file: the first free name of ID.json, ID-2.json, ... is used.
Error SaveReport(std::string_view reportDir, const WipeReport& r, std::string* path,
                 std::string* sha256);

}  // namespace ww
