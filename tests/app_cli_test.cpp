// SPDX-License-Identifier: Apache-2.0
// The front end through Run with captured streams and a stand-in core, so the
// exact bytes, the exit status and what reaches the core are all visible.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "support/fake_os.h"
#include "support/expected_output.h"

namespace ww::app {
namespace {

using ww::testing::kBlockWarning;
using ww::testing::kInspectUsage;
using ww::testing::kWipeUsage;

using Args = std::vector<std::string>;

// What one run of the front end left behind. Status starts at -1, a value no test here expects, so
// a result that was never filled in cannot pass for a real exit status. The two streams are kept
// apart, which shows where a text went but not the order of writes between them.
struct Captured {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Matches the shape of an Output callback: ctx must point to a live std::string. Appending joins
// output that arrives in several writes, and the view's length, not a terminating zero, decides
// how much is taken.
void Append(void* ctx, std::string_view bytes) { static_cast<std::string*>(ctx)->append(bytes); }

// What the stand-in core saw and will answer; reset per test.
struct FakeCore {
  // Counts calls of the single-file inspect callback. The folder dry run goes through a different
  // callback that counts nothing.
  int InspectCalls = 0;
  std::string InspectPath;
  bool InspectAllow = false;
  Error InspectErr;
  int WipeCalls = 0;
  // Empty until the wipe callback runs, so a test can tell "never called" from "called with
  // default options".
  std::optional<WipeOptions> WipeSeen;
  Error WipeErr;
  // Handed out even when WipeErr is set, which is how a test gives a failed wipe a saved report.
  WipeOutcome WipeAnswer;
  // The dry run's entries and folder, when a test sets them.
  std::vector<FileRecord> Plan;
  // Read only when Plan has entries; the built-in tree brings its own folder.
  std::string PlanFolder;
};
// The callbacks in Fake capture nothing, so whatever they record or answer has to live at
// namespace scope.
FakeCore g_core;

// Builds the table of core calls by position: a callback added, dropped or moved here must follow
// the order of the members of CoreCalls. The result holds no state of its own, so a fresh table
// for each run still shares g_core.
CoreCalls Fake() {
  return CoreCalls{
      [](std::string_view path, bool allow, InspectResult* out) {
        ++g_core.InspectCalls;
        g_core.InspectPath = std::string(path);
        g_core.InspectAllow = allow;
        // The prefix makes the resolved path differ from the typed one, so the output shows which
        // of the two was printed. It is set even if an error follows, which lets the failure test
        // prove that a half-filled result is not shown.
        out->AbsPath = "C:\\x\\" + std::string(path);
        return g_core.InspectErr;
      },
      [](const InspectResult& r) { return "{\n  \"abs_path\": \"" + r.AbsPath + "\"\n}"; },
      [](const InspectResult& r) { return "listing of " + r.AbsPath + "\n"; },
      [](WipeOptions opts, WipeOutcome* out, const WipeHooks&) {
        ++g_core.WipeCalls;
        // Recorded before the answer goes out and whether or not an error follows, so a test can
        // read the request of a failing wipe as well.
        g_core.WipeSeen = opts;
        *out = g_core.WipeAnswer;
        return g_core.WipeErr;
      },
      nullptr,
      // A folder of one file and a link under it.
      [](std::string_view path, bool, const std::function<void(const FileRecord&)>& each,
         TreePlan* out) {
        // Entries set by a test replace the built-in tree. This branch leaves the counts and the
        // byte total alone, so tests that use it can check entries but not sums.
        if (!g_core.Plan.empty()) {
          for (const FileRecord& r : g_core.Plan) each(r);
          out->TargetPath = std::string(path);
          out->AbsPath = g_core.PlanFolder;
          out->Platform = "linux";
          out->Folder = true;
          return Error{};
        }
        FileRecord f;
        f.Path = "C:\\x\\tree\\a";
        f.Type = "file";
        f.Size = 5;
        f.Status = "would wipe";
        each(f);
        // Size is left at its default, which the JSON test expects as 0. Reason is set here and
        // not on the file above, so the two entries show the member both present and left out.
        FileRecord l;
        l.Path = "C:\\x\\tree\\l";
        l.Type = "link";
        l.Status = "skipped";
        l.Reason = "not followed";
        each(l);
        out->TargetPath = std::string(path);
        out->AbsPath = "C:\\x\\tree";
        out->Platform = "windows";
        out->Folder = true;
        // These totals are written by hand and must agree with the two entries above: one file of
        // 5 bytes to wipe, one link skipped.
        out->WouldWipe = 1;
        out->Skipped = 1;
        out->TotalBytes = 5;
        out->Warnings = {"w"};
        out->Medium.Device = "\\\\.\\C:";
        out->Medium.FileSystem = "NTFS";
        return Error{};
      },
  };
}

class Cli : public ::testing::Test {
 protected:
  // Replaces the whole state, so nothing leaks from one test to the next. Within a test it
  // persists: counters add up over several calls, and an error stays set until the test changes
  // it.
  void SetUp() override { g_core = FakeCore{}; }

