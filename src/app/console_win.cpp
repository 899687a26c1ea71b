/*
 * Provides standard output and standard error as streams on Windows. Each handle is opened once
 * and classed as console or not; Write then sends console text through the UTF-16 interface and
 * everything else as unchanged bytes. The streams returned here set no session, so a wipe run with
 * them has neither a stop flag nor session callbacks.
 */
#include "app/console.h"

#include <windows.h>

#include <algorithm>
#include <string>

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
    // If unit 8192 of a piece is a high surrogate and more text follows, the piece shrinks to 8191
    // and the pair opens the next one. A one-unit piece is never shrunk, so the loop always
    // advances.
    if (done + len < w.size() && len > 1 && IS_HIGH_SURROGATE(w[done + len - 1])) --len;
    DWORD wrote = 0;
    if (!WriteConsoleW(h, w.data() + done, static_cast<DWORD>(len), &wrote, nullptr) ||
        wrote == 0) {
      return;  // write errors on the standard streams are not examined
    }
    done += wrote;
  }
}

void WriteBytes(HANDLE h, std::string_view bytes) {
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

}  // namespace

Streams ProcessStreams() {
  // Static because the streams keep pointers to these objects after the function returns.
  static StdStream out = Open(STD_OUTPUT_HANDLE);
  static StdStream err = Open(STD_ERROR_HANDLE);
  return Streams{Output{&Write, &out}, Output{&Write, &err}};
}

}  // namespace ww::app
