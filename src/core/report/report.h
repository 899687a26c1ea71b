// SPDX-License-Identifier: Apache-2.0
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
  // Bytes compared may have come from the system's cache rather than the
  // device (said by a warning, not in this object).
  bool FromCache = false;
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
  ww::Medium Medium;
  ToolInfo Tool;
  WipeMethod Method;
  std::string Note;  // the user's --note, as given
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

// A report file made before a task changes anything, held open until the
// report is written into it.
struct ReportFile {
  std::string Path;
  os::UniqueHandle File;
};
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
  const std::string& Path() const { return file_.Path; }
  const std::string& Dir() const { return dir_; }
  std::uint64_t Records() const { return records_; }
  // Closes and removes the journal (a run that ends before anything changed).
  void Discard();

 private:
  friend Error SaveRunReport(const WipeReport&, RunJournal&, std::string*, std::string*);
  std::string dir_;
  ReportFile file_;
  std::uint64_t records_ = 0;
};

// Saves the report of a folder run: the report's members with a "files" list
// made of the journal's records, as the last member. The file is written
// piece by piece and hashed as it goes; the journal is removed once the
// report is saved. On failure the journal stays.
Error SaveRunReport(const WipeReport& r, RunJournal& journal, std::string* path,
                    std::string* sha256);
// The running program: name, version, platform, and the SHA-256 of its file
// (read through the seam); a file that cannot be read leaves the digest out.
ToolInfo ThisTool(std::string platform);
// The method of a stream or block wipe in `mode` with `passes`, read back by
// `verification`.
WipeMethod MethodOf(bool blockMode, std::string mode, std::int64_t passes,
                    std::string verification);
std::string NewTaskID();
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
