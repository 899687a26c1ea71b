// SPDX-License-Identifier: Apache-2.0
// Entry point: the UTF-16 command line becomes UTF-8 arguments, and the front
// end's exit status becomes the process's.
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/console.h"
#include "core/base/text.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(ww::text::Narrow(argv[i]));
  return ww::app::Run(args, ww::app::ProcessStreams());
}
