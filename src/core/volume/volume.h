// The Windows volume layer: raw volume path, cluster size, extent map, file
// inspection and the block-mode overwrite.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/wipe_hooks.h"
#include "core/base/wipe_options.h"
#include "core/os/os.h"

namespace ww {

class OverwriteMeter;

// One run of a file on its volume, in bytes.
struct Extent {
  std::uint64_t LogicalOffset = 0;
  std::uint64_t PhysicalOffset = 0;
  std::uint64_t Length = 0;
  std::uint32_t Flags = 0;
  std::string FlagText;
};

inline constexpr std::uint32_t kRetrievalBufferSize = 65552;  // header + 4,096 runs

std::string windowsVolumePath(std::string_view path);
std::string windowsRoot(std::string_view path);
Error windowsClusterSize(std::string_view path, std::uint64_t* size);

// Turns a FSCTL_GET_RETRIEVAL_POINTERS response of `returned` bytes into
// extents, querying the cluster size of `path` afresh for each run.
Error parseRetrievalPointers(const unsigned char* buf, std::uint32_t returned,
                             std::string_view path, std::vector<Extent>* out);
Error getWindowsExtents(std::string_view path, std::vector<Extent>* out);

struct InspectResult {
  std::string TargetPath;
  std::string AbsPath;
  std::int64_t Size = 0;
  std::string Mode;
  std::string Platform;
  std::string VolumeOrDevice;
  std::uint64_t ClusterSize = 0;
  std::int64_t ExtentCount = 0;
  std::vector<Extent> Extents;
  std::vector<std::string> Warnings;
};

Error InspectFile(std::string_view path, bool allowSystem, InspectResult* out);
// The JSON text of an inspection (two-space indent, no trailing newline).
std::string InspectJson(const InspectResult& r);

struct BlockResult {
  std::uint64_t BytesWritten = 0;
  bool Verified = false;
  std::string VolumePath;
  std::uint64_t ClusterSize = 0;
  std::int64_t ExtentCount = 0;
};

// Writes `length` bytes at `offset` of the open raw volume in 1 MiB chunks.
// With a meter, every chunk is reported to it and a stop it signals before a
// chunk ends the call with the interruption.
Error overwriteAt(os::Handle volume, std::string_view volumePath, std::uint64_t offset,
                  std::uint64_t length, std::string_view mode, std::uint64_t* written,
                  OverwriteMeter* meter = nullptr);
bool verifyWindowsBlocks(os::Handle volume, const std::vector<Extent>& extents,
                         std::string_view mode);
// `hooks` (optional) receives the progress of the pre-pass and of the raw
// passes and carries the stop flag.
Error BlockOverwrite(std::string_view path, const WipeOptions& opts, BlockResult* out,
                     const WipeHooks* hooks = nullptr);

}  // namespace ww
