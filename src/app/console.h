// SPDX-License-Identifier: Apache-2.0
// The process's own standard output and standard error as front-end streams.
#pragma once

#include "app/streams.h"

namespace ww::app {

// UTF-8 bytes go out unchanged to a pipe or a file (no newline translation);
// on a real Windows console they are shown through the console's UTF-16
// interface so that non-ASCII paths display correctly whatever the console's
// code page (a Linux terminal takes the bytes as they are).
// The session is the process's console (a terminal on standard error) and
// its interruption handler: the console control handler on Windows; SIGINT,
// SIGTERM and SIGHUP on Linux.
Streams ProcessStreams();

#ifdef _WIN32
// The console control handler that the session installs: Ctrl+C and
// Ctrl+Break ask the task to stop; the close event asks it to stop at once and
// returns only when the task is over. Other events are left to the system.
int ConsoleControlHandler(unsigned long event);
#endif

}  // namespace ww::app
