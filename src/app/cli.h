// The front end: dispatch on the command word, the inspect and wipe commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ww::app {

// Where the front end writes: standard output and standard error, or a test's buffers.
struct Output {
  void (*Write)(void* ctx, std::string_view bytes);
  void* Ctx;
  void operator()(std::string_view bytes) const { Write(Ctx, bytes); }
};

struct Streams {
  Output Out;
  Output Err;
};

// Runs one command line (element 0 is the program's path) and returns the
// process exit status.
int Run(const std::vector<std::string>& args, const Streams& io);

}  // namespace ww::app
