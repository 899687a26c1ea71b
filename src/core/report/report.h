// The wipe report, the task identifier and saving.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/os/os.h"
#include "core/volume/medium.h"

namespace ww {

// The version of the layout of the report and inspection JSON, the last
// member of both; it grows when a member changes meaning or goes away.
inline constexpr std::int64_t kSchemaVersion = 1;

// The program that wrote a report.
struct ToolInfo {
  std::string Name;
  std::string Version;
  std::string Platform;
  // SHA-256 of the running executable; empty when it could not be read.
  std::string Sha256;
};

// What was done, in words a reader of the report can check: never "Clear" or
// "Purge", which name whole-medium sanitisation.
struct WipeMethod {
  std::string Description;
  std::string Mode;
  std::int64_t Passes = 0;
  // How the overwrite was read back.
  std::string Verification;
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
  bool Deleted = false;
  std::string Status;
  std::vector<std::string> Warnings;
  std::vector<std::string> Errors;
  ww::Medium Medium;
  ToolInfo Tool;
  WipeMethod Method;
  std::string Note;  // the user's --note, as given
};

std::string ReportJson(const WipeReport& r);
// A file's named streams as JSON: [{"name": ":NAME:$DATA", "size": N}, ...].
json::Array StreamsJson(const std::vector<os::StreamInfo>& streams);
// The medium as JSON: known fields only; booleans present when known.
json::Object MediumJson(const ww::Medium& m);
// The running program: name, version, platform, and the SHA-256 of its file
// (read through the seam); a file that cannot be read leaves the digest out.
ToolInfo ThisTool(std::string platform);
// The method of a stream or block wipe in `mode` with `passes`, read back by
// `verification`.
WipeMethod MethodOf(bool blockMode, std::string mode, std::int64_t passes,
                    std::string verification);
std::string NewTaskID();
// Saves the report into reportDir (created with its parents); never replaces an
// existing file: the first free name of ID.json, ID-2.json, ... is used.
Error SaveReport(std::string_view reportDir, const WipeReport& r, std::string* path,
                 std::string* sha256);

}  // namespace ww
