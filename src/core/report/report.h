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
};

std::string ReportJson(const WipeReport& r);

// One entry of a folder run: what was found at a path and what became of it.
struct FileRecord {
  std::string Path;
  // "file", "folder", "link", "mount point", "named pipe", "socket",
  // "device", "report folder", or "unknown" when it could not be opened.
  std::string Type;
  std::int64_t Size = 0;
  std::uint64_t BytesWritten = 0;
  bool Verified = false;
  bool Deleted = false;
  // "completed", "partial", "failed", "refused", "skipped", "interrupted",
  // "not reached".
  std::string Status;
  std::string Reason;  // why it was skipped or refused
  std::vector<std::string> Warnings;
  std::vector<std::string> Errors;
};
// The record as it stands in the report's "files" list: rendered with the
// indentation of an entry of a top-level list, without a trailing newline.
std::string FileRecordJson(const FileRecord& r);

// The records of a folder run, written to a journal file beside the report
// as the run goes (ID.journal, or ID-2.journal, ... when taken), so memory
// does not grow with the number of files and a run that dies leaves the
// records made so far. The journal holds the entries of the report's "files"
// list exactly as they will stand there, separated by ",\n".
class RunJournal {
 public:
  RunJournal() = default;
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;
  // Creates the report folder (with its parents) and the journal in it.
  Error Open(std::string_view reportDir, const std::string& taskId);
  Error Add(const FileRecord& r);
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }
  std::uint64_t Records() const { return records_; }
  // Closes and removes the journal (a run that ends before anything changed).
  void Discard();

 private:
  friend Error SaveRunReport(const WipeReport&, RunJournal&, std::string*, std::string*);
  std::string dir_;
  std::string path_;
  os::UniqueHandle file_;
  std::uint64_t records_ = 0;
};

// Saves the report of a folder run: the report's members with a "files" list
// made of the journal's records, as the last member. The file is written
// piece by piece and hashed as it goes; the journal is removed once the
// report is saved. On failure the journal stays.
Error SaveRunReport(const WipeReport& r, RunJournal& journal, std::string* path,
                    std::string* sha256);
// The exact name behind a path whose text cannot show it, as lowercase hex:
// on Linux the bytes of a path that is not valid UTF-8; on Windows the
// UTF-16LE code units of a path that holds an unpaired surrogate (carried
// in the text as its three-byte form). Empty for every other path, whose
// text is exact.
std::string ExactNameHex(std::string_view path);
// Text as the JSON and listings show it: on Windows an unpaired surrogate's
// three-byte form becomes U+FFFD; on Linux every byte stays as it is.
std::string ShownText(std::string_view s);
std::vector<std::string> ShownTexts(const std::vector<std::string>& list);
// A file's named streams as JSON: [{"name": ":NAME:$DATA", "size": N}, ...].
json::Array StreamsJson(const std::vector<os::StreamInfo>& streams);
std::string NewTaskID();
// A report file made before a task changes anything, held open until the
// report is written into it.
struct ReportFile {
  std::string Path;
  os::UniqueHandle File;
};
// Makes the report file of the task `running` (its report as it stands):
// the folder reportDir ("reports" when empty) is created with its parents or
// must be a folder; the file takes the first free name of ID.json,
// ID-2.json, ..., never replacing one; and room for the finished report is
// reserved in it by writing it out, so a full disk shows now and not after
// the wipe. Until the report is saved the file holds the running
// report, padded with blanks. A failure leaves no file behind.
Error PrepareReport(std::string_view reportDir, const WipeReport& running, ReportFile* out);
// Writes the report over the prepared file, cut to its length, and gives
// its path and SHA-256 digest. A failure removes the file: a reserved or
// half-written file is no report.
Error SaveReport(ReportFile& file, const WipeReport& r, std::string* path, std::string* sha256);
// Removes a prepared file that will hold no report.
void DiscardReport(ReportFile& file);
// Both in one: prepares and saves at once.
Error SaveReport(std::string_view reportDir, const WipeReport& r, std::string* path,
                 std::string* sha256);

}  // namespace ww
