// SPDX-License-Identifier: Apache-2.0
// The units of the wipe, for each other and their tests: the fill rule,
// stream overwrite and read-back, the block overwrite through the raw volume,
// rename and delete, and the steps of the task that runs them. The front end
// uses wipe.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"
#include "core/report/report.h"
#include "core/safe/binding.h"
#include "core/safe/status.h"
#include "core/volume/volume.h"
#include "core/wipe/wipe.h"

namespace ww {

inline constexpr std::size_t kOverwriteChunk = 1048576;
inline constexpr std::size_t kReadBackSize = 4096;
// A stream pass starts the write-back of what it wrote every so many bytes
// (sync_file_range on Linux), so the device works while the pass goes on
// instead of all at once in the flush at its end. Measured on a 2-core
// virtual machine (1 GiB, zero mode): 0.50-0.73 s without, 0.31-0.46 s with
// (the disk's speed varies from hour to hour); 2 and 4 MiB alike, 8 to 32 MiB
// a little slower, one hint per 1 MiB chunk slower again.
inline constexpr std::uint64_t kWritebackStep = 4u << 20;
// Linux: a stretch whose write-back started this many steps ago is waited for
// and dropped from the page cache (see CacheTrail in stream.cpp).
inline constexpr std::size_t kCacheTrailSteps = 4;
// Buffers of the block device, opened for direct I/O on Linux, start on this
// boundary (a page, and a multiple of every device's logical block).
inline constexpr std::size_t kDirectAlign = 4096;

// The bytes of one pass: zeros, or in random mode the ChaCha20 keystream of a
// fresh key drawn for this pass (of this stream) from the system source, each
// byte the keystream's byte at its own position (KeystreamAt). The key stays
// until the read-back has made the last pass's bytes again; the destructor
// scrubs it.
struct PassPattern {
  bool Random = false;
  std::uint8_t Key[32] = {};
  PassPattern() = default;
  PassPattern(const PassPattern&) = default;
  PassPattern& operator=(const PassPattern&) = default;
  ~PassPattern() { Scrub(); }
  void Scrub();
};
// A new pattern for a pass in `mode` (random draws a key). The source's error
// ends the overwrite.
Error DrawPattern(OverwriteMode mode, PassPattern* out);
// n bytes of the keystream of `key` from byte `position` on: block counter
// position / 64 (low 32 bits), the bits above in the nonce's first four bytes
// (little-endian), the rest of the nonce zero.
void KeystreamAt(const std::uint8_t key[32], std::uint64_t position, unsigned char* out,
                 std::size_t n);
// The pattern's n bytes from `position` on.
void FillAt(const PassPattern& pattern, std::uint64_t position, unsigned char* out,
            std::size_t n);

// The random chunks of one pass, made ahead while earlier ones are written.
// Every chunk is the pass key's keystream at the chunk's own position
// (KeystreamAt). A helper thread makes the keystream of the next kRandomAhead
// planned chunks in slices while the caller writes; when the caller needs a
// chunk, it takes the slices not yet begun itself and waits only for one in
// progress, so a helper that gets no processor costs no more than filling
// alone.
// Memory: kRandomAhead chunk buffers (4 MiB) and the helper's stack; with
// nothing to make ahead (no plan, or no thread to be had) one buffer and no
// thread.
inline constexpr int kRandomAhead = 4;
struct PlannedChunk {
  std::uint64_t Position = 0;
  std::uint32_t Size = 0;  // 0: no more chunks
};
class RandomChunks {
 public:
  // `plan` gives the chunks to come, first one first; left empty, every chunk
  // is made when it is asked for.
  explicit RandomChunks(const std::uint8_t key[32], std::function<PlannedChunk()> plan = {});
  ~RandomChunks();
  RandomChunks(const RandomChunks&) = delete;
  RandomChunks& operator=(const RandomChunks&) = delete;

