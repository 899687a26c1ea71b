// SPDX-License-Identifier: Apache-2.0
#include "support/word_cases.h"

#include "app/cli.h"
#include "support/expected_output.h"

namespace ww::testing {

// Builds the table that pairs argument lists with the exact status, output text and error text
// expected for them. Help that is asked for ends with 0, while no arguments, unknown words and
// option errors end with 2. The general help belongs to the output text, but the usage of inspect
// and wipe belongs to the error text even when the status is 0. The texts are whole strings, final
// newline included.
std::vector<WordCase> WordCases() {
  const std::string help(app::HelpText());
  // Messages name an option with one dash however it was typed: --yes=yes is reported as -yes.
  // Options end at the path, so "x --json" counts as two paths. 0x8000000000000000 is one above
  // the largest signed 64-bit value.
  return {
      {{}, 2, help, ""},
      {{"-h"}, 0, help, ""},
      {{"help"}, 0, help, ""},
      {{"--help"}, 0, help, ""},
      {{"version", "more"}, 0, "Wipewright 0.1.0 By Tallowick\n", ""},
      {{"--version"}, 2, help, "unknown command: --version\n"},
      {{"HELP"}, 2, help, "unknown command: HELP\n"},
      {{"--yes", "wipe"}, 2, help, "unknown command: --yes\n"},
      {{""}, 2, help, "unknown command: \n"},
      {{"inspect", "-h"}, 0, "", kInspectUsage},
      {{"inspect", "-help", "x"}, 0, "", kInspectUsage},
      {{"inspect"}, 2, "", "inspect requires exactly one file path\n"},
      {{"inspect", "x", "--json"}, 2, "", "inspect requires exactly one file path\n"},
      {{"inspect", "--yes", "x"}, 2, "",
       std::string("flag provided but not defined: -yes\n") + kInspectUsage},
      {{"wipe", "--h"}, 0, "", kWipeUsage},
      {{"wipe", "--yes"}, 2, "", "wipe requires exactly one file path\n"},
      {{"wipe", "--yes", "--block", "a", "b"}, 2, "", "wipe requires exactly one file path\n"},
      {{"wipe", "--passes=3.0", "x"}, 2, "",
       std::string("invalid value \"3.0\" for flag -passes: parse error\n") + kWipeUsage},
      {{"wipe", "--passes=0x8000000000000000", "x"}, 2, "",
       std::string("invalid value \"0x8000000000000000\" for flag -passes: value out of range\n") +
           kWipeUsage},
      {{"wipe", "--yes=yes", "x"}, 2, "",
       std::string("invalid boolean value \"yes\" for -yes: parse error\n") + kWipeUsage},
      {{"wipe", "--ack"}, 2, "", std::string("flag needs an argument: -ack\n") + kWipeUsage},
      {{"wipe", "---yes", "x"}, 2, "", std::string("bad flag syntax: ---yes\n") + kWipeUsage},
      {{"wipe", "--yes", "--note=INC-7\tx", "x"}, 2, "",
       std::string("invalid value \"INC-7\\tx\" for flag -note: control character\n") + kWipeUsage},
      {{"wipe", "--yes", "--block", "--ack", "jkfjm-tosg-mdn", "x"}, 2, kBlockWarning,
       "block mode requires --ack JKFJM-TOSG-MDN\n"},
  };
}

}  // namespace ww::testing
