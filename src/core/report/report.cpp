// The wipe report as JSON, the task identifier and the saving of the report.
#include <cstdio>
#include <string>
#include <string_view>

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

// Room beyond the running report for what a finished one adds: the end time,
// the counts, the device and an error message (which names the path again).
constexpr std::size_t kReportRoom = 4096;

std::string ReportName(const std::string& id, int n) {
  if (n == 1) return id + ".json";
  return id + "-" + std::to_string(n) + ".json";
}

}  // namespace

std::string ExactNameHex(std::string_view path) {
  bool exact = true;
  std::u16string units;
  for (std::size_t i = 0; i < path.size();) {
    const auto b = [&](std::size_t k) {
      return i + k < path.size() ? static_cast<unsigned char>(path[i + k]) : 0u;
    };
    // An unpaired surrogate of a Windows name, in the three bytes UTF-8
    // would give it.
    if (b(0) == 0xED && b(1) >= 0xA0 && b(1) <= 0xBF && b(2) >= 0x80 && b(2) <= 0xBF) {
      units.push_back(static_cast<char16_t>(0xD000 | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)));
      exact = false;
      i += 3;
      continue;
    }
    char32_t cp;
    bool invalid;
    i += text::DecodeUtf8(path, i, &cp, &invalid);
    exact = exact && !invalid;
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  if (exact) return {};
  if (LinuxForm()) return text::Hex(path.data(), path.size());
  std::string le;
  for (char16_t u : units) {
    le.push_back(static_cast<char>(u & 0xFF));
    le.push_back(static_cast<char>(u >> 8));
  }
  return text::Hex(le.data(), le.size());
}

std::string ShownText(std::string_view s) {
  return LinuxForm() ? std::string(s) : text::ReplaceSurrogateForms(s);
}

std::vector<std::string> ShownTexts(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& s : list) out.push_back(ShownText(s));
  return out;
}

json::Array StreamsJson(const std::vector<os::StreamInfo>& streams) {
  json::Array out;
  out.reserve(streams.size());
  for (const os::StreamInfo& s : streams) {
    json::Object o;
    json::AddText(o, "name", ShownText(s.Name));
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
  json::AddText(o, "target_path", ShownText(r.TargetPath));
  json::AddText(o, "target_path_hex", ExactNameHex(r.TargetPath), /*omitEmpty=*/true);
  json::AddText(o, "abs_path", ShownText(r.AbsPath));
  json::AddText(o, "abs_path_hex", ExactNameHex(r.AbsPath), /*omitEmpty=*/true);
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
  json::AddBool(o, "deleted", r.Deleted);
  json::AddText(o, "status", r.Status);
  json::AddTextList(o, "warnings", ShownTexts(r.Warnings));
  json::AddTextList(o, "errors", ShownTexts(r.Errors));
  return json::Render(json::Value{std::move(o)});
}

std::string NewTaskID() {
  const LocalTime t = ToLocalTime(os::Sys().Now());
  char buf[64];
  std::snprintf(buf, sizeof buf, "WW-%04lld%02d%02d-%02d%02d%02d", static_cast<long long>(t.Year),
                t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return buf;
}

Error PrepareReport(std::string_view reportDir, const WipeReport& running, ReportFile* out) {
  out->File = os::UniqueHandle();
  out->Path.clear();
  const std::string dir = reportDir.empty() ? std::string("reports") : std::string(reportDir);
  if (Error e = os::MakeDirs(dir); !e.ok()) return e;

  // Two tasks in one second share an identifier; the later report takes the
  // next free name instead of destroying the earlier one.
  std::string target;
  os::UniqueHandle file;
  for (int n = 1;; ++n) {
    target = SysJoinPath(dir, ReportName(running.TaskID, n));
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

  // The finished report adds its end time, counts and at most one error to
  // what it holds now; the room is written out, since an empty file can be
  // made even on a full file system.
  std::string room = ReportJson(running);
  room.append(kReportRoom + 2 * running.AbsPath.size() + 2 * running.TargetPath.size(), ' ');
  // File systems that allocate late (ext4, xfs) reserve the blocks as the
  // write is accepted, so a full disk answers here.
  Error e = os::WriteAll(file.get(), target, room.data(), room.size(), nullptr);
  if (!e.ok()) {
    file.reset();
    (void)os::Sys().Remove(target);
    return e;
  }
  out->Path = std::move(target);
  out->File = std::move(file);
  return {};
}

Error SaveReport(ReportFile& file, const WipeReport& r, std::string* path, std::string* sha256) {
  path->clear();
  sha256->clear();
  const std::string body = ReportJson(r);
  // The digest covers exactly the bytes the file is left with.
  std::uint8_t digest[32];
  Error e = os::Sys().Sha256(body.data(), body.size(), digest);
  if (e.ok()) {
    e = os::Sys().Seek(file.File.get(), 0);
    if (!e.ok()) e = os::PathError("seek", file.Path, e);
  }
  if (e.ok()) e = os::WriteAll(file.File.get(), file.Path, body.data(), body.size(), nullptr);
  if (e.ok()) {
    e = os::Sys().Truncate(file.File.get(), static_cast<std::int64_t>(body.size()));
    if (!e.ok()) e = os::PathError("truncate", file.Path, e);
  }
  if (!e.ok()) {
    // A report cut short, or the blank room alone, must not pass for one.
    DiscardReport(file);
    return e;
  }
  file.File.reset();
  *path = file.Path;
  *sha256 = text::Hex(digest, sizeof digest);
  return {};
}

void DiscardReport(ReportFile& file) {
  if (!file.File.valid()) return;
  file.File.reset();
  (void)os::Sys().Remove(file.Path);
}

Error SaveReport(std::string_view reportDir, const WipeReport& r, std::string* path,
                 std::string* sha256) {
  path->clear();
  sha256->clear();
  ReportFile file;
  if (Error e = PrepareReport(reportDir, r, &file); !e.ok()) return e;
  return SaveReport(file, r, path, sha256);
}

}  // namespace ww
