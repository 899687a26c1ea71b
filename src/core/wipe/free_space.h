// SPDX-License-Identifier: Apache-2.0
// The free space of a file system, overwritten: files of the run's own, in a
// folder of its own inside the folder the user names, written until the file
// system refuses more, overwritten in place pass by pass, read back, and
// removed again. What deleted files left in free blocks (and, where the file
// system keeps small files inside their metadata records, in free records)
// is overwritten; the report says what stayed out of reach.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"
#include "core/report/report.h"
#include "core/volume/medium.h"
#include "core/wipe/wipe.h"

namespace ww {

// The run's folder inside the named folder: the prefix, then the task
// identifier ("-2", "-3"... when that name is taken).
inline constexpr std::string_view kFillFolderPrefix = ".wipewright-free-";
// Whether `name` is a fill folder's name: the prefix, "WW-", eight digits, a
// hyphen, six digits, and an optional "-" with a number.
bool IsFillFolderName(std::string_view name);
// Whether `name` is a name the run gives inside its folder: "lock",
// "fill-N", "small-N", "probe-N" (N decimal digits).
bool IsFillFileName(std::string_view name);

// How far the run goes; tests make them small.
struct FreeSpaceLimits {
  std::uint64_t FileLimit = std::uint64_t{1} << 30;  // bytes per fill file
  // The first fill file, removed again before the small records are made,
  // so folders and record tables have room to grow.
  std::uint64_t ReserveSize = std::uint64_t{4} << 20;
  std::uint64_t SmallRecordsMax = 2000000;
  std::int64_t SmallRecordsNanos = std::int64_t{300} * 1000000000;
  std::uint64_t ProbeMax = 4096;  // the largest small record probed
};

// A fill folder of an earlier run found in the named folder.
struct Leftover {
  std::string Path;
  bool Removable = false;
  std::string Reason;  // why it stays, when it does
  std::uint64_t Files = 0;
  std::uint64_t Bytes = 0;
};

// What a system tells of the file system that holds the named folder, and
// what the refusals go by.
struct VolumeCheck {
  std::string FileSystem;  // "ext4", "NTFS"
  std::string Device;      // the device or volume it is on, as shown
  os::SpaceInfo Space;
  // Refused always, with why.
  std::string ReadOnly, Memory, Network;
  // Refused unless --allow-system, with why.
  std::string SystemVolume, Grows;
  // The run never takes the blocks held back for the system (the volume the
  // system runs from).
  bool KeepReserve = false;
  // Copy-on-write: new files get no-compression where the system has it.
  bool CopyOnWrite = false;
  bool QuotaLimited = false;
  std::uint64_t QuotaRoom = 0;
};

// The rules each system has for the free space, chosen once
// (FreeSpaceRulesInForce()) by the system whose form the seam takes.
struct FreeSpaceRules {
  // The file system of the open folder `folder` (at `abs`), and what may
  // refuse it.
  Error (*Examine)(os::Handle folder, const std::string& abs, VolumeCheck* out);
  // Whether the open file's `size` bytes of data live inside its metadata
  // record (an NTFS resident file, ext4 inline data, a btrfs inline extent)
  // on the file system `volume` describes.
  bool (*Resident)(os::Handle file, std::uint64_t size, const VolumeCheck& volume);
  // The whole file system can be flushed at once (syncfs); otherwise each
  // small file is flushed on its own.
  bool SyncsAll;
  // Removes the file of the held lock `lock` (the file `name` in `folder`),
  // gone for good once the caller closes the lock.
  Error (*DropLock)(os::Handle folder, const std::string& name, os::Handle lock);
};
extern const FreeSpaceRules kLinuxFreeSpaceRules;
extern const FreeSpaceRules kWindowsFreeSpaceRules;
const FreeSpaceRules& FreeSpaceRulesInForce();

// The refusals of a volume, in their order: read-only, memory and network
// always; the guard's, the system volume and storage that grows unless
// allowSystem. Empty when the run may go on.
Error RefuseVolume(const VolumeCheck& v, const std::string& abs, bool allowSystem);

// The dry run: what a free-space run of `path` would find and do.
struct FreeSpacePlan {
  std::string TargetPath;
  std::string AbsPath;
  std::string Platform;
  std::string FileSystem;
  ww::Medium Medium;
  std::uint64_t Total = 0;
  std::uint64_t Free = 0;       // all free bytes
  std::uint64_t Available = 0;  // what this caller may take
  std::uint64_t Reserved = 0;   // held back for the system
  std::uint64_t Quota = 0;      // free, but past the caller's quota
  std::vector<Leftover> Leftovers;
  std::vector<std::string> Reaches;
  std::vector<std::string> NotReached;
  std::vector<std::string> Warnings;
};
Error InspectFreeSpace(std::string_view path, bool allowSystem, FreeSpacePlan* out);
// The dry run as JSON (its "schema_version" last) and as a listing.
std::string FreeSpacePlanJson(const FreeSpacePlan& p);
std::string FormatFreeSpacePlan(const FreeSpacePlan& p);

// The run (wipe --free-space). Refusals leave nothing behind and no report.
// The report's status: "completed" when all free space was reached, every
// pass flushed and read back, and everything removed again; "partial" when
// bytes stayed out of reach; "failed" otherwise (the call then fails too).
Error WipeFreeSpace(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks);
Error WipeFreeSpace(WipeOptions opts, WipeOutcome* out, const WipeHooks& hooks,
                    const FreeSpaceLimits& limits);

// --- Units, for each other and the tests.

// Finds the fill folders in the open folder `folder` (at `abs`); with
// `remove`, removes those that may go (name, owner, lock not held, nothing
// but fill files with one link each), through the folder's handle.
Error FindLeftovers(os::Handle folder, const std::string& abs, bool remove,
                    std::vector<Leftover>* out);

}  // namespace ww
