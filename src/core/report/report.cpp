// SPDX-License-Identifier: Apache-2.0
// The wipe report as JSON, the task identifier and the saving of the report.
#include <cstdio>
#include <string>
#include <vector>
#include <string_view>

#include "core/base/json.h"
#include "core/base/local_time.h"
#include "core/base/product.h"
#include "core/base/sha256.h"
#include "core/base/text.h"
#include "core/os/os.h"
#include "core/report/report.h"
#include "core/safe/names.h"
#include "core/safe/path.h"

namespace ww {
namespace {

// Room beyond a record's intent in the journal for what its outcome adds: the
// counts and flags, and an error or two (each also names the path, which is
// counted apart).
constexpr std::size_t kRecordRoom = 256;

// Beyond any real clock: a report name is never searched for this long.
constexpr int kMaxReportNames = 10000;

// Room beyond the running report for what a finished one adds: the end time,
// the counts, the device and an error message (which names the path again).
constexpr std::size_t kReportRoom = 4096;

}  // namespace

ToolInfo ThisTool(std::string platform) {
  ToolInfo t;
  t.Name = std::string(kProductName);
  t.Version = std::string(kVersion);
  t.Platform = std::move(platform);
  std::string exe;
  if (!os::Sys().ProgramFile(&exe).ok()) return t;
  os::Handle h = 0;
  if (!os::Sys().OpenRead(exe, 0, &h).ok()) return t;
  os::UniqueHandle file(h);
  // In pieces: the whole executable is never held in memory.
  crypto::Sha256 hash;
  std::vector<unsigned char> buf(64 * 1024);
  for (;;) {
    std::uint32_t got = 0;
    if (!os::Sys().Read(h, buf.data(), static_cast<std::uint32_t>(buf.size()), &got).ok()) {
      return t;
    }
    if (got == 0) break;
    hash.Update(buf.data(), got);
  }
  std::uint8_t digest[crypto::kSha256Size];
  hash.Final(digest);
  t.Sha256 = text::Hex(digest, sizeof digest);
  return t;
}

WipeMethod MethodOf(bool blockMode, std::string mode, std::int64_t passes,
                    std::string verification) {
  WipeMethod m;
  // A file-level overwrite through the file system reaches the file's
  // logical blocks; block mode adds the same passes over its extents
  // through the raw device.
  m.Description = blockMode ? "overwrite, file scope (logical, then raw extents)"
                            : "overwrite, file scope (logical)";
  m.Mode = std::move(mode);
  m.Passes = passes;
  m.Verification = std::move(verification);
  return m;
}

WipeMethod FreeSpaceMethodOf(std::string mode, std::int64_t passes, std::string verification) {
  WipeMethod m;
  // Files of its own, written through the file system until it is full: the
  // free space as the file system hands it out, not the device below it.
  m.Description = "overwrite, free space of the file system (logical)";
  m.Mode = std::move(mode);
  m.Passes = passes;
  m.Verification = std::move(verification);
  return m;
}

json::Object FreeSpaceJson(const FreeSpaceRecord& f) {
  json::Object o;
  json::AddText(o, "file_system", f.FileSystem);
  json::AddUint(o, "free_bytes_before", f.FreeBefore);
  json::Object reach;
  json::AddUint(reach, "reserved", f.Reserved);
  json::AddUint(reach, "quota", f.Quota);
  json::AddUint(reach, "left_after_fill", f.LeftAfterFill);
  o.emplace_back("out_of_reach", json::Value{std::move(reach)});
  json::AddUint(o, "fill_files", f.FillFiles);
  json::Array passes;
  for (std::uint64_t b : f.PassBytes) passes.push_back(json::Value{b});
  json::AddList(o, "bytes_per_pass", std::move(passes));
  json::AddUint(o, "small_records", f.SmallRecords);
  json::AddUint(o, "small_record_size", f.SmallRecordSize, /*omitEmpty=*/true);
  json::AddUint(o, "small_records_left", f.SmallRecordsLeft, /*omitEmpty=*/true);
  json::AddUint(o, "leftovers_removed", f.LeftoversRemoved, /*omitEmpty=*/true);
  json::AddUint(o, "free_bytes_after", f.FreeAfter);
  return o;
}

std::string ReportJson(const WipeReport& r) {
  json::Object o;
  json::AddText(o, "task_id", r.TaskID);
  json::AddTime(o, "started_at", r.StartedAt);
  json::AddTime(o, "finished_at", r.FinishedAt);
  AddTargetPaths(o, r.TargetPath, r.AbsPath);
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
  json::AddTextList(o, "warnings", ShownTexts(r.Warnings));
  json::AddTextList(o, "errors", ShownTexts(r.Errors));
  o.emplace_back("medium", json::Value{MediumJson(r.Medium)});
  json::Object tool;
  json::AddText(tool, "name", r.Tool.Name);
  json::AddText(tool, "version", r.Tool.Version);
  json::AddText(tool, "platform", r.Tool.Platform);
  json::AddText(tool, "sha256", r.Tool.Sha256, /*omitEmpty=*/true);
  o.emplace_back("tool", json::Value{std::move(tool)});
  json::Object method;
  json::AddText(method, "description", r.Method.Description);
  json::AddText(method, "mode", r.Method.Mode);
  json::AddInt(method, "passes", r.Method.Passes);
  json::AddText(method, "verification", r.Method.Verification);
  o.emplace_back("method", json::Value{std::move(method)});
  json::AddText(o, "note", r.Note, /*omitEmpty=*/true);
  if (r.HasFreeSpace) o.emplace_back("free_space", json::Value{FreeSpaceJson(r.FreeSpace)});
  json::AddInt(o, "schema_version", kSchemaVersion);
  return json::Render(json::Value{std::move(o)});
}

std::string NewTaskID() {
  const LocalTime t = ToLocalTime(os::Sys().Now());
  char buf[64];
  std::snprintf(buf, sizeof buf, "WW-%04lld%02d%02d-%02d%02d%02d", static_cast<long long>(t.Year),
                t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return buf;
}

namespace {

// The report folder asked for ("reports" when none), created with its parents.
Error MakeReportFolder(std::string_view reportDir, std::string* dir) {
  *dir = reportDir.empty() ? std::string("reports") : std::string(reportDir);
  return os::MakeDirs(*dir);
}

// Creates the first free name of ID.EXT, ID-2.EXT, ... in `dir`: two tasks in
// one second share an identifier, and the later one must not destroy the
// earlier one's files.
Error CreateFree(const std::string& dir, const std::string& id, const std::string& ext,
                 ReportFile* out) {
  for (int n = 1;; ++n) {
    out->Path = SysJoinPath(dir, n == 1 ? id + ext : id + "-" + std::to_string(n) + ext);
    os::Handle h = 0;
    Error e = os::Sys().CreateNew(out->Path, &h);
    if (e.ok()) {
      out->File = os::UniqueHandle(h);
      return {};
    }
    if (e.code() != os::kErrFileExists || n == kMaxReportNames) {
      return os::PathError("open", out->Path, e);
    }
  }
}

std::string Indented(const std::string& rendered, const std::string& prefix) {
  std::string out = prefix;
  out.reserve(rendered.size() + rendered.size() / 16 + prefix.size());
  for (char c : rendered) {
    out += c;
    if (c == '\n') out += prefix;
  }
  return out;
}

}  // namespace

std::string FileRecordJson(const FileRecord& r) {
  json::Object o;
  AddPath(o, "path", r.Path);
  json::AddText(o, "type", r.Type);
  json::AddInt(o, "size", r.Size);
  json::AddUint(o, "bytes_written", r.BytesWritten);
  json::AddBool(o, "verified", r.Verified);
  json::AddBool(o, "deleted", r.Deleted);
  json::AddText(o, "status", r.Status);
  json::AddText(o, "reason", r.Reason, /*omitEmpty=*/true);
  json::AddTextList(o, "warnings", r.Warnings);
  json::AddTextList(o, "errors", r.Errors);
  return Indented(json::Render(json::Value{std::move(o)}), "    ");
}

RunJournal::~RunJournal() { file_.File.reset(); }

Error RunJournal::Open(std::string_view reportDir, const std::string& taskId) {
  if (Error e = MakeReportFolder(reportDir, &dir_); !e.ok()) return e;
  if (Error e = CreateFree(dir_, taskId, ".journal", &file_); !e.ok()) return e;
  if (Error e = os::Sys().Identify(file_.File.get(), &id_); !e.ok()) {
    DiscardReport(file_);
    return os::PathError("open", file_.Path, e);
  }
  return {};
}

Error RunJournal::Append(const std::string& text, std::uint64_t room, JournalSlot* slot) {
  std::string out = text;
  out.append(static_cast<std::size_t>(room - text.size()), ' ');
  out += '\n';
  Error e = os::WriteAll(file_.File.get(), file_.Path, out.data(), out.size(), nullptr);
  if (!e.ok()) {
    // A record cut short must not stand: the journal ends where it did.
    (void)os::Sys().Truncate(file_.File.get(), static_cast<std::int64_t>(end_));
    (void)os::Sys().Seek(file_.File.get(), static_cast<std::int64_t>(end_));
    return e;
  }
  if (slot != nullptr) {
    slot->Offset = end_;
    slot->Room = room;
  }
  end_ += out.size();
  ++records_;
  return {};
}

Error RunJournal::Reserve(const FileRecord& intent, JournalSlot* slot) {
  const std::string text = FileRecordJson(intent);
  // What an outcome adds: its counts and flags, and an error or two, which
  // name the path again.
  std::string quoted;
  json::AppendQuoted(quoted, intent.Path);
  return Append(text, text.size() + kRecordRoom + 2 * quoted.size(), slot);
}

Error RunJournal::Fill(const JournalSlot& slot, const FileRecord& done) {
  const std::string text = FileRecordJson(done);
  std::string out = text;
  if (text.size() > slot.Room) {
    if (Error e = Append(text, text.size(), nullptr); !e.ok()) return e;
    out.clear();
  }
  out.append(static_cast<std::size_t>(slot.Room - out.size()), ' ');
  Error e = os::Sys().Seek(file_.File.get(), static_cast<std::int64_t>(slot.Offset));
  if (!e.ok()) return os::PathError("seek", file_.Path, e);
  e = os::WriteAll(file_.File.get(), file_.Path, out.data(), out.size(), nullptr);
  Error back = os::Sys().Seek(file_.File.get(), static_cast<std::int64_t>(end_));
  if (!e.ok()) return e;
  if (!back.ok()) return os::PathError("seek", file_.Path, back);
  return {};
}

Error RunJournal::Add(const FileRecord& r) {
  const std::string text = FileRecordJson(r);
  return Append(text, text.size(), nullptr);
}

void RunJournal::Discard() { DiscardReport(file_); }

namespace {

// The rendered report cut where the "files" list goes: the last member, or
// the one before the schema version that closes the document.
Error SplitForFiles(const std::string& whole, std::string* head, std::string* tail) {
  const std::size_t close = whole.rfind("\n}");
  if (close == std::string::npos) return Error::Msg("report rendering has no closing brace");
  const std::string closing = "\n  \"schema_version\": ";
  const std::size_t last = whole.rfind(closing);
  if (last != std::string::npos && whole.find("\n  \"", last + 1) == std::string::npos) {
    *head = whole.substr(0, last) + "\n  \"files\": [\n";
    *tail = "\n  ]," + whole.substr(last);
  } else {
    *head = whole.substr(0, close) + ",\n  \"files\": [\n";
    *tail = "\n  ]" + whole.substr(close);
  }
  return {};
}

// The journal's records as the report's "files" list holds them, fed in
// pieces: each record's lines without the blanks that pad its room, the
// records joined by ",\n", and a record cut short (a run that died while
// writing it) left out. A rendered record never ends a line with a blank, and
// its last line is its closing brace alone.
class RecordJoiner {
 public:
  template <typename Put>
  Error Feed(const unsigned char* data, std::size_t n, Put&& put) {
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] != '\n') {
        line_ += static_cast<char>(data[i]);
        continue;
      }
      if (Error e = EndLine(put); !e.ok()) return e;
    }
    return {};
  }
  std::uint64_t Records() const { return records_; }

