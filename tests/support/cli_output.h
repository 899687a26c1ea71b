// Reading what the real program printed and saved, for the command-line
// tests of both forms: its lines, the eight summary lines, the report file
// against the printed digest.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ww::testing {

// The lines of `s`; an unterminated last line shows up followed by "<no newline>".
std::vector<std::string> Lines(const std::string& s);

std::string Sha256Hex(const std::string& bytes);

// "WW-" + YYYYMMDD + "-" + hhmmss.
bool IsTaskId(const std::string& s);

// The eight summary lines of a wipe, checked for shape; the values by label.
// A folder run has a ninth, "files: W wiped, S skipped, F failed", before
// the report line; `files` holds its value ("" without it).
struct Summary {
  std::string status, task, bytes, verified, deleted, report, sha, files;
};
Summary ParseSummary(const std::string& out);

// The report file at `path` (absolute, or relative to `dir`), checked against
// the printed digest and returned.
std::string CheckedReport(const TempDir& dir, const std::string& path, const std::string& sha);

// Whether the JSON text has `member` as a top-level member line.
bool Has(const std::string& json, const std::string& member);

// A file planted in a protected folder: inspect refuses it, as text and as
// JSON, and with --allow-system lists it (its listing naming `platform`), and
// the file is left as it was (one byte, "v").
void ExpectInspectRefusedUnlessAllowed(const TempDir& dir, const std::string& platform);

// The entries of the top-level list `key` ("files" of a folder run's report,
// "entries" of its dry run) as "PATH STATUS" lines, with " REASON" when the
// entry has one; JSON escapes of the texts undone.
std::vector<std::string> ListedEntries(const std::string& json, const std::string& key);

// Backslashes doubled, as JSON writes a path.
std::string JsonPath(const std::string& p);

}  // namespace ww::testing
