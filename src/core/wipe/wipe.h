// Wiping: the fill rule, stream overwrite and read-back, rename and delete,
// and the wipe task that runs them and saves the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/wipe_options.h"
#include "core/report/report.h"
#include "core/safe/safe.h"

namespace ww {

inline constexpr std::size_t kOverwriteChunk = 1048576;
inline constexpr std::size_t kReadBackSize = 4096;

// Fills buf[0..n) by the fill rule: random bytes when mode is exactly "random",
// zeros otherwise.
Error FillChunk(unsigned char* buf, std::size_t n, std::string_view mode);
// True when mode is "zero" and a byte of buf[0..n) is not zero.
bool ReadBackFails(const unsigned char* buf, std::size_t n, std::string_view mode);

// Overwrites the checked target in place, pass by pass. The file is opened
// shared for reading only, and a size that changed by the end fails the call.
Error StreamOverwrite(const CheckedTarget& target, std::string_view mode, std::int64_t passes,
                      std::uint64_t* written);
bool VerifyStreamReadable(const CheckedTarget& target, std::string_view mode);

// Renames the checked target through neutral names and deletes it, all on one
// handle opened for deletion.
Error RenameAndDelete(const CheckedTarget& target);

struct WipeOutcome {
  WipeReport Report;
  std::string ReportPath;
  std::string ReportSha256;
};
Error WipeFile(WipeOptions opts, WipeOutcome* out);

}  // namespace ww
