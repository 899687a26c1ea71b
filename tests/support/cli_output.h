// SPDX-License-Identifier: Apache-2.0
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

// The entries of the top-level list `key` ("files" of a folder run's report,
// "entries" of its dry run) as "PATH STATUS" lines, with " REASON" when the
// entry has one; JSON escapes of the texts undone.
std::vector<std::string> ListedEntries(const std::string& json, const std::string& key);

// A dry run's entry line as the wipe's report lists the entry once done:
// "would wipe" is "completed", "would remove" a removed folder, "would stay"
// a folder kept; refusals and skips keep their words.
std::string AsDone(std::string planned);

// Backslashes doubled, as JSON writes a path.
std::string JsonPath(const std::string& p);

// Backslashes and double quotes escaped, as JSON writes a text.
std::string JsonEscaped(const std::string& s);

// Takes the medium out of an inspection's listing (the "Medium:" line and the
// indented lines after it) or out of a JSON text (the "medium" member), and
// returns what is left, to be compared byte for byte; `medium` receives what
// was cut, which must be there. What the medium holds is the machine's, and
// is checked against lsblk (tests/medium/medium_lsblk.sh) and through the seam.
std::string CutMedium(const std::string& s, std::string* medium);

// The members a report ends with after "warnings" and "errors" and the
// medium: the tool (the SHA-256 of the program the tests run), the method,
// the note when one was given, and the layout's version.
std::string ReportTail(const std::string& platform, const std::string& mode, int passes,
                       const std::string& jsonNote);

}  // namespace ww::testing