  // Runs one command line and returns what it produced. The words are taken by value because the
  // program name is put in front of them, as in a real argument list; callers pass only what
  // follows it.
  static Captured Call(Args words) {
    Captured c;
    words.insert(words.begin(), "C:\\bin\\wipewright.exe");
    // The outputs point at the strings inside c, so c must outlive the run. No console session is
    // given.
    Streams io{Output{&Append, &c.Out}, Output{&Append, &c.Err}};
    c.Status = ww::app::Run(words, io, Fake());
    return c;
  }
};

// Written out again here on purpose: the bytes are fixed, so an edit of the
// program's copy must show up as a failure.
constexpr std::string_view kExpectedHelp =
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
    "  It does not erase logs, timelines, browser traces, USB records, or forensic "
    "artifacts.\n";

TEST_F(Cli, HelpTextIsExact) {
  // Pins the length of the expected literal itself, so an edit made alike to both copies still
  // fails here if it changes the size.
  EXPECT_EQ(kExpectedHelp.size(), 1639u);
  EXPECT_EQ(HelpText(), kExpectedHelp);
}

// The first word alone decides, and it must match exactly, case included. Help that was asked for
// gives status 0, and words after it are ignored, even an unknown option. No word at all gives the
// same text with status 2 and a silent standard error, while an unknown word is also named there,
// byte for byte.
TEST_F(Cli, DispatchOfTheCommandWord) {
  const std::string help(kExpectedHelp);
  const struct {
    Args In;
    int Status;
    std::string Out;
    std::string Err;
  } cases[] = {
      {{}, 2, help, ""},
      {{"-h"}, 0, help, ""},
      {{"help"}, 0, help, ""},
      {{"--help", "wipe", "--nope"}, 0, help, ""},
      {{"version"}, 0, "Wipewright 0.1.0 By Tallowick\n", ""},
      {{"version", "extra", "--yes"}, 0, "Wipewright 0.1.0 By Tallowick\n", ""},
      {{"-help"}, 2, help, "unknown command: -help\n"},
      {{"HELP"}, 2, help, "unknown command: HELP\n"},
      {{"Help"}, 2, help, "unknown command: Help\n"},
      {{"-v"}, 2, help, "unknown command: -v\n"},
      {{"--version"}, 2, help, "unknown command: --version\n"},
      {{"Wipe"}, 2, help, "unknown command: Wipe\n"},
      {{"--yes", "wipe", "f"}, 2, help, "unknown command: --yes\n"},
      {{""}, 2, help, "unknown command: \n"},
      {{"w\xc3\xa9 \"x\""}, 2, help, "unknown command: w\xc3\xa9 \"x\"\n"},
  };
  for (const auto& c : cases) {
    // Names the words of the failing row, since the checks below are shared by the whole table.
    SCOPED_TRACE(::testing::PrintToString(c.In));
    Captured r = Call(c.In);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
  }
  // Neither counter can go below zero, so a sum of 0 means that both are 0.
  EXPECT_EQ(g_core.InspectCalls + g_core.WipeCalls, 0);
}

// Options end at the first word that is not one, so "inspect f --json" has two paths. A boolean
// takes its value only after "=", so "--delete false f" leaves "false" and "f" as paths. Errors of
// the option parser are followed by the usage text and name the option with one dash; a wrong path
// count gets its single line alone.
TEST_F(Cli, UsageErrorsOfTheCommandsNeverReachTheCore) {
  const struct {
    Args In;
    int Status;
    // Empty except in the block-mode rows, because usage text goes to standard error even when
    // help was asked for and the status is 0.
    std::string Out;
    std::string Err;
  } cases[] = {
      {{"inspect", "-h"}, 0, "", kInspectUsage},
      {{"inspect", "--help", "f"}, 0, "", kInspectUsage},
      {{"inspect"}, 2, "", "inspect requires exactly one file path\n"},
      {{"inspect", "a", "b"}, 2, "", "inspect requires exactly one file path\n"},
      {{"inspect", "f", "--json"}, 2, "", "inspect requires exactly one file path\n"},
      {{"inspect", "--yes", "f"}, 2, "",
       std::string("flag provided but not defined: -yes\n") + kInspectUsage},
      {{"inspect", "--json=maybe", "f"}, 2, "",
       std::string("invalid boolean value \"maybe\" for -json: parse error\n") + kInspectUsage},
      {{"wipe", "-h"}, 0, "", kWipeUsage},
      {{"wipe", "--yes"}, 2, "", "wipe requires exactly one file path\n"},
      {{"wipe", "--yes", "a", "b"}, 2, "", "wipe requires exactly one file path\n"},
      // The path count comes before the block-mode warning.
      {{"wipe", "--yes", "--block"}, 2, "", "wipe requires exactly one file path\n"},
      {{"wipe", "--yes", "f", "--mode", "zero"}, 2, "", "wipe requires exactly one file path\n"},
      {{"wipe", "--delete", "false", "f"}, 2, "", "wipe requires exactly one file path\n"},
      {{"wipe", "--passes=3.0", "f"}, 2, "",
       std::string("invalid value \"3.0\" for flag -passes: parse error\n") + kWipeUsage},
      {{"wipe", "--yes", "--mode"}, 2, "",
       std::string("flag needs an argument: -mode\n") + kWipeUsage},
      {{"wipe", "--json", "f"}, 2, "",
       std::string("flag provided but not defined: -json\n") + kWipeUsage},
      // A note is one line of text: control characters (C0, DEL, C1) and
      // bytes that are not UTF-8 are refused in the parser's words.
      {{"wipe", "--yes", "--note", "INC-1\nstatus: completed", "f"}, 2, "",
       std::string("invalid value \"INC-1\\nstatus: completed\" for flag -note: control "
                   "character\n") +
           kWipeUsage},
      {{"wipe", "--note=a\tb", "f"}, 2, "",
       std::string("invalid value \"a\\tb\" for flag -note: control character\n") + kWipeUsage},
      {{"wipe", "--note", "\x7f", "f"}, 2, "",
       std::string("invalid value \"\\x7f\" for flag -note: control character\n") + kWipeUsage},
      {{"wipe", "--note", "x\xc2\x85", "f"}, 2, "",
       std::string("invalid value \"x\\u0085\" for flag -note: control character\n") + kWipeUsage},
      {{"wipe", "--note", "\xff", "f"}, 2, "",
       std::string("invalid value \"\\xff\" for flag -note: not UTF-8\n") + kWipeUsage},
      // Block mode: the warning, then the phrase check on the trimmed value.
      {{"wipe", "--yes", "--block", "f"}, 2, kBlockWarning,
       "block mode requires --ack JKFJM-TOSG-MDN\n"},
      {{"wipe", "--yes", "--block", "--ack", "jkfjm-tosg-mdn", "f"}, 2, kBlockWarning,
       "block mode requires --ack JKFJM-TOSG-MDN\n"},
      {{"wipe", "--yes", "--block", "--ack=JKFJM-TOSG-MDNX", "f"}, 2, kBlockWarning,
       "block mode requires --ack JKFJM-TOSG-MDN\n"},
      {{"wipe", "--yes", "--block", "--ack=JKFJM TOSG MDN", "f"}, 2, kBlockWarning,
       "block mode requires --ack JKFJM-TOSG-MDN\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.In));
    Captured r = Call(c.In);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
  }
  EXPECT_EQ(g_core.InspectCalls + g_core.WipeCalls, 0);
}

TEST_F(Cli, InspectPrintsTheListingOrJson) {
  Captured r = Call({"inspect", "a b.txt"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "listing of C:\\x\\a b.txt\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(g_core.InspectPath, "a b.txt");
  EXPECT_FALSE(g_core.InspectAllow);

  // The "--" ends the options, so "-f" is taken as a path and not refused as an unknown option.
  r = Call({"inspect", "--json", "--allow-system", "--", "-f"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "{\n  \"abs_path\": \"C:\\x\\-f\"\n}\n");
  EXPECT_EQ(g_core.InspectPath, "-f");
  EXPECT_TRUE(g_core.InspectAllow);

  r = Call({"inspect", "--json=false", "f"});
  EXPECT_EQ(r.Out, "listing of C:\\x\\f\n");
  // One for each of the three runs above, as the state is reset per test and not per call.
  EXPECT_EQ(g_core.InspectCalls, 3);
}

TEST_F(Cli, InspectFailureLooksTheSameWithAndWithoutJson) {
  g_core.InspectErr = Error::Msg("CreateFile C:\\x\\gone: The system cannot find the file.");
  for (const Args& in : {Args{"inspect", "gone"}, Args{"inspect", "--json", "gone"}}) {
    Captured r = Call(in);
    // Status 1 marks a failure reported by the core; usage errors give 2.
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "inspect failed: CreateFile C:\\x\\gone: The system cannot find the file.\n");
  }
}

TEST_F(Cli, WipeFillsTheRequestFromTheOptions) {
  // The front end does not enforce --yes itself: it passes Yes as false, and the refusal comes
  // from the core. This error stays set for the second run below too.
  g_core.WipeErr = Error::Msg("refuse without --yes");
  Captured r = Call({"wipe", "secret.docx"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "wipe failed: refuse without --yes\n");
  // Stops the test here if the core was never reached, since the next line reads through the
  // optional.
  ASSERT_TRUE(g_core.WipeSeen);
  // Refers into WipeSeen, so d must not be used once that is reset below; the second run takes its
  // own reference.
  const WipeOptions& d = *g_core.WipeSeen;
  EXPECT_EQ(d.Target, "secret.docx");
  // These defaults come from the command's options. A bare WipeOptions has an empty Mode and
  // ReportDir, Passes 0 and DeleteAfter false, so a default lost in the front end shows up here.
  EXPECT_EQ(d.Mode, "random");
  EXPECT_EQ(d.Passes, 1);
  EXPECT_TRUE(d.DeleteAfter);
  EXPECT_FALSE(d.Yes);
  EXPECT_FALSE(d.BlockMode);
  EXPECT_EQ(d.Ack, "");
  EXPECT_FALSE(d.AllowSystem);
  EXPECT_EQ(d.ReportDir, "reports");
  EXPECT_EQ(d.Device, "");
  EXPECT_EQ(d.Note, "");

  // Everything passes through unchanged: no trimming, folding or range checks here.
  g_core.WipeSeen.reset();
  r = Call({"wipe", "--mode", " ZERO ", "--passes=0x10", "--delete=false", "--yes", "--block",
            "--ack", "\tJKFJM-TOSG-MDN\xe2\x80\x83", "--allow-system", "--report-dir=",
            "--device", "/dev/sdb1", "--note", " INC-4711 \"q\" \\ caf\xc3\xa9\xe2\x80\xa8 ", " x "});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, kBlockWarning);
  ASSERT_TRUE(g_core.WipeSeen);
  const WipeOptions& e = *g_core.WipeSeen;
  EXPECT_EQ(e.Target, " x ");
  EXPECT_EQ(e.Mode, " ZERO ");
  // The value 0x10 is read as hexadecimal, 16. That is above the maximum of 7 in the help text and
  // still reaches the core.
  EXPECT_EQ(e.Passes, 16);
  EXPECT_FALSE(e.DeleteAfter);
  EXPECT_TRUE(e.Yes);
  EXPECT_TRUE(e.BlockMode);
  // The phrase check ignores the tab in front and the em space (U+2003) behind, yet the request
  // carries the value with both still in place.
  EXPECT_EQ(e.Ack, "\tJKFJM-TOSG-MDN\xe2\x80\x83");
  EXPECT_TRUE(e.AllowSystem);
  // An empty value given with "=" counts as given and does not fall back to "reports".
  EXPECT_EQ(e.ReportDir, "");
  EXPECT_EQ(e.Device, "/dev/sdb1");
  // The line separator U+2028 gets through because it is neither C0, DEL nor C1, the ranges a note
  // is refused for.
  EXPECT_EQ(e.Note, " INC-4711 \"q\" \\ caf\xc3\xa9\xe2\x80\xa8 ");
  // Two, although WipeSeen was reset between the runs: that reset leaves the counter alone.
  EXPECT_EQ(g_core.WipeCalls, 2);
}

TEST_F(Cli, WipeFailureWithASavedReportNamesIt) {
  g_core.WipeErr = Error::Msg("write C:\\x\\f: The disk is full.");
  g_core.WipeAnswer.ReportPath = "reports\\T1.json";
  Captured r = Call({"wipe", "--yes", "--block", "--ack", "JKFJM-TOSG-MDN", "f"});
  EXPECT_EQ(r.Status, 1);
  // The report's path goes to standard output and the failure to standard error. In the test
  // before, the answer had no ReportPath, and no such line was printed.
  EXPECT_EQ(r.Out, std::string(kBlockWarning) + "partial report: reports\\T1.json\n");
  EXPECT_EQ(r.Err, "wipe failed: write C:\\x\\f: The disk is full.\n");
}

TEST_F(Cli, WipeSummary) {
  WipeReport& rep = g_core.WipeAnswer.Report;
  rep.Status = "partial";
  rep.TaskID = "20261215T133000Z-abc";
  // The largest 64-bit unsigned value, 2^64 - 1. Passed through a signed type of that width it
  // would print as -1.
  rep.BytesWritten = 18446744073709551615u;
  rep.Verified = true;
  rep.Deleted = false;
  g_core.WipeAnswer.ReportPath = "C:\\r\\20261215T133000Z-abc.json";
  g_core.WipeAnswer.ReportSha256 = std::string(64, 'a');
  Captured r = Call({"wipe", "--yes", "f"});
  // The exit status follows the error the core returns, not the report: a "partial" report without
  // an error still gives 0.
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            "product: Wipewright By Tallowick\n"
            "status: partial\n"
            "task: 20261215T133000Z-abc\n"
            "bytes_written: 18446744073709551615\n"
            "verified: true\n"
            "deleted: false\n"
            "report: C:\\r\\20261215T133000Z-abc.json\n"
            "report_sha256: " +
                std::string(64, 'a') + "\n");
}

// The dry run of a folder as JSON: the plan's members, the medium, the
// entries, and the schema version last.
TEST_F(Cli, FolderDryRunJsonEndsWithEntriesThenTheSchemaVersion) {
  const Captured c = Call({"inspect", "--recursive", "--json", "tree"});
  EXPECT_EQ(c.Err, "");
  EXPECT_EQ(c.Status, 0);
  // In a raw string the backslashes stand as written, so the doubled ones are JSON's own escaping:
  // the device \\.\C: appears with four, then two.
  EXPECT_EQ(c.Out, R"json({
  "target_path": "tree",
  "folder": "C:\\x\\tree",
  "platform": "windows",
  "would_wipe": 1,
  "skipped": 1,
  "refused": 0,
  "total_bytes": 5,
  "warnings": [
    "w"
  ],
  "medium": {
    "device": "\\\\.\\C:",
    "file_system": "NTFS"
  },
  "entries": [
    {
      "path": "C:\\x\\tree\\a",
      "type": "file",
      "size": 5,
      "status": "would wipe"
    },
    {
      "path": "C:\\x\\tree\\l",
      "type": "link",
      "size": 0,
      "status": "skipped",
      "reason": "not followed"
    }
  ],
  "schema_version": 1
}
)json");
}

// Every entry of a dry run names its own file: where the text cannot carry
// the name (bytes that are no UTF-8 on Linux, an unpaired surrogate on
// Windows) the JSON adds its exact form, so two such names stay apart. The
// listing shows a name with anything that could act on a terminal, split the
// line or reorder it quoted and escaped, and an ordinary name as it is.
TEST_F(Cli, DryRunEntriesNameTheirFilesExactlyAndCannotForgeLines) {
  // The folder name on Linux holds the byte FF, so all five paths below it need "path_hex" and
  // quoting, even the one ending in an ordinary accented name. On Windows the two lone surrogates
  // need the hex form. The name with U+009B is valid text, so it is quoted in the listing but goes
  // straight on to "type" in the JSON.
  const struct {
    os::Platform form;
    std::string folder;
    std::vector<std::string> paths;
    // The hex form follows the platform. On Linux it is the path's bytes, so a last byte FE ends
    // in "fe". On Windows it is UTF-16 with the low byte first: "C" is 4300, and the lone
    // surrogate D800, held here as ED A0 80, is 00d8.
    std::vector<std::string> json;  // each entry's "path" (and "path_hex") lines
    // A name that needs quoting has its backslashes doubled; one shown as it is keeps them single.
    std::vector<std::string> text;  // each entry's line of the listing
  } cases[] = {
      {os::Platform::Linux,
       "/t/tr\xFF",
       {"/t/tr\xFF/bad\xFE", "/t/tr\xFF/bad\xFF", "/t/tr\xFF/x\nFolder: /etc",
        "/t/tr\xFF/\xE2\x80\xAEtxt.exe", "/t/tr\xFF/caf\xC3\xA9"},
       {"\"path\": \"/t/tr\\ufffd/bad\\ufffd\",\n      \"path_hex\": \"2f742f7472ff2f626164fe\",",
        "\"path\": \"/t/tr\\ufffd/bad\\ufffd\",\n      \"path_hex\": \"2f742f7472ff2f626164ff\",",
        "\"path\": \"/t/tr\\ufffd/x\\nFolder: /etc\",\n      \"path_hex\": \"2f742f7472ff2f780a466f6c6465723a202f657463\",",
        "\"path\": \"/t/tr\\ufffd/\\u202etxt.exe\",\n      \"path_hex\": \"2f742f7472ff2fe280ae7478742e657865\",",
        "\"path\": \"/t/tr\\ufffd/caf\xC3\xA9\",\n      \"path_hex\": \"2f742f7472ff2f636166c3a9\","},
       {R"("/t/tr\xff/bad\xfe": would wipe, 1 bytes)", R"("/t/tr\xff/bad\xff": would wipe, 1 bytes)",
        R"("/t/tr\xff/x\nFolder: /etc": would wipe, 1 bytes)",
        R"("/t/tr\xff/\u202etxt.exe": would wipe, 1 bytes)",
        R"("/t/tr\xff/caf)" "\xC3\xA9\": would wipe, 1 bytes"}},
      {os::Platform::Windows,
       "C:\\t",
       {"C:\\t\\s\xED\xA0\x80", "C:\\t\\s\xED\xB0\x80", "C:\\t\\\xC2\x9B" "2J", "C:\\t\\caf\xC3\xA9"},
       {"\"path\": \"C:\\\\t\\\\s\xEF\xBF\xBD\",\n      \"path_hex\": \"43003a005c0074005c00730000d8\",",
        "\"path\": \"C:\\\\t\\\\s\xEF\xBF\xBD\",\n      \"path_hex\": \"43003a005c0074005c00730000dc\",",
        "\"path\": \"C:\\\\t\\\\\\u009b2J\",\n      \"type\"",
        "\"path\": \"C:\\\\t\\\\caf\xC3\xA9\",\n      \"type\""},
       {R"("C:\\t\\s\ud800": would wipe, 1 bytes)", R"("C:\\t\\s\udc00": would wipe, 1 bytes)",
        R"("C:\\t\\\u009b2J": would wipe, 1 bytes)", "C:\\t\\caf\xC3\xA9: would wipe, 1 bytes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Must be in place before the calls below and last through both, so that the JSON and the
    // listing are made for the same platform.
    ww::testing::FakeOs fs(c.form);
    // SetUp ran once for the whole table, so the Linux entries would otherwise still be there in
    // the Windows row.
    g_core.Plan.clear();
    for (const std::string& p : c.paths) {
      FileRecord r;
      r.Path = p;
      r.Type = "file";
      r.Size = 1;
      r.Status = "would wipe";
      g_core.Plan.push_back(r);
    }
    g_core.PlanFolder = c.folder;
    const Captured j = Call({"inspect", "--recursive", "--json", "tree"});
    EXPECT_EQ(j.Status, 0) << j.Err;
    for (const std::string& member : c.json) {
      // The opening brace and the indentation tie the match to the start of an entry, so "path"
      // has to be its first member and a like text elsewhere does not count.
      EXPECT_NE(j.Out.find("    {\n      " + member), std::string::npos) << member << "\n" << j.Out;
    }
    const Captured t = Call({"inspect", "--recursive", "tree"});
    EXPECT_EQ(t.Status, 0) << t.Err;
    std::string lines;
    for (const std::string& l : c.text) lines += l + "\n";
    // All entry lines are searched for as one block, from a line start up to the totals. A name
    // that split its line, a line slipped in between or a changed order breaks the match.
    EXPECT_NE(t.Out.find("\n" + lines + "Would wipe: "), std::string::npos) << t.Out;
  }
}

}  // namespace
}  // namespace ww::app
