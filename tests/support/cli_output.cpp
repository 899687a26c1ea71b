// SPDX-License-Identifier: Apache-2.0
#include "support/cli_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/base/text.h"
#include "core/os/os.h"
#include "support/run_exe.h"

namespace ww::testing {

// Reads back what a run of the program printed and saved, so that tests can compare it piece by
// piece. ParseSummary splits the printed text with Lines, checks the labels and collects the
// values; CheckedReport then takes the report's path and digest from such a summary and hands back
// the file's bytes. Has, CutMedium and ListedEntries search those bytes by line breaks and
// indentation, without a JSON parser, so they depend on the exact layout. ReportTail, AsDone and
// the two escaping helpers build the expected side of a comparison.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(s.substr(start));
      out.push_back("<no newline>");
      break;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  std::uint8_t d[32];
  EXPECT_TRUE(os::Sys().Sha256(bytes.data(), bytes.size(), d).ok());
  return text::Hex(d, sizeof d);
}

// The length is fixed at 18: three for the prefix, eight digits, a dash at index 11 and six
// digits. The size is tested first, which keeps s[11] in range. Digits are checked only as digits,
// so month 99 passes.
bool IsTaskId(const std::string& s) {
  if (s.size() != 18 || s.rfind("WW-", 0) != 0 || s[11] != '-') return false;
  for (std::size_t i = 3; i < s.size(); ++i) {
    if (i != 11 && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

Summary ParseSummary(const std::string& out) {
  std::vector<std::string> lines = Lines(out);
  Summary s;
  // The optional line sits at index 6, just ahead of the report line. Erasing it brings the list
  // back to eight lines, so that the labels below line up with their indices in both cases.
  if (lines.size() == 9 && lines[6].rfind("files: ", 0) == 0) {
    s.files = lines[6].substr(7);
    lines.erase(lines.begin() + 6);
  }
  const char* labels[] = {"product: ", "status: ", "task: ", "bytes_written: ",
                          "verified: ", "deleted: ", "report: ", "report_sha256: "};
  std::string* values[] = {nullptr, &s.status, &s.task, &s.bytes,
                           &s.verified, &s.deleted, &s.report, &s.sha};
  EXPECT_EQ(lines.size(), 8u) << out;
  // Bounded by both counts, since a failed EXPECT does not stop the function and short output must
  // not be read past its end.
  for (std::size_t i = 0; i < 8 && i < lines.size(); ++i) {
    const std::string label = labels[i];
    EXPECT_EQ(lines[i].rfind(label, 0), 0u) << lines[i];
    // substr throws when it starts past the end, so a line shorter than its label is cut at its
    // own length and yields an empty value.
    if (values[i]) *values[i] = lines[i].substr(std::min(label.size(), lines[i].size()));
  }
  if (!lines.empty()) {
    EXPECT_EQ(lines[0], "product: Wipewright By Tallowick");
  }
  EXPECT_TRUE(IsTaskId(s.task)) << s.task;
  EXPECT_EQ(s.sha.size(), 64u);
  EXPECT_EQ(s.sha.find_first_not_of("0123456789abcdef"), std::string::npos) << s.sha;
  return s;
}

std::string CheckedReport(const TempDir& dir, const std::string& path, const std::string& sha) {
  const std::string prefix = dir.Join("");
  // Exists and Read are given a name relative to the folder, so an absolute path below it loses
  // the prefix; another path is passed on as it is.
  const std::string rel = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
  EXPECT_TRUE(dir.Exists(rel)) << path;
  const std::string bytes = dir.Read(rel);
  EXPECT_EQ(Sha256Hex(bytes), sha);
  EXPECT_FALSE(bytes.empty());
  if (!bytes.empty()) {
    EXPECT_EQ(bytes.front(), '{');
    EXPECT_EQ(bytes.back(), '}');
  }
  return bytes;
}

bool Has(const std::string& json, const std::string& member) {
  // The line break and exactly two spaces pin the match to the top level; a member of a nested
  // object is indented further and does not match.
  return json.find("\n  " + member) != std::string::npos;
}

std::string CutMedium(const std::string& s, std::string* medium) {
  medium->clear();
  std::size_t from = s.find("\n  \"medium\": {\n");
  std::size_t to = std::string::npos;
  if (from != std::string::npos) {
    // Steps past the line break that began the match, so that it stays with the text before the
    // cut and the next member still starts on its own line.
    ++from;
    const std::size_t close = s.find("\n  }", from);
    if (close != std::string::npos) {
      // The four characters are the line break, two spaces and the brace. A comma and line break
      // after them go too, so no empty line is left behind.
      to = close + 4;
      if (s.compare(to, 2, ",\n") == 0) to += 2;
    }
  } else if ((from = s.find("\nMedium: ")) != std::string::npos) {
    ++from;
    to = s.find('\n', from);
    while (to != std::string::npos && s.compare(to + 1, 2, "  ") == 0) to = s.find('\n', to + 1);
    if (to != std::string::npos) ++to;
  }
  EXPECT_NE(to, std::string::npos) << "no medium in:\n" << s;
  if (to == std::string::npos) return s;
  *medium = s.substr(from, to - from);
  return s.substr(0, from) + s.substr(to);
}

std::string ReportTail(const std::string& platform, const std::string& mode, int passes,
                       const std::string& jsonNote) {
  // The digest is taken from the program file itself, read in binary in 64 KiB pieces, so the
  // expected text fits whichever build is tested. If the file cannot be opened the expectation
  // fails and the digest is that of no bytes.
  const std::string exe = WipewrightPath();
  std::string bytes;
  {
    std::FILE* f = std::fopen(exe.c_str(), "rb");
    EXPECT_NE(f, nullptr) << exe;
    if (f != nullptr) {
      char buf[65536];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      std::fclose(f);
    }
  }
  std::string tail = "  \"tool\": {\n    \"name\": \"Wipewright\",\n    \"version\": \"0.1.0\",\n"
                     "    \"platform\": \"" + platform + "\",\n    \"sha256\": \"" +
                     Sha256Hex(bytes) + "\"\n  },\n"
                     "  \"method\": {\n    \"description\": \"overwrite, file scope (logical)\",\n"
                     "    \"mode\": \"" + mode + "\",\n    \"passes\": " + std::to_string(passes) +
                     ",\n    \"verification\": \"sample\"\n  },\n";
  // The note goes in as given, so a caller passes it already escaped for JSON. An empty one leaves
  // the member out.
  if (!jsonNote.empty()) tail += "  \"note\": \"" + jsonNote + "\",\n";
  return tail + "  \"schema_version\": 1\n}";
}

std::string AsDone(std::string planned) {
  const std::pair<const char*, const char*> words[] = {
      {" would wipe", " completed"},
      {" would remove", " completed"},
      {" would stay entries below it stay", " partial not empty: entries below it stayed"},
      {" would stay holds the report of this run", " completed holds the report of this run"},
  };
  // Each pair replaces its first occurrence at most, so "a.txt would wipe" becomes "a.txt
  // completed", and a line with none of the phrases comes back unchanged.
  for (auto [from, to] : words) {
    const std::size_t at = planned.find(from);
    if (at != std::string::npos) planned.replace(at, std::string(from).size(), to);
  }
  return planned;
}

std::string JsonEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string JsonPath(const std::string& p) {
  std::string out;
  for (char c : p) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

namespace {

// The JSON text from `at` (just past its opening quote) to its closing quote, unescaped.
std::string JsonText(const std::string& json, std::size_t at) {
  std::string out;
  for (std::size_t i = at; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) {
      ++i;
      const char c = json[i];
      // After a backslash, n and t become a line break and a tab; another character stands for
      // itself, which covers quotes and backslashes.
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      continue;
    }
    out += json[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> ListedEntries(const std::string& json, const std::string& key) {
  std::vector<std::string> out;
  const std::size_t list = json.find("\n  \"" + key + "\": [");
  if (list == std::string::npos) return out;
  const std::size_t listEnd = json.find("\n  ]", list);
  for (std::size_t at = json.find("\n    {", list); at != std::string::npos && at < listEnd;
       at = json.find("\n    {", at + 1)) {
    const std::size_t end = json.find("\n    }", at);
    auto member = [&](const std::string& name) -> std::string {
      const std::string k = "\n      \"" + name + "\": \"";
      const std::size_t m = json.find(k, at);
      // A match beyond the closing brace belongs to a later entry, so it counts as missing.
      // Without this an entry with no reason would borrow the next one's.
      return m == std::string::npos || m > end ? std::string() : JsonText(json, m + k.size());
    };
    std::string line = member("path") + " " + member("status");
    if (const std::string reason = member("reason"); !reason.empty()) line += " " + reason;
    out.push_back(line);
  }
  return out;
}

}  // namespace ww::testing