  // The `n` bytes (at most kOverwriteChunk) at `position`, valid until the
  // following call. A chunk that is not the one planned next (a short write
  // moved the ones after it) is made anew at its own position.
  Error Next(std::uint64_t position, std::uint32_t n, const unsigned char** out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What one stream's overwrite leaves for its read-back.
struct WrittenStream {
  std::int64_t Size = 0;
  std::vector<os::ByteRange> Ranges;  // what every pass wrote (holes left out)
  PassPattern Last;                   // the last pass's bytes
};

// The read-back: how much of what was written it compares.
inline constexpr std::size_t kSampleSize = 4096;
inline constexpr std::uint64_t kSampleWindow = std::uint64_t{64} << 20;
// The samples of `written` (sorted, not overlapping, in one position space):
// its first kSampleSize bytes; its last, starting at a multiple of `align`
// and running to its end; and in every kSampleWindow of positions that holds
// data, kSampleSize bytes from a multiple of `align` at the place `picks`
// (one unpredictable number per window, window 0 first) chooses within that
// window's data. Holes are left out, nothing lies past the end, and the
// result is sorted and merged.
std::vector<os::ByteRange> SampleRanges(const std::vector<os::ByteRange>& written,
                                        std::uint64_t align,
                                        const std::vector<std::uint64_t>& picks);
// The number of windows, hence of picks, SampleRanges needs for `written`.
std::uint64_t SampleWindows(const std::vector<os::ByteRange>& written);

// Where a read-back stands: tells the hooks how far it read and turns a stop
// request into "interrupted during verification after B bytes".
class VerifyMeter {
 public:
  explicit VerifyMeter(const WipeHooks* hooks) : hooks_(hooks) {}
  void Begin(std::uint64_t size);
  Error Checkpoint() const;
  void Compared(std::uint64_t n);
  std::uint64_t Total() const { return total_; }

 private:
  const WipeHooks* hooks_;
  WipeProgress progress_;
  std::uint64_t total_ = 0;
};

// Reads back one stream past the system's cache where it can (else through
// it, its cached copy dropped first) and compares it with what the last pass
// wrote, as much as `method` asks ("sample" or "full"). The counts go into
// `out` (added to what it holds; Source becomes "cached" if any read was).
// A difference, a read error or a stop fails the call; the file is left as
// it is.
Error VerifyStream(const CheckedTarget& target, std::string_view stream, const WrittenStream& w,
                   std::string_view method, VerifyMeter& meter, Verification* out);
// Reads back what the raw passes wrote over `extents` (at `base` plus each
// physical offset) through the open volume or block device, and compares.
// `direct`: the handle reads past the system's cache.
Error VerifyExtents(os::Handle volume, const std::string& volumePath,
                    const std::vector<Extent>& extents, std::uint64_t base,
                    const PassPattern& last, std::string_view method, bool direct,
                    VerifyMeter& meter, Verification* out);

// Where one overwrite stands, for its chunk loops: tells the hooks about every
// chunk written and, at every chunk boundary, turns a stop request into the
// error that ends the overwrite.
class OverwriteMeter {
 public:
  // `hooks` may be null: nothing is reported and nothing stops the loops.
  OverwriteMeter(const WipeHooks* hooks, std::int64_t passes, std::uint64_t passSize);
  void BeginPass(std::int64_t index);  // 0-based, as the loops count
  // Empty to go on; otherwise the interruption the overwrite returns.
  Error Checkpoint();
  void Wrote(std::uint64_t n);
  // Checkpoint has stopped the overwrite.
  bool Stopped() const { return stopped_; }
  // The stop leaves no time to wait for a flush: the process ends in seconds.
  bool Hurry() const;
  // Whether to leave out the flush at the end of pass `index` (0-based): in a
  // hurry, when more overwriting would follow it, the stop is taken at the next
  // chunk boundary instead. A stream wipe's last pass is flushed all the same:
  // its overwrite is then complete.
  bool SkipFlushAfter(std::int64_t index) const;
  std::uint64_t Total() const { return total_; }

 private:
  const WipeHooks* hooks_;
  WipeProgress progress_;
  std::uint64_t total_ = 0;
  bool stopped_ = false;
};

// "interrupted before anything was changed", marked kErrInterruptedUnchanged.
Error InterruptedBeforeChange();

// Where a file's data lies on its medium (the volume's map of it), and
// whether a map was had: without one there is no proof of place.
struct PlaceMap {
  bool Mapped = false;
  FileMap Map;
};
// The passes over one open stream, as a system watches them beyond writing.
// The base is Windows': the system's share modes already keep others out.
class StreamWatch {
 public:
  virtual ~StreamWatch() = default;
  // The stream is open; nothing is written yet.
  virtual Error Claim() { return {}; }
  virtual void BeginPass() {}
  // `n` bytes written at `at`.
  virtual void Wrote(std::uint64_t at, std::uint64_t n) { (void)at, (void)n; }
  // The last pass is written, not yet flushed.
  virtual Error LastPassWritten() { return {}; }
  // A pass is flushed.
  virtual void Flushed() {}
  // Every pass is done and the size is as it was.
  virtual Error Finish() { return {}; }
};
// Linux: the write lease, the cache trail and the check for another writer.
std::unique_ptr<StreamWatch> LinuxStreamWatch(os::Handle file, const std::string& path);

struct BlockResult;

// The rules each system has for the wipe, one record per system, chosen
// once (Rules()) by the system whose form the seam takes. The records sit
// in files named for their systems (rules_windows.cpp, rules_linux.cpp),
// and both build into every binary, so the fake machine runs either.
struct WipeRules {
  const char* Platform;  // "windows" or "linux", as the report names it
  // Entries carry POSIX modes (Linux) rather than attributes (Windows).
  bool PosixModes;
  const char* PathSeparators;  // what ends a folder's part of a path
  // The map the file's checks read (Linux: shared extents are refused, and
  // it is the "before" of the proof of place); false where they read none.
  bool (*CheckMap)(const CheckedTarget& target, PlaceMap* out);
  // The map right before the stream overwrite: `checked` on Linux, a new
  // one on Windows.
  bool (*MapBefore)(const CheckedTarget& target, const PlaceMap& checked, PlaceMap* out);
  // The sparse ranges of the stream are asked for rather than the whole.
  bool (*AsksRanges)(const CheckedTarget& target);
  // What watches the passes over one open stream.
  std::unique_ptr<StreamWatch> (*Watch)(os::Handle file, const std::string& path);
  // Refusals of --device before anything is written (Linux).
  Error (*CheckDevice)(const CheckedTarget& target, const std::string& device);
  Error (*BlockOverwrite)(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                          const WipeHooks* hooks);
  // Right before the delete, on the handle the renames went through.
  Error (*BeforeDelete)(os::Handle file, const CheckedTarget& target, const std::string& current);
  // A reparse point that leads elsewhere (Windows: not followed).
  bool (*LeadsElsewhere)(const os::FileIdentity& id);
  // The file system's name for a folder's medium; empty when unknown.
  std::string (*FolderFileSystem)(os::Handle folder);
};
extern const WipeRules kWindowsRules;
extern const WipeRules kLinuxRules;
const WipeRules& Rules();

// The proof that an overwrite stayed in place: the map now against `before`.
// True where no map can be had now.
bool StayedInPlace(const CheckedTarget& target, const PlaceMap& before);
// The file's map, or false where the system gives none.
bool MapPlace(const CheckedTarget& target, PlaceMap* out);

// Overwrites one data stream of the checked target in place, pass by pass:
// its own data when `stream` is empty, else the named stream (":NAME:$DATA").
// The stream is opened shared for reading only, a sparse file has only its
// allocated ranges written, and a size that changed by the end fails the call.
// `hooks` (optional) receives the progress and carries the stop flag.
// `last` (optional) receives what the read-back needs.
// Linux: each stretch of kWritebackStep bytes is dropped from the page cache
// once the next one's write-back has started and its own is done, and the
// whole file after each pass's flush, so a wipe leaves the cache as it found
// it.
Error OverwriteStream(const CheckedTarget& target, std::string_view stream, OverwriteMode mode,
                      std::int64_t passes, std::uint64_t* written,
                      const WipeHooks* hooks = nullptr, WrittenStream* last = nullptr);
// The file's own data.
Error StreamOverwrite(const CheckedTarget& target, OverwriteMode mode, std::int64_t passes,
                      std::uint64_t* written, const WipeHooks* hooks = nullptr,
                      WrittenStream* last = nullptr);

struct BlockResult {
  std::uint64_t BytesWritten = 0;  // through the volume, also when it failed
  bool Verified = false;
  bool ReadBack = false;           // the read-back began: Verification holds it
  Verification Verify;
  std::string VolumePath;
  std::uint64_t ClusterSize = 0;
  std::int64_t ExtentCount = 0;
};

// Writes `length` bytes at `offset` of the open raw volume in 1 MiB chunks.
// With a meter, every chunk is reported to it and a stop it signals before a
// chunk ends the call with the interruption.
// The bytes are the pattern's at their place on the volume.
Error overwriteAt(os::Handle volume, std::string_view volumePath, std::uint64_t offset,
                  std::uint64_t length, const PassPattern& pattern, std::uint64_t* written,
                  OverwriteMeter* meter = nullptr);
// How a system's raw passes differ.
struct RawRules {
  // A failed flush after a pass fails the overwrite (else it is let go).
  bool FlushMustHold = false;
  // What a failed write (not a stop) returns; null: its error as it is.
  Error (*WriteFailed)(const Error& e, const std::string& volumePath) = nullptr;
};
// The raw passes of block mode: every extent, at `base` plus its physical
// offset, pass by pass in chunks of at most 1 MiB through the open volume or
// device, a flush after each pass; `meter` is told of every chunk and carries
// the stop, and a stop flushes what was written unless the process is
// ending. Every pass draws its own pattern; `last` receives the last one's.
// `*written` counts the bytes written.
Error RawPasses(os::Handle volume, const std::string& volumePath,
                const std::vector<Extent>& extents, std::uint64_t base, OverwriteMode mode,
                std::int64_t passes, const RawRules& rules, OverwriteMeter& meter,
                std::uint64_t* written, PassPattern* last);
// The stream pre-pass of block mode, reporting as such with the raw passes
// of `extentBytes` each still to come; `rawHooks` receives the hooks for the
// raw passes (both watch the same stop flag).
Error PrePass(const CheckedTarget& target, const WipeOptions& opts, const WipeHooks* hooks,
              std::uint64_t extentBytes, WipeHooks* rawHooks);
// The read-back of the raw passes through the open volume, and what block
// mode reports: the volume, its cluster size and the extents.
// `direct`: the handle reads past the system's cache.
Error ReadBackBlocks(os::Handle volume, const std::string& volumePath, std::uint64_t clusterSize,
                     const std::vector<Extent>& extents, std::uint64_t base,
                     const PassPattern& last, bool direct, const WipeOptions& opts,
                     const WipeHooks* hooks, BlockResult* out);
bool SameExtents(const std::vector<Extent>& a, const std::vector<Extent>& b);
// The bytes of every extent, added up.
std::uint64_t ExtentBytes(const std::vector<Extent>& extents);
// "the file's extents changed during the stream pre-pass; ..."
Error ExtentsMoved();
Error WindowsBlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                            const WipeHooks* hooks);
Error LinuxBlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                          const WipeHooks* hooks);
// Buffers on a kDirectAlign boundary: Linux opens the block device for
// direct I/O, which takes no other, and Windows' unbuffered volume I/O wants
// sector alignment as well. The read-back past the cache asks for what the
// file system says (`align`, a power of two).
struct AlignedDelete {
  std::size_t Align = kDirectAlign;
  void operator()(unsigned char* p) const;
};
using AlignedBuffer = std::unique_ptr<unsigned char[], AlignedDelete>;
AlignedBuffer NewAligned(std::size_t n, std::size_t align = kDirectAlign);

// Linux: the raw passes of block mode. Every extent is overwritten through
// the block device `device`, open for direct I/O as `volume`, pass by pass in
// chunks of at most 1 MiB, with an fsync after each pass; `meter` is told of
// every chunk and carries the stop. A kernel that refuses writes to a mounted
// device (EBUSY) is named in the error. `*written` counts the bytes written.
// Every pass draws its own pattern; `last` (optional) receives the last one's.
Error OverwriteExtentsOnDevice(os::Handle volume, const std::string& device,
                               const std::vector<Extent>& extents, OverwriteMode mode,
                               std::int64_t passes, OverwriteMeter& meter, std::uint64_t* written,
                               PassPattern* last = nullptr);
// Linux: `device` (the --device option) must be a block device whose device
// number is the one of the file system that holds the target; otherwise the
// refusal says what is wrong and which device holds the file.
Error CheckBlockDevice(const CheckedTarget& target, const std::string& device);
// `hooks` (optional) receives the progress of the pre-pass and of the raw
// passes and carries the stop flag.
//
// Linux (the device from opts.Device): ext2/3/4 and xfs only; the FIEMAP map
// must hold extents without flags that make their place on the device unsure
// (fiemapFlagsUnfitForBlock); the device is checked again and opened for
// direct I/O; before the pre-pass and after it, the first bytes of every
// extent read through the device must be the file's own bytes read through
// the file system, and at least one compared sample must hold a byte that is
// not zero, or nothing is written through the device (this proves the map
// counts on this device: an xfs realtime file, whose blocks lie on another
// device, fails it); then the raw passes, an fsync after each, and the
// read-back.
Error BlockOverwrite(const CheckedTarget& target, const WipeOptions& opts, BlockResult* out,
                     const WipeHooks* hooks = nullptr);

// A file or folder goes through up to this many neutral names before it is
// removed, so the name it is removed under says nothing about it.
inline constexpr int kRenameAttempts = 3;
// The `attempt`th neutral name, taken at clock reading `nanos`.
std::string NeutralName(std::int64_t nanos, int attempt);
// Renames the checked target through neutral names and deletes it, all on one
// handle opened for deletion.
Error RenameAndDelete(const CheckedTarget& target);

// The checks of one regular file once its path is known: the guard by where
// the file really is, identity binding, the hard-link and storage refusals
// (on Linux the shared-extent one too, with the map that is the "before" of
// the in-place proof). WipeFile and the folder run share them.
struct FileChecks {
  CheckedTarget Target;
  PlaceMap Map;  // Linux: the checks' map
  bool Shared = false;
};
Error CheckFile(std::string_view absPath, const FileStatus& status, bool allowSystem,
                FileChecks* out);
// The checks of the request itself, in their order: passes clamped and
// limited, mode parsed, --yes, and in block mode the phrase.
Error CheckRequest(WipeOptions* opts);
// The warnings the checks of one file add to its report.
std::vector<std::string> FileWarnings(const FileChecks& checks);

// What the overwrite, read-back, rename and delete of one checked file did.
struct FileWipe {
  std::uint64_t BytesWritten = 0;  // also when the overwrite or read-back failed
  bool Verified = false;
  bool ReadBack = false;           // the read-back began: Verify holds it
  Verification Verify;
  BlockResult Block;
  bool Deleted = false;
  // "overwrite completed but delete failed: ..." when the deletion failed.
  std::string DeleteError;
};
// Overwrites the checked file, reads it back, and with opts.DeleteAfter
// renames and deletes it. An error of the overwrite or its read-back is
// returned, with what was written and compared by then; a delete failure is
// not an error, it is in DeleteError.
Error WipeChecked(const FileChecks& checks, const WipeOptions& opts, const WipeHooks& hooks,
                  FileWipe* out);

// A report in its "running" state for a request past its checks: a new task
// identifier, the start time, the request's fields and the run's warnings.
WipeReport NewRunReport(const WipeOptions& opts, const os::Instant& started);

}  // namespace ww
