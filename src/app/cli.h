// SPDX-License-Identifier: Apache-2.0
// The front end: dispatch on the command word, the inspect and wipe commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/flags.h"
#include "app/streams.h"
#include "core/base/error.h"
#include "core/base/product.h"
#include "core/wipe/wipe_options.h"
#include "core/fileinfo/fileinfo.h"
#include "core/wipe/free_space.h"
#include "core/wipe/wipe.h"

namespace ww::app {

using ::ww::kCredit;
using ::ww::kProductName;
using ::ww::kVersion;

// The help text, written exactly as stored.
std::string_view HelpText();

// The option sets of the two commands.
const FlagSet& InspectFlags();
const FlagSet& WipeFlags();

// The core operations the commands call. Tests of the front end put their own
// in place to see exactly what a command hands over and prints; the program
// uses the real ones.
struct CoreCalls {
  Error (*InspectFile)(std::string_view path, bool allowSystem, InspectResult* out);
  std::string (*InspectJson)(const InspectResult& r);
  std::string (*FormatInspect)(const InspectResult& r);
  Error (*WipeFile)(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks);
  // With --recursive.
  Error (*WipeTree)(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks);
  Error (*InspectTree)(std::string_view path, bool allowSystem,
                       const std::function<void(const FileRecord&)>& each, TreePlan* out);
  // With --free-space.
  Error (*WipeFreeSpace)(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks);
  Error (*InspectFreeSpace)(std::string_view path, bool allowSystem, FreeSpacePlan* out);
};
const CoreCalls& RealCore();

// Runs one command line (element 0 is the program's path) and returns the
// process exit status.
int Run(const std::vector<std::string>& args, const Streams& io);
int Run(const std::vector<std::string>& args, const Streams& io, const CoreCalls& core);

// The commands, on the arguments after the command word; each returns the
// process exit status (0, or 1 when the task failed, 2 for a usage error).
int inspectCmd(const std::vector<std::string>& args, const Streams& io, const CoreCalls& core);
int wipeCmd(const std::vector<std::string>& args, const Streams& io, const CoreCalls& core);

}  // namespace ww::app
