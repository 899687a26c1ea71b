// SPDX-License-Identifier: Apache-2.0
#include "app/cli.h"

#include <string>

#include "app/flags.h"
#include "app/progress.h"
#include "core/base/json.h"
#include "core/base/product.h"
#include "core/base/text.h"
#include "core/fileinfo/fileinfo.h"
#include "core/os/os.h"
#include "core/report/report.h"
#include "core/safe/names.h"
#include "core/wipe/free_space.h"

namespace ww::app {
namespace {

// Turns a command line into one core operation and prints the outcome as text or JSON. Run chooses
// the command from the second argument; inspectCmd and wipeCmd then parse options against their
// flag set, turn away usage errors with status 2, and reach the inspect or wipe operation through
// the CoreCalls table. Helpers that may end a command early return an exit status to stop with, or
// -1 to let the caller carry on. Output goes through the Streams passed in, so results and errors
// stay apart and a caller can capture both.
constexpr std::string_view kHelp =
    "Wipewright - safe local file sanitization CLI\n"
    "By Tallowick\n"
    "\n"
    "Commands:\n"
    "  wipewright version\n"
    "  wipewright inspect [--json] [--recursive] <file>\n"
    "  wipewright wipe [options] <file>\n"
    "  wipewright inspect --free-space [--json] <folder>\n"
    "  wipewright wipe --yes --free-space [options] <folder>\n"
    "\n"
    "Wipe options:\n"
    "  --mode random|zero       overwrite pattern, default random\n"
    "  --passes N              overwrite passes, default 1, max 7\n"
    "  --verify sample|full    read back a sample or every byte, default sample\n"
    "  --delete=true|false     delete after overwrite, default true\n"
    "  --yes                   required for all wipe operations\n"
    "  --block                 experimental raw extent overwrite\n"
    "  --ack JKFJM-TOSG-MDN    required with --block\n"
    "  --device /dev/xxx       Linux block mode only, explicit block device\n"
    "  --allow-system          disable system path guardrails\n"
    "  --recursive             the path may be a folder: every file below it\n"
    "  --report-dir reports    report output directory\n"
    "  --note TEXT             note stored in the report, e.g. a ticket number\n"
    "  --free-space            the path is a folder: overwrite the free space of its file system\n"
    "\n"
    "Examples:\n"
    "  wipewright inspect secret.docx\n"
    "  wipewright wipe --yes secret.docx\n"
    "  wipewright wipe --yes --mode zero --passes 1 secret.docx\n"
    "  wipewright inspect --recursive old-project\n"
    "  wipewright wipe --yes --recursive old-project\n"
    "  sudo wipewright wipe --yes --block --ack JKFJM-TOSG-MDN --device /dev/sdb1 "
    "/media/usb/secret.bin\n"
    "\n"
    "Notes:\n"
    "  This tool is for lawful privacy protection and media disposition.\n"
    "  It does not erase logs, timelines, browser traces, USB records, or forensic artifacts.\n";

// Only the option table uses this constant; kHelp carries its own copy of the same wording, so a
// change has to be made in both.
constexpr const char* kFreeSpaceHelp =
    "the path is a folder: overwrite the free space of its file system";

constexpr std::string_view kBlockWarning =
    "BLOCK MODE WARNING: only current file extents are overwritten. It does not cover "
    "backups, old copies, snapshots, journals, cloud sync, or SSD wear-leveling remnants.";

// The three builders Bool, Text and Int start from an empty default and fill only the member that
// matches the kind. The last initializer is the Check pointer, left null so that a value is
// accepted without an extra test.
FlagSpec Bool(std::string name, bool def, std::string help) {
  FlagSpec f{std::move(name), FlagKind::Bool, {}, std::move(help), nullptr};
  f.Default.Bool = def;
  return f;
}

FlagSpec Text(std::string name, std::string def, std::string help) {
  FlagSpec f{std::move(name), FlagKind::Text, {}, std::move(help), nullptr};
  f.Default.Text = std::move(def);
  return f;
}

// A note goes into the report as one JSON text: control characters (which
// would let it pose as more lines of a listing or a log) and bytes that are
// not UTF-8 (which JSON would store as U+FFFD, not as typed) are refused.
bool CheckNote(std::string_view value, std::string* reason) {
  // The position moves by the length of each decoded character, so a multi-byte character is
  // judged once by its code point and not by its bytes. An empty note never enters the loop and
  // passes.
  for (std::size_t i = 0; i < value.size();) {
    char32_t cp = 0;
    bool invalid = false;
    const std::size_t n = text::DecodeUtf8(value, i, &cp, &invalid);
    if (invalid) {
      *reason = "not UTF-8";
      return false;
    }
    // Refuses C0 controls, DEL and the C1 range. In "a\tb" the tab decodes to 0x09 and is refused,
    // while "é" is U+00E9, above 0x9F, and passes although it takes two bytes.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      *reason = "control character";
      return false;
    }
    i += n;
  }
  return true;
}

FlagSpec Int(std::string name, std::int64_t def, std::string help) {
  FlagSpec f{std::move(name), FlagKind::Int, {}, std::move(help), nullptr};
  f.Default.Int = def;
  return f;
}

// Writes the parser's own output and gives the status it ends with, or -1 to go on.
int ParserExit(const ParseOutcome& p, const Streams& io) {
  // Help that was asked for goes to the error stream yet ends with status 0; a parse error uses
  // the same stream but ends with 2. The return after the switch covers a status outside the three
  // enumerators.
  switch (p.Status) {
    case ParseOutcome::Result::Ok:
      return -1;
    case ParseOutcome::Result::Help:
      io.Err(p.Stderr);
      return 0;
    case ParseOutcome::Result::Error:
      io.Err(p.Stderr);
      return 2;
  }
  return 2;
}

// Builds the whole line first so that it reaches the stream in one call. The 2 added to the
// reserved size is for the space and the newline.
void Line(const Output& o, std::string_view label, std::string_view value) {
  std::string s;
  s.reserve(label.size() + value.size() + 2);
  s += label;
  s += ' ';
  s += value;
  s += '\n';
  o(s);
}

void PrintInspect(const Streams& io, const CoreCalls& core, const InspectResult& r) {
  io.Out(core.FormatInspect(r));
}

// The Real functions are plain forwarders with exactly the signatures that the CoreCalls pointers
// take. The wipe forwarders own their options by value and move them on.
Error RealInspectFile(std::string_view path, bool allowSystem, InspectResult* out) {
  return InspectFile(path, allowSystem, out);
}
std::string RealInspectJson(const InspectResult& r) { return InspectJson(r); }
std::string RealFormatInspect(const InspectResult& r) { return FormatInspect(r); }
Error RealWipeFile(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks) {
  return WipeFile(std::move(opts), out, hooks);
}
Error RealWipeTree(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks) {
  return WipeTree(std::move(opts), out, hooks);
}
Error RealWipeFreeSpace(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks) {
  return WipeFreeSpace(std::move(opts), out, hooks);
}
Error RealInspectFreeSpace(std::string_view path, bool allowSystem, FreeSpacePlan* out) {
  return InspectFreeSpace(path, allowSystem, out);
}
Error RealInspectTree(std::string_view path, bool allowSystem,
                      const std::function<void(const FileRecord&)>& each, TreePlan* out) {
  return InspectTree(path, allowSystem, each, out);
}

// One entry of a dry run as a line: the path, then what a wipe would do.
std::string PlanLine(const FileRecord& r) {
  // The size appears only when the status is exactly "would wipe", so this depends on the wording
  // the core uses. A 12-byte file a.txt with no reason gives "a.txt: would wipe, 12 bytes"; for
  // other statuses a non-empty reason follows the status directly.
  std::string s = os::Shown(r.Path) + ": " + r.Status;
  if (r.Status == "would wipe") s += ", " + std::to_string(r.Size) + " bytes";
  if (!r.Reason.empty()) s += ": " + r.Reason;
  return s + "\n";
}

// Renders one entry as an object of its own, then shifts it right by four spaces so that it sits
// inside the "entries" list. An empty reason is left out of the object.
std::string PlanEntryJson(const FileRecord& r) {
  json::Object o;
  AddPath(o, "path", r.Path);
  json::AddText(o, "type", r.Type);
  json::AddInt(o, "size", r.Size);
  json::AddText(o, "status", r.Status);
  json::AddText(o, "reason", r.Reason, /*omitEmpty=*/true);
  json::AddTextList(o, "warnings", r.Warnings);
  std::string out = "    ";
  // The first line got its indent above; here each newline is followed by another, so a member
  // rendered at two spaces ends up at six.
  for (char c : json::Render(json::Value{std::move(o)})) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

// The dry run: as text, one line per entry as it is found, then the counts;
// as JSON, one object whose "entries" list comes last.
int InspectTreeCmd(const std::string& path, bool allowSystem, bool asJson, const Streams& io,
                   const CoreCalls& core) {
  // Both forms are collected in memory and printed after the scan has returned. A scan that fails
  // midway therefore prints its error and none of the entries found so far.
  std::string entries;
  std::string lines;
  bool any = false;
  TreePlan plan;
  Error err = core.InspectTree(path, allowSystem, [&](const FileRecord& r) {
    if (asJson) {
      // The separator goes before each entry but the first, which leaves no trailing comma. The
      // same flag later tells whether there is a list to insert at all.
      entries += (any ? ",\n" : "") + PlanEntryJson(r);
    } else {
      lines += PlanLine(r);
    }
    any = true;
  }, &plan);
  if (!err.ok()) {
    Line(io.Err, "inspect failed:", err.message());
    return 1;
  }
  // The path is not a folder: nothing has been printed yet, so the caller can go on and inspect it
  // as a single file.
  if (!plan.Folder) return -1;
  if (asJson) {
    json::Object o;
    AddPath(o, "target_path", plan.TargetPath);
    AddPath(o, "folder", plan.AbsPath);
    json::AddText(o, "platform", plan.Platform);
    json::AddUint(o, "would_wipe", plan.WouldWipe);
    json::AddUint(o, "skipped", plan.Skipped);
    json::AddUint(o, "refused", plan.Refused);
    json::AddUint(o, "total_bytes", plan.TotalBytes);
    json::AddTextList(o, "warnings", plan.Warnings);
    o.emplace_back("medium", json::Value{MediumJson(plan.Medium)});
    std::string doc = json::Render(json::Value{std::move(o)});
    // The entries come after the plan's members, before its schema version.
    const std::size_t close = doc.rfind("\n}");
    // Splices the list in as text just before the closing brace of the outer object. Entry braces
    // are indented, so they do not match a newline followed directly by a brace, and the leading
    // comma is valid because "medium" always stands before it. With no entries the member is
    // absent, not an empty list.
    if (any) doc.insert(close, ",\n  \"entries\": [\n" + entries + "\n  ]");
    // The closing brace has to be searched for again, since inserting the entries moved it and the
    // earlier position now points at the start of the list.
    doc.insert(doc.rfind("\n}"),
               ",\n  \"schema_version\": " + std::to_string(kSchemaVersion));
    io.Out(doc + "\n");
    return 0;
  }
  std::string s = "Folder: " + os::Shown(plan.AbsPath) + "\n";
  s += "Platform: " + plan.Platform + "\n";
  s += lines;
  s += "Would wipe: " + std::to_string(plan.WouldWipe) + " files, " +
       std::to_string(plan.TotalBytes) + " bytes\n";
  s += "Skipped: " + std::to_string(plan.Skipped) + "\n";
  s += "Refused: " + std::to_string(plan.Refused) + "\n";
  for (const std::string& w : plan.Warnings) s += "Warning: " + w + "\n";
  io.Out(s);
  return 0;
}

// The task's options as the command line gave them.
WipeOptions WipeOptionsFrom(const ParseOutcome& p) {
  WipeOptions opts;
  opts.Target = p.Positionals[0];
  opts.Mode = p.Text("mode");
  opts.Passes = p.Int("passes");
  opts.DeleteAfter = p.Bool("delete");
  opts.Yes = p.Bool("yes");
  opts.BlockMode = p.Bool("block");
  opts.Ack = p.Text("ack");  // untrimmed: the task compares it exactly
  opts.AllowSystem = p.Bool("allow-system");
  opts.ReportDir = p.Text("report-dir");
  opts.Device = p.Text("device");
  opts.Note = p.Text("note");
  opts.Verify = p.Text("verify");  // checked by the task, as the mode is
  return opts;
}

// The summary of a task that ran to its report, and the exit status it earns.
int PrintWipeSummary(const Streams& io, const WipeOutcome& res) {
  const WipeReport& rep = res.Report;
  std::string product = std::string(kProductName) + " " + std::string(kCredit);
  Line(io.Out, "product:", product);
  Line(io.Out, "status:", rep.Status);
  Line(io.Out, "task:", rep.TaskID);
  Line(io.Out, "bytes_written:", std::to_string(rep.BytesWritten));
  Line(io.Out, "verified:", rep.Verified ? "true" : "false");
  Line(io.Out, "deleted:", rep.Deleted ? "true" : "false");
  if (res.Folder) {
    Line(io.Out, "files:", std::to_string(res.FilesWiped) + " wiped, " +
                               std::to_string(res.FilesSkipped) + " skipped, " +
                               std::to_string(res.FilesFailed) + " failed");
  }
  if (rep.HasFreeSpace) {
    const FreeSpaceRecord& f = rep.FreeSpace;
    // Only the first pass counts, so further passes over the space do not inflate the figure. With
    // PassBytes of 1000 and 1000, two fill files and three small records of 100 bytes, the line
    // reads 1300 bytes in 5 files. No passes at all counts as 0.
    const std::uint64_t first = f.PassBytes.empty() ? 0 : f.PassBytes.front();
    Line(io.Out, "free space:",
         std::to_string(first + f.SmallRecords * f.SmallRecordSize) + " bytes overwritten in " +
             std::to_string(f.FillFiles + f.SmallRecords) + " files");
  }
  Line(io.Out, "report:", os::Shown(res.ReportPath));
  Line(io.Out, "report_sha256:", res.ReportSha256);
  // A file that was not overwritten still holds its data: the run failed,
  // though its report says which and why.
  if (res.Folder && res.Status == TaskStatus::Failed) {
    Line(io.Err, "wipe failed:",
         "not every file was wiped (" + std::to_string(res.FilesFailed) +
             " failed); the report says which and why");
    return 1;
  }
  return 0;
}

// --free-space works on a folder's file system as a whole: a folder run, the
// raw device and a kept file mean nothing there. Worded as the parser's own
// errors, with the usage listing after it.
int FreeSpaceConflict(const ParseOutcome& p, const FlagSet& set, const Streams& io) {
  std::string other;
  if (p.Bool("recursive")) {
    other = "-recursive";
  } else if (set.Name == "wipe" && p.Bool("block")) {
    other = "-block";
  } else if (set.Name == "wipe" && !p.Text("device").empty()) {
    other = "-device";
  } else if (set.Name == "wipe" && !p.Bool("delete")) {
    other = "-delete=false";
  }
  if (other.empty()) return -1;
  io.Err("flag -free-space cannot be used with " + other + "\n" + FlagUsage(set));
  return 2;
}

// The dry run of a free-space run, as a listing or JSON.
int InspectFreeSpaceCmd(const std::string& path, bool allowSystem, bool asJson, const Streams& io,
                        const CoreCalls& core) {
  FreeSpacePlan plan;
  if (Error err = core.InspectFreeSpace(path, allowSystem, &plan); !err.ok()) {
    Line(io.Err, "inspect failed:", err.message());
    return 1;
  }
  // The JSON text needs its final newline added, while the listing is printed just as the
  // formatter returns it.
  io.Out(asJson ? FreeSpacePlanJson(plan) + "\n" : FormatFreeSpacePlan(plan));
  return 0;
}

FlagSpec Note() {
  FlagSpec f = Text("note", "", "note stored in the report, e.g. a ticket number");
  // The parser runs this check when a note is given and puts its reason into the "invalid value"
  // message. The empty default is never checked.
  f.Check = &CheckNote;
  return f;
}

}  // namespace

std::string_view HelpText() { return kHelp; }

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. The set's name is more than a label: the usage heading prints it and FreeSpaceConflict
// compares it.
const FlagSet& InspectFlags() {
  static const FlagSet set{"inspect",
                           {
                               Bool("json", false, "print JSON"),
                               Bool("allow-system", false, "allow sensitive/system paths"),
                               Bool("recursive", false,
                                    "the path may be a folder: list what a wipe would do below it"),
                               Bool("free-space", false,
                                    "the path is a folder: what a free-space run of its file "
                                    "system would do"),
                           }};
  return set;
}

// The names here must match the strings that WipeOptionsFrom and wipeCmd look up, since an unknown
// name gives an empty value and no error. Defaults and limits are also written out in kHelp, which
// is not generated from this table. The parser accepts any 64-bit integer for passes; the maximum
// of 7 is only help text at this point.
const FlagSet& WipeFlags() {
  static const FlagSet set{
      "wipe",
      {
          Text("mode", "random", "overwrite mode: random or zero"),
          Int("passes", 1, "overwrite passes, max 7"),
          Text("verify", "sample", "read-back after the overwrite: sample or full"),
          Bool("delete", true, "delete file after overwrite"),
          Bool("yes", false, "required confirmation flag"),
          Bool("block", false,
               "experimental: overwrite current file extents through raw volume/block device"),
          Text("ack", "", std::string("required for --block: ") + kAckPhrase),
          Bool("allow-system", false, "allow sensitive/system paths"),
          Text("report-dir", "reports", "directory for JSON reports"),
          Text("device", "", "Linux block mode only: explicit detected block device, e.g. /dev/sdb1"),
          Note(),
          Bool("recursive", false, "the path may be a folder: wipe every file below it"),
          Bool("free-space", false, kFreeSpaceHelp),
      }};
  return set;
}

const CoreCalls& RealCore() {
  // The initializers are positional and must follow the order of the fields in CoreCalls. The
  // three wipe entries share one type, as do the two formatting entries, so swapping them would
  // still compile and run the wrong operation.
  static const CoreCalls core{&RealInspectFile,   &RealInspectJson,     &RealFormatInspect,
                              &RealWipeFile,      &RealWipeTree,        &RealInspectTree,
                              &RealWipeFreeSpace, &RealInspectFreeSpace};
  return core;
}

// Usage errors are settled before the core is called. Free-space mode is tried first, then the
// folder listing, and a single-file inspection is what remains.
int inspectCmd(const std::vector<std::string>& args, const Streams& io, const CoreCalls& core) {
  ParseOutcome p = ParseFlags(InspectFlags(), args);
  if (int st = ParserExit(p, io); st >= 0) return st;
  if (p.Positionals.size() != 1) {
    io.Err("inspect requires exactly one file path\n");
    return 2;
  }
  if (p.Bool("free-space")) {
    if (int st = FreeSpaceConflict(p, InspectFlags(), io); st >= 0) return st;
    return InspectFreeSpaceCmd(p.Positionals[0], p.Bool("allow-system"), p.Bool("json"), io, core);
  }
  if (p.Bool("recursive")) {
    // A path that is no folder is inspected as one file.
    const int st = InspectTreeCmd(p.Positionals[0], p.Bool("allow-system"), p.Bool("json"), io, core);
    if (st >= 0) return st;
  }
  InspectResult r;
  if (Error err = core.InspectFile(p.Positionals[0], p.Bool("allow-system"), &r); !err.ok()) {
    Line(io.Err, "inspect failed:", err.message());
    return 1;
  }
  if (p.Bool("json")) {
    io.Out(core.InspectJson(r) + "\n");
  } else {
    PrintInspect(io, core, r);
  }
  return 0;
}

// Runs in a strict order: parse, reject conflicts, check the block phrase, and only then install
// the interruption handler and start the task. A usage error thus returns before anything has been
// touched.
int wipeCmd(const std::vector<std::string>& args, const Streams& io, const CoreCalls& core) {
  ParseOutcome p = ParseFlags(WipeFlags(), args);
  if (int st = ParserExit(p, io); st >= 0) return st;
  if (p.Positionals.size() != 1) {
    io.Err("wipe requires exactly one file path\n");
    return 2;
  }
  if (p.Bool("free-space")) {
    if (int st = FreeSpaceConflict(p, WipeFlags(), io); st >= 0) return st;
  }
  if (p.Bool("block")) {
    // The warning comes first, so it is seen even when the phrase is wrong.
    io.Out(std::string(kBlockWarning) + "\n");
    if (text::TrimSpace(p.Text("ack")) != kAckPhrase) {
      io.Err(std::string("block mode requires --ack ") + kAckPhrase + "\n");
      return 2;
    }
  }

  WipeOptions opts = WipeOptionsFrom(p);

  // Ctrl+C from here on stops the task where it can still report; the progress
  // line shows only on a console.
  const Interactive* session = io.Session;
  WipeHooks hooks;
  // The session and each of its callbacks may be null, and then the hook simply stays unset. The
  // end of a logon session is claimed only for a free-space run, and only after the handler has
  // been requested; the Linux session supplies no such callback.
  if (session != nullptr && session->CatchInterrupts != nullptr) {
    hooks.Stop = session->CatchInterrupts();
    if (p.Bool("free-space") && session->TakeSessionEnd != nullptr) session->TakeSessionEnd();
  }
  ProgressLine progress(io.Err, session);
  if (progress.Active()) {
    hooks.Progress = &ProgressLine::OnProgress;
    // The hooks keep a bare pointer to this local object, so it has to outlive the core call
    // below.
    hooks.Ctx = &progress;
  }

  WipeOutcome res;
  // Exactly one branch runs, so the options are moved once and must not be read afterwards. Free
  // space together with --recursive was already refused above, so the order of these tests hides
  // no choice of the user.
  Error err = p.Bool("free-space") ? core.WipeFreeSpace(std::move(opts), &res, hooks)
             : p.Bool("recursive")  ? core.WipeTree(std::move(opts), &res, hooks)
                                    : core.WipeFile(std::move(opts), &res, hooks);
  // The report is saved; a closing console may end the process now.
  if (session != nullptr && session->TaskOver != nullptr) session->TaskOver();
  // The progress line is cleared before anything else is printed, so that the summary or error
  // does not run into it.
  progress.Clear();
  if (!err.ok()) {
    Line(io.Err, "wipe failed:", err.message());
    // A failed task may still have written a report; an empty path means there is none to point
    // to.
    if (!res.ReportPath.empty()) Line(io.Out, "partial report:", os::Shown(res.ReportPath));
    return 1;
  }
  return PrintWipeSummary(io, res);
}

// With no command word the help is printed but the status is 2, whereas help that was asked for
// ends with 0.
int Run(const std::vector<std::string>& args, const Streams& io, const CoreCalls& core) {
  if (args.size() < 2) {
    io.Out(kHelp);
    return 2;
  }
  const std::string& word = args[1];
  // The size check above guarantees that this start position is valid; with only a command word
  // the range is empty and the command itself reports the absent path.
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (word == "-h" || word == "help" || word == "--help") {
    io.Out(kHelp);
    return 0;
  }
  if (word == "version") {
    std::string line;
    line += kProductName;
    line += ' ';
    line += kVersion;
    line += ' ';
    line += kCredit;
    line += '\n';
    io.Out(line);
    return 0;
  }
  if (word == "inspect") return inspectCmd(rest, io, core);
  if (word == "wipe") return wipeCmd(rest, io, core);
  io.Err("unknown command: " + word + "\n");
  io.Out(kHelp);
  return 2;
}

// The entry for the real program: the same dispatch, bound to the real core operations.
int Run(const std::vector<std::string>& args, const Streams& io) {
  return Run(args, io, RealCore());
}

}  // namespace ww::app
