// The wipe report as JSON, the task identifier and the saving of the report.
#include <cstdio>
#include <string>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/os/os.h"
#include "core/report/report.h"
#include "core/safe/safe.h"

namespace ww {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t Year;
  unsigned Month, Day, Hour, Minute, Second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil CivilFromSeconds(std::int64_t secs) {
  const std::int64_t days = FloorDiv(secs, kSecondsPerDay);
  const std::int64_t sod = secs - days * kSecondsPerDay;
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  Civil c;
  c.Year = yoe + era * 400 + (m <= 2 ? 1 : 0);
  c.Month = static_cast<unsigned>(m);
  c.Day = static_cast<unsigned>(d);
  c.Hour = static_cast<unsigned>(sod / 3600);
  c.Minute = static_cast<unsigned>(sod / 60 % 60);
  c.Second = static_cast<unsigned>(sod % 60);
  return c;
}

// Beyond any real clock: a report name is never searched for this long.
constexpr int kMaxReportNames = 10000;

std::string ReportName(const std::string& id, int n) {
  if (n == 1) return id + ".json";
  return id + "-" + std::to_string(n) + ".json";
}

}  // namespace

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
  json::AddUint(o, "bytes_written", r.BytesWritten);
  json::AddBool(o, "verified", r.Verified);
  json::AddBool(o, "deleted", r.Deleted);
  json::AddText(o, "status", r.Status);
  json::AddTextList(o, "warnings", r.Warnings);
  json::AddTextList(o, "errors", r.Errors);
  return json::Render(json::Value{std::move(o)});
}

std::string NewTaskID() {
  const os::Instant now = os::Sys().Now();
  const std::int64_t local = FloorDiv(now.UnixNanos, kNanosPerSecond) + now.OffsetSeconds;
  const Civil c = CivilFromSeconds(local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "WW-%04lld%02u%02u-%02u%02u%02u",
                static_cast<long long>(c.Year), c.Month, c.Day, c.Hour, c.Minute, c.Second);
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
    target = JoinPath(dir, ReportName(r.TaskID, n));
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
