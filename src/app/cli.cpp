#include "app/cli.h"

#include <string>

#include "app/flags.h"
#include "app/progress.h"
#include "core/base/text.h"
#include "core/fileinfo/fileinfo.h"
#include "core/report/report.h"

namespace ww::app {
namespace {

constexpr std::string_view kHelp =
    "Wipewright - safe local file sanitization CLI\n"
    "By Tallowick\n"
    "\n"
    "Commands:\n"
    "  wipewright version\n"
    "  wipewright inspect [--json] <file>\n"
    "  wipewright wipe [options] <file>\n"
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
    "  --report-dir reports    report output directory\n"
    "\n"
    "Examples:\n"
    "  wipewright inspect secret.docx\n"
    "  wipewright wipe --yes secret.docx\n"
    "  wipewright wipe --yes --mode zero --passes 1 secret.docx\n"
    "  sudo wipewright wipe --yes --block --ack JKFJM-TOSG-MDN --device /dev/sdb1 "
    "/media/usb/secret.bin\n"
    "\n"
    "Notes:\n"
    "  This tool is for lawful privacy protection and media disposition.\n"
    "  It does not erase logs, timelines, browser traces, USB records, or forensic artifacts.\n";

constexpr std::string_view kBlockWarning =
    "BLOCK MODE WARNING: only current file extents are overwritten. It does not cover "
    "backups, old copies, snapshots, journals, cloud sync, or SSD wear-leveling remnants.";

FlagSpec Bool(std::string name, bool def, std::string help) {
  FlagSpec f{std::move(name), FlagKind::Bool, {}, std::move(help)};
  f.Default.Bool = def;
  return f;
}

FlagSpec Text(std::string name, std::string def, std::string help) {
  FlagSpec f{std::move(name), FlagKind::Text, {}, std::move(help)};
  f.Default.Text = std::move(def);
  return f;
}

FlagSpec Int(std::string name, std::int64_t def, std::string help) {
  FlagSpec f{std::move(name), FlagKind::Int, {}, std::move(help)};
  f.Default.Int = def;
  return f;
}

// Writes the parser's own output and gives the status it ends with, or -1 to go on.
int ParserExit(const ParseOutcome& p, const Streams& io) {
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

Error RealInspectFile(std::string_view path, bool allowSystem, InspectResult* out) {
  return InspectFile(path, allowSystem, out);
}
std::string RealInspectJson(const InspectResult& r) { return InspectJson(r); }
std::string RealFormatInspect(const InspectResult& r) { return FormatInspect(r); }
Error RealWipeFile(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks) {
  return WipeFile(std::move(opts), out, hooks);
}

}  // namespace

std::string_view HelpText() { return kHelp; }

const FlagSet& InspectFlags() {
  static const FlagSet set{"inspect",
                           {
                               Bool("json", false, "print JSON"),
                               Bool("allow-system", false, "allow sensitive/system paths"),
                           }};
  return set;
}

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
      }};
  return set;
}

const CoreCalls& RealCore() {
  static const CoreCalls core{&RealInspectFile, &RealInspectJson, &RealFormatInspect,
                              &RealWipeFile};
  return core;
}

int inspectCmd(const std::vector<std::string>& args, const Streams& io, const CoreCalls& core) {
  ParseOutcome p = ParseFlags(InspectFlags(), args);
  if (int st = ParserExit(p, io); st >= 0) return st;
  if (p.Positionals.size() != 1) {
    io.Err("inspect requires exactly one file path\n");
    return 2;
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

int wipeCmd(const std::vector<std::string>& args, const Streams& io, const CoreCalls& core) {
  ParseOutcome p = ParseFlags(WipeFlags(), args);
  if (int st = ParserExit(p, io); st >= 0) return st;
  if (p.Positionals.size() != 1) {
    io.Err("wipe requires exactly one file path\n");
    return 2;
  }
  if (p.Bool("block")) {
    // The warning comes first, so it is seen even when the phrase is wrong.
    io.Out(std::string(kBlockWarning) + "\n");
    if (text::TrimSpace(p.Text("ack")) != kAckPhrase) {
      io.Err(std::string("block mode requires --ack ") + kAckPhrase + "\n");
      return 2;
    }
  }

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
  opts.Verify = p.Text("verify");  // checked by the task, as the mode is

  // Ctrl+C from here on stops the task where it can still report; the progress
  // line shows only on a console.
  const Interactive* session = io.Session;
  WipeHooks hooks;
  if (session != nullptr && session->CatchInterrupts != nullptr) {
    hooks.Stop = session->CatchInterrupts();
  }
  ProgressLine progress(io.Err, session);
  if (progress.Active()) {
    hooks.Progress = &ProgressLine::OnProgress;
    hooks.Ctx = &progress;
  }

  WipeOutcome res;
  Error err = core.WipeFile(std::move(opts), &res, hooks);
  // The report is saved; a closing console may end the process now.
  if (session != nullptr && session->TaskOver != nullptr) session->TaskOver();
  progress.Clear();
  if (!err.ok()) {
    Line(io.Err, "wipe failed:", err.message());
    if (!res.ReportPath.empty()) Line(io.Out, "partial report:", res.ReportPath);
    return 1;
  }
  const WipeReport& rep = res.Report;
  std::string product = std::string(kProductName) + " " + std::string(kCredit);
  Line(io.Out, "product:", product);
  Line(io.Out, "status:", rep.Status);
  Line(io.Out, "task:", rep.TaskID);
  Line(io.Out, "bytes_written:", std::to_string(rep.BytesWritten));
  Line(io.Out, "verified:", rep.Verified ? "true" : "false");
  Line(io.Out, "deleted:", rep.Deleted ? "true" : "false");
  Line(io.Out, "report:", res.ReportPath);
  Line(io.Out, "report_sha256:", res.ReportSha256);
  return 0;
}

int Run(const std::vector<std::string>& args, const Streams& io, const CoreCalls& core) {
  if (args.size() < 2) {
    io.Out(kHelp);
    return 2;
  }
  const std::string& word = args[1];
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

int Run(const std::vector<std::string>& args, const Streams& io) {
  return Run(args, io, RealCore());
}

}  // namespace ww::app
