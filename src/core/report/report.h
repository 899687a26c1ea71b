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

// A free-space run: what the file system had free, what the fill reached and
// what stayed out of its reach, in bytes.
struct FreeSpaceRecord {
  std::string FileSystem;
  std::uint64_t FreeBefore = 0;     // free bytes when the run began
  std::uint64_t Reserved = 0;       // held back for the system (a root reserve)
  std::uint64_t Quota = 0;          // free, but past the caller's quota
  std::uint64_t LeftAfterFill = 0;  // free once the fill ended, yet never taken
  std::uint64_t FillFiles = 0;
  std::vector<std::uint64_t> PassBytes;  // written to the fill files, per pass
  std::uint64_t SmallRecords = 0;        // small files made to reuse metadata records
  std::uint64_t SmallRecordSize = 0;     // the data each of them held
  std::uint64_t SmallRecordsLeft = 0;    // free records the file system counts, not taken
  std::uint64_t LeftoversRemoved = 0;    // fill folders of earlier runs removed
  std::uint64_t FreeAfter = 0;           // free bytes once everything was removed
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
  // A free-space run (wipe --free-space): written after the note.
  bool HasFreeSpace = false;
  FreeSpaceRecord FreeSpace;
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
// The room one record takes in a run's journal: taken before its entry is
// touched, filled in once the outcome is known. Several may be outstanding
// at once and filled in any order (a batch of files).
struct JournalSlot {
  std::uint64_t Offset = 0;
  std::uint64_t Room = 0;  // the record and the blanks after it
};

// The records of a folder run, written to a journal file beside the report
// as the run goes (ID.journal, or ID-2.journal, ... when taken), so memory
// does not grow with the number of files and a run that dies leaves the
// records made so far. Write-ahead: an entry's record has its room in the
// journal, holding what the run is about to do, before the entry is touched;
// a journal that cannot take it stops the run before that entry. Each record
// stands in its room as in the report's "files" list, followed by the blanks
// left of its room and a line feed; the report is assembled from it without
// the blanks.
class RunJournal {
 public:
  RunJournal() = default;
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;
  // Creates the report folder (with its parents) and the journal in it.
  Error Open(std::string_view reportDir, const std::string& taskId);
  // Takes the room for the record of an entry about to be changed, with room
  // to spare for what the outcome adds, and writes `intent` into it. On
  // failure the journal is as it was, and the entry must be left alone.
  Error Reserve(const FileRecord& intent, JournalSlot* slot);
  // Writes the finished record into its room. One that does not fit goes to
  // the end of the journal, and its room is blanked.
  Error Fill(const JournalSlot& slot, const FileRecord& done);
  // The record of an entry left as it was: its room taken and filled at once.
  Error Add(const FileRecord& r);
  const std::string& Path() const { return file_.Path; }
  const std::string& Dir() const { return dir_; }
  // The journal file itself, so that a run over its own report folder can
  // leave it out.
  const os::FileIdentity& Identity() const { return id_; }
  std::uint64_t Records() const { return records_; }
  // Closes and removes the journal (a run that ends before anything changed).
  void Discard();

 private:
  friend Error SaveRunReport(const WipeReport&, RunJournal&, std::string*, std::string*);
  // `text` and blanks up to `room`, then a line feed, at the end; undone on
  // failure.
  Error Append(const std::string& text, std::uint64_t room, JournalSlot* slot);
  std::string dir_;
  ReportFile file_;
  os::FileIdentity id_;
  std::uint64_t end_ = 0;
  std::uint64_t records_ = 0;
};

// Saves the report of a folder run: the report's members with a "files" list
// made of the journal's records, as the last member (a record cut short by
// a failed write is left out). The file is written piece by piece and hashed
// as it goes; the journal is removed once the report is saved. On failure
// the journal stays.
Error SaveRunReport(const WipeReport& r, RunJournal& journal, std::string* path,
                    std::string* sha256);
// The running program: name, version, platform, and the SHA-256 of its file
// (read through the seam); a file that cannot be read leaves the digest out.
ToolInfo ThisTool(std::string platform);
// The method of a stream or block wipe in `mode` with `passes`, read back by
// `verification`.
WipeMethod MethodOf(bool blockMode, std::string mode, std::int64_t passes,
                    std::string verification);
// The method of a free-space run in `mode` with `passes`, read back by
// `verification`.
WipeMethod FreeSpaceMethodOf(std::string mode, std::int64_t passes, std::string verification);
// The "free_space" member of a report.
json::Object FreeSpaceJson(const FreeSpaceRecord& f);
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