 private:
  template <typename Put>
  Error EndLine(Put&& put) {
    const std::size_t end = line_.find_last_not_of(' ');
    if (end == std::string::npos) {
      line_.clear();
      return {};
    }
    line_.resize(end + 1);
    if (!record_.empty()) record_ += '\n';
    record_ += line_;
    const bool closed = line_ == "    }";
    line_.clear();
    if (!closed) return {};
    if (records_ > 0) record_.insert(0, ",\n");
    ++records_;
    Error e = put(record_.data(), record_.size());
    record_.clear();
    return e;
  }

  std::string line_;
  std::string record_;
  std::uint64_t records_ = 0;
};

// The journal's records, read back in pieces and handed to `put` one by one.
template <typename Put>
Error CopyJournal(const std::string& path, Put&& put) {
  os::Handle raw = 0;
  if (Error e = os::Sys().OpenRead(path, 0, &raw); !e.ok()) return os::PathError("open", path, e);
  os::UniqueHandle in(raw);
  RecordJoiner joiner;
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    std::uint32_t got = 0;
    Error re = os::Sys().Read(in.get(), buf.data(), static_cast<std::uint32_t>(buf.size()), &got);
    if (!re.ok() && re.code() != os::kErrHandleEof) return os::PathError("read", path, re);
    if (got == 0) return {};
    if (Error e = joiner.Feed(buf.data(), got, put); !e.ok()) return e;
  }
}

}  // namespace

