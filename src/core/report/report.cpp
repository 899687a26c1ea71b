// The wipe report as JSON, the task identifier and the saving of the report.
#include <cstdio>
#include <string>

#include "core/base/json.h"
#include "core/base/local_time.h"
#include "core/base/text.h"
#include "core/os/os.h"
#include "core/report/report.h"
#include "core/safe/safe.h"

namespace ww {
namespace {

// Beyond any real clock: a report name is never searched for this long.
constexpr int kMaxReportNames = 10000;

std::string ReportName(const std::string& id, int n) {
  if (n == 1) return id + ".json";
  return id + "-" + std::to_string(n) + ".json";
}

}  // namespace

json::Array StreamsJson(const std::vector<os::StreamInfo>& streams) {
  json::Array out;
  out.reserve(streams.size());
  for (const os::StreamInfo& s : streams) {
    json::Object o;
    json::AddText(o, "name", s.Name);
    json::AddInt(o, "size", s.Size);
    out.push_back(json::Value{std::move(o)});
  }
  return out;
}

std::string ReportJson(const WipeReport& r) {
  json::Object o;
  json::AddText(o, "task_id", r.TaskID);
  json::AddTime(o, "started_at", r.StartedAt);
  json::AddTime(o, "finished_at", r.FinishedAt);
  json::AddText(o, "target_path", r.TargetPath);
  json::AddText(o, "abs_path", r.AbsPath);
  json::AddInt(o, "original_size", r.OriginalSize);
  json::AddText(o, "platform", r.Platform);
  json::AddText(o, "mode", r.Mode);
  json::AddInt(o, "passes", r.Passes);
  json::AddBool(o, "block_mode", r.BlockMode);
  json::AddBool(o, "delete_after", r.DeleteAfter);
  json::AddText(o, "volume_or_device", r.VolumeOrDevice, /*omitEmpty=*/true);
  json::AddUint(o, "cluster_size", r.ClusterSize, /*omitEmpty=*/true);
  json::AddInt(o, "extent_count", r.ExtentCount);
  json::AddList(o, "streams", StreamsJson(r.Streams));
  json::AddUint(o, "bytes_written", r.BytesWritten);
  json::AddBool(o, "verified", r.Verified);
  if (r.HasVerification) {
    json::Object v;
    json::AddText(v, "method", r.Verify.Method);
    json::AddText(v, "source", r.Verify.Source);
    json::AddUint(v, "bytes_compared", r.Verify.BytesCompared);
    json::AddUint(v, "bytes_differed", r.Verify.BytesDiffered);
    if (r.Verify.HasDifference) {
      json::AddUint(v, "first_differing_offset", r.Verify.FirstDifferingOffset);
    }
    o.emplace_back("verification", json::Value{std::move(v)});
  }
  json::AddBool(o, "deleted", r.Deleted);
  json::AddText(o, "status", r.Status);
  json::AddTextList(o, "warnings", r.Warnings);
  json::AddTextList(o, "errors", r.Errors);
  return json::Render(json::Value{std::move(o)});
}

std::string NewTaskID() {
  const LocalTime t = ToLocalTime(os::Sys().Now());
  char buf[64];
  std::snprintf(buf, sizeof buf, "WW-%04lld%02d%02d-%02d%02d%02d", static_cast<long long>(t.Year),
                t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return buf;
}

Error SaveReport(std::string_view reportDir, const WipeReport& r, std::string* path,
                 std::string* sha256) {
  path->clear();
  sha256->clear();
  const std::string dir = reportDir.empty() ? std::string("reports") : std::string(reportDir);
  if (Error e = os::MakeDirs(dir); !e.ok()) return e;

  const std::string body = ReportJson(r);
  // The digest is taken before the file exists, so a failure here leaves
  // nothing behind; the bytes it covers are exactly the bytes written below.
  std::uint8_t digest[32];
  if (Error e = os::Sys().Sha256(body.data(), body.size(), digest); !e.ok()) return e;

  // Two tasks in one second share an identifier; the later report takes the
  // next free name instead of destroying the earlier one.
  std::string target;
  os::UniqueHandle file;
  for (int n = 1;; ++n) {
    target = SysJoinPath(dir, ReportName(r.TaskID, n));
    os::Handle h = 0;
    Error e = os::Sys().CreateNew(target, &h);
    if (e.ok()) {
      file = os::UniqueHandle(h);
      break;
    }
    if (e.code() != os::kErrFileExists || n == kMaxReportNames) {
      return os::PathError("open", target, e);
    }
  }

  if (Error e = os::WriteAll(file.get(), target, body.data(), body.size(), nullptr); !e.ok()) {
    // A truncated report must not pass for a real one.
    file.reset();
    (void)os::Sys().Remove(target);
    return e;
  }
  file.reset();

  *path = target;
  *sha256 = text::Hex(digest, sizeof digest);
  return {};
}

}  // namespace ww
