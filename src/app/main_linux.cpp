// SPDX-License-Identifier: Apache-2.0
// Entry point: the arguments are already UTF-8 bytes, and the front end's exit
// status becomes the process's.
#include <signal.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "app/console.h"

int main(int argc, char** argv) {
  // A reader that went away (`| head`) makes writes fail, as on Windows, instead
  // of ending the process before the task is over and its report saved.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  return ww::app::Run(args, ww::app::ProcessStreams());
}
