// Wiping: the fill rule, stream overwrite and read-back, the block overwrite
// through the raw volume, rename and delete, and the wipe task that runs them
// and saves the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/wipe_options.h"
#include "core/os/os.h"
#include "core/report/report.h"
#include "core/safe/safe.h"
#include "core/volume/volume.h"

namespace ww {

inline constexpr std::size_t kOverwriteChunk = 1048576;
inline constexpr std::size_t kReadBackSize = 4096;

// Fills buf[0..n) by the fill rule: random bytes when mode is exactly "random",
// zeros otherwise.
Error FillChunk(unsigned char* buf, std::size_t n, std::string_view mode);
// True when mode is "zero" and a byte of buf[0..n) is not zero.
bool ReadBackFails(const unsigned char* buf, std::size_t n, std::string_view mode);

// Overwrites one data stream of the checked target in place, pass by pass:
// its own data when `stream` is empty, else the named stream (":NAME:$DATA").
// The stream is opened shared for reading only, a sparse file has only its
// allocated ranges written, and a size that changed by the end fails the call.
Error OverwriteStream(const CheckedTarget& target, std::string_view stream, std::string_view mode,
                      std::int64_t passes, std::uint64_t* written);
// The read-back check of one stream.
bool VerifyStream(const CheckedTarget& target, std::string_view stream, std::string_view mode);
// The file's own data.
Error StreamOverwrite(const CheckedTarget& target, std::string_view mode, std::int64_t passes,
                      std::uint64_t* written);
bool VerifyStreamReadable(const CheckedTarget& target, std::string_view mode);

struct BlockResult {
  std::uint64_t BytesWritten = 0;
  bool Verified = false;
  std::string VolumePath;
  std::uint64_t ClusterSize = 0;
  std::int64_t ExtentCount = 0;
};

// Writes `length` bytes at `offset` of the open raw volume in 1 MiB chunks.
Error overwriteAt(os::Handle volume, std::string_view volumePath, std::uint64_t offset,
                  std::uint64_t length, std::string_view mode, std::uint64_t* written);
// Reads back the first bytes of every extent; `base` is where cluster 0 begins
// on the volume (0 on NTFS).
bool verifyWindowsBlocks(os::Handle volume, const std::vector<Extent>& extents,
                         std::string_view mode, std::uint64_t base = 0);
Error BlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out);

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
