// The process's own standard output and standard error as front-end streams.
#pragma once

#include "app/cli.h"

namespace ww::app {

// UTF-8 bytes go out unchanged to a pipe or a file (no newline translation);
// on a real console they are shown through the console's UTF-16 interface so
// that non-ASCII paths display correctly whatever the console's code page.
// The session is the process's console and its control handler.
Streams ProcessStreams();

// The console control handler that the session installs: Ctrl+C and
// Ctrl+Break ask the task to stop; the close event asks it to stop at once and
// returns only when the task is over. Other events are left to the system.
int ConsoleControlHandler(unsigned long event);

}  // namespace ww::app
