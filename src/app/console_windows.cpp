// SPDX-License-Identifier: Apache-2.0
#include "app/console.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "app/interrupt.h"
#include "core/base/text.h"

namespace ww::app {
namespace {

struct StdStream {
  HANDLE Handle = nullptr;
  bool Console = false;
};

void WriteConsoleText(HANDLE h, std::string_view bytes) {
  // Invalid UTF-8 shows as U+FFFD rather than disappearing.
  std::wstring w = text::Widen(bytes);
  // Older consoles refuse very large single writes: go in pieces, never
  // splitting a surrogate pair.
  constexpr std::size_t kPiece = 8192;
  std::size_t done = 0;
  while (done < w.size()) {
    std::size_t len = std::min(kPiece, w.size() - done);
    if (done + len < w.size() && len > 1 && IS_HIGH_SURROGATE(w[done + len - 1])) --len;
    DWORD wrote = 0;
    if (!WriteConsoleW(h, w.data() + done, static_cast<DWORD>(len), &wrote, nullptr) ||
        wrote == 0) {
      return;  // write errors on the standard streams are not examined
    }
    done += wrote;
  }
}

void WriteBytes(HANDLE h, std::string_view text) {
  // A name's unpaired surrogate is carried in three bytes that are no UTF-8;
  // a pipe or file gets U+FFFD in its place.
  std::string replaced;
  std::string_view bytes = text;
  if (text.find('\xED') != std::string_view::npos) {
    replaced = text::ReplaceSurrogateForms(text);
    bytes = replaced;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) return;
    done += wrote;
  }
}

void Write(void* ctx, std::string_view bytes) {
  const auto* s = static_cast<const StdStream*>(ctx);
  if (s->Handle == nullptr || s->Handle == INVALID_HANDLE_VALUE || bytes.empty()) return;
  if (s->Console) {
    WriteConsoleText(s->Handle, bytes);
  } else {
    WriteBytes(s->Handle, bytes);
  }
}

StdStream Open(DWORD which) {
  StdStream s;
  s.Handle = GetStdHandle(which);
  DWORD mode = 0;
  s.Console = s.Handle != nullptr && s.Handle != INVALID_HANDLE_VALUE &&
              GetConsoleMode(s.Handle, &mode) != 0;
  return s;
}

int ErrConsoleWidth() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(h, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::int64_t MonotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether the end of the session (logoff, shutdown) stops the task as a
// closing console does.
std::atomic<bool> g_sessionEnd{false};

// Made once and never destroyed: a control handler may still be returning
// from it while the main thread ends the process.
StopSignal& Signal() {
  static StopSignal* signal = new StopSignal;
  return *signal;
}

// Runs on a thread the system starts for each event.
BOOL WINAPI OnControl(DWORD event) { return ConsoleControlHandler(event); }

const std::atomic<int>* CatchInterrupts() {
  static const bool installed = SetConsoleCtrlHandler(&OnControl, TRUE) != 0;
  (void)installed;  // without it Ctrl+C ends the process as it always has
  return Signal().Flag();
}

void TaskOver() { Signal().TaskOver(); }

void TakeSessionEnd() { g_sessionEnd.store(true); }

}  // namespace

int ConsoleControlHandler(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Signal().Handle(StopSignal::Event::Interrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      Signal().Handle(StopSignal::Event::Close);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Left to the system, unless a free-space run works: its fill would
      // keep the volume full, so it goes as on a closing console.
      if (!g_sessionEnd.load()) return FALSE;
      Signal().Handle(StopSignal::Event::Close);
      return TRUE;
    default:
      return FALSE;
  }
}

Streams ProcessStreams() {
  static StdStream out = Open(STD_OUTPUT_HANDLE);
  static StdStream err = Open(STD_ERROR_HANDLE);
  static const Interactive session{&ErrConsoleWidth, &MonotonicNanos, &CatchInterrupts,
                                   &TaskOver, &TakeSessionEnd};
  return Streams{Output{&Write, &out}, Output{&Write, &err}, &session};
}

}  // namespace ww::app