Error SaveRunReport(const WipeReport& r, RunJournal& journal, std::string* path,
                    std::string* sha256) {
  path->clear();
  sha256->clear();
  const std::string whole = ReportJson(r);
  std::string head, tail;
  if (Error e = SplitForFiles(whole, &head, &tail); !e.ok()) return e;
  journal.file_.File.reset();  // every record is written; it is read back from here on
  ReportFile out;
  if (Error e = CreateFree(journal.dir_, r.TaskID, ".json", &out); !e.ok()) return e;
  crypto::Sha256 digest;
  auto put = [&](const void* data, std::size_t n) -> Error {
    digest.Update(data, n);
    return os::WriteAll(out.File.get(), out.Path, data, n, nullptr);
  };
  // The "files" list opens with its first whole record; without one the
  // report has none.
  std::uint64_t records = 0;
  auto record = [&](const void* data, std::size_t n) -> Error {
    if (records++ == 0) {
      if (Error e = put(head.data(), head.size()); !e.ok()) return e;
    }
    return put(data, n);
  };
  Error failed;
  if (journal.records_ > 0) failed = CopyJournal(journal.file_.Path, record);
  if (failed.ok()) failed = records > 0 ? put(tail.data(), tail.size()) : put(whole.data(), whole.size());
  if (!failed.ok()) {
    // A truncated report must not pass for a real one; the journal keeps the records.
    DiscardReport(out);
    return failed;
  }
  out.File.reset();
  (void)os::Sys().Remove(journal.file_.Path);
  journal.file_.Path.clear();
  std::uint8_t d[crypto::kSha256Size];
  digest.Final(d);
  *path = out.Path;
  *sha256 = text::Hex(d, sizeof d);
  return {};
}

Error PrepareReport(std::string_view reportDir, const WipeReport& running, ReportFile* out) {
  out->File = os::UniqueHandle();
  out->Path.clear();
  std::string dir;
  if (Error e = MakeReportFolder(reportDir, &dir); !e.ok()) return e;

  // Two tasks in one second share an identifier; the later report takes the
  // next free name instead of destroying the earlier one.
  ReportFile file;
  if (Error e = CreateFree(dir, running.TaskID, ".json", &file); !e.ok()) return e;

  // The finished report adds its end time, counts and at most one error to
  // what it holds now; the room is written out, since an empty file can be
  // made even on a full file system.
  std::string room = ReportJson(running);
  room.append(kReportRoom + 2 * running.AbsPath.size() + 2 * running.TargetPath.size(), ' ');
  // File systems that allocate late (ext4, xfs) reserve the blocks as the
  // write is accepted, so a full disk answers here.
  if (Error e = os::WriteAll(file.File.get(), file.Path, room.data(), room.size(), nullptr);
      !e.ok()) {
    DiscardReport(file);
    return e;
  }
  *out = std::move(file);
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
