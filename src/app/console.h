// The process's own standard output and standard error as front-end streams.
#pragma once

#include "app/cli.h"

namespace ww::app {

// UTF-8 bytes go out unchanged to a pipe or a file (no newline translation);
// on a real console they are shown through the console's UTF-16 interface so
// that non-ASCII paths display correctly whatever the console's code page.
// The session is the process's console and its control handler.
Streams ProcessStreams();

}  // namespace ww::app
