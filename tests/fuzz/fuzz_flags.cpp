// SPDX-License-Identifier: Apache-2.0
// The option parser on arbitrary argument lists of both commands: no crash,
// and every outcome is one the front end can print as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/flags.h"
#include "core/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const ww::app::FlagSet& set = (data[0] & 1) ? ww::app::WipeFlags() : ww::app::InspectFlags();
  // The rest is the argument list, NUL-separated.
  std::vector<std::string> args;
  std::string cur;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(cur);

  ww::app::ParseOutcome out = ww::app::ParseFlags(set, args);
  const std::string usage = ww::app::FlagUsage(set);
  switch (out.Status) {
    case ww::app::ParseOutcome::Result::Ok: {
      // The positionals are what follows the options, in order, unchanged.
      if (out.Positionals.size() > args.size()) std::abort();
      std::size_t from = args.size() - out.Positionals.size();
      for (std::size_t k = 0; k < out.Positionals.size(); ++k)
        if (out.Positionals[k] != args[from + k]) std::abort();
      if (out.Values.size() != set.Flags.size()) std::abort();
      // A note that got through is one line of UTF-8 without control characters.
      if (&set == &ww::app::WipeFlags()) {
        const std::string& note = out.Text("note");
        for (std::size_t i = 0; i < note.size();) {
          char32_t cp = 0;
          bool invalid = false;
          i += ww::text::DecodeUtf8(note, i, &cp, &invalid);
          if (invalid || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) std::abort();
        }
      }
      break;
    }
    case ww::app::ParseOutcome::Result::Help:
      if (out.Stderr != usage) std::abort();
      break;
    case ww::app::ParseOutcome::Result::Error: {
      // The message line (which may carry a newline of the argument itself), then the listing.
      const std::string& e = out.Stderr;
      if (e.size() <= usage.size() + 1) std::abort();
      if (e.compare(e.size() - usage.size(), usage.size(), usage) != 0) std::abort();
      if (e[e.size() - usage.size() - 1] != '\n') std::abort();
      break;
    }
  }

  // An accepted integer literal prints and reads back as the same number.
  for (const std::string& a : args) {
    std::int64_t v = 0;
    std::string reason;
    if (ww::app::ParseIntLiteral(a, &v, &reason)) {
      std::int64_t again = 0;
      if (!ww::app::ParseIntLiteral(std::to_string(v), &again, &reason) || again != v)
        std::abort();
    } else if (reason != "parse error" && reason != "value out of range") {
      std::abort();
    }
  }
  return 0;
}
