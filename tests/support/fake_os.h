// An in-memory Windows-like machine behind the OS seam, for tests: files and
// folders (paths case-insensitive, backslash-separated), raw volume images,
// retrieval-pointer answers, a stepping clock and a deterministic random source.
// Every operation counts its calls, writes a line to the log and can be made to
// fail at its Nth call; handles are accounted so a test can prove each one was
// closed exactly once.
//
// While a FakeOs is alive it is the seam's table; its destructor restores the
// previous one (so instances nest: the newest one serves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/os/os.h"

namespace ww::testing {

enum class Op {
  FullPath, StatNoFollow, StatFollow,
  OpenRead, OpenReadWrite, CreateNew, FileSize, Seek, Read, Write, Flush, Close,
  Rename, Remove, MakeDir,
  OpenForExtents, RetrievalPointers, DiskFreeSpace, OpenRawVolume, ReadAt, WriteAt,
  Now, Random, Sha256,
  kCount
};
const char* OpName(Op op);
inline constexpr int kOpCount = static_cast<int>(Op::kCount);

// The system error for a last-error code, as the seam reports it.
Error SysError(std::uint32_t code);

class FakeOs {
 public:
  FakeOs();
  ~FakeOs();
  FakeOs(const FakeOs&) = delete;
  FakeOs& operator=(const FakeOs&) = delete;

  // --- File system. Paths are absolute ("C:\dir\a.bin", "\\host\share\a");
  // drive roots and UNC shares always exist. Parents are created as needed.
  void SetCwd(std::string dir);                        // for relative paths; default C:\work
  void AddDir(const std::string& path);
  void AddFile(const std::string& path, std::string bytes, std::uint32_t attributes = 0);
  // An entry with the statuses given as they are (links, junctions, sockets...);
  // a non-empty followError makes the following query fail with it.
  void AddSpecial(const std::string& path, const os::EntryStatus& noFollow,
                  const os::EntryStatus& follow, Error followError = {});
  // Another program holds the file open without sharing: opens, renames and
  // removals fail with a sharing violation.
  void Lock(const std::string& path, bool locked = true);
  bool Exists(const std::string& path) const;
  std::string Contents(const std::string& path) const;
  // Names directly inside a folder, in sorted order.
  std::vector<std::string> Names(const std::string& dir) const;

  // --- Volume layer.
  // A raw volume image that OpenRawVolume(volumePath) reaches, zero-filled.
  void AddVolume(const std::string& volumePath, std::size_t size);
  std::vector<unsigned char>& Volume(const std::string& volumePath);
  // What a retrieval-pointer request on this file returns. When `bytes` is
  // longer than the caller's buffer the request fails with ERROR_MORE_DATA.
  // Without an answer the request fails with ERROR_INVALID_FUNCTION.
  void SetRetrievalPointers(const std::string& path, std::vector<unsigned char> bytes);
  // Builds a response: run count, starting VCN, then (next VCN, LCN) pairs.
  static std::vector<unsigned char> RetrievalResponse(
      std::uint32_t runCount, std::int64_t startingVcn,
      const std::vector<std::pair<std::int64_t, std::int64_t>>& runs);
  void SetGeometry(std::uint32_t sectorsPerCluster, std::uint32_t bytesPerSector);

  // --- Clock and random source.
  // Now() returns `start`, then advances by `step` nanoseconds per call.
  void SetClock(os::Instant start, std::int64_t stepNanos = 1000000);
  // Random bytes from a fixed-seed generator (not secure; tests only).
  void SetRandomSeed(std::uint64_t seed);

  // --- Faults. Call `nth` of `op` (1-based, counted from the fake's start)
  // fails with `error`; nth == 0 makes every call fail.
  void Fail(Op op, int nth, Error error);
  void ClearFaults();
  // Runs `action` when call `nth` of `op` begins, before the call does its
  // work (for a test to act at a known moment, e.g. press Ctrl+C).
  void At(Op op, int nth, std::function<void()> action);
  int Calls(Op op) const;
  const std::vector<std::string>& Log() const { return log_; }
  // Log lines that start with `prefix` ("Write ", "WriteAt ", ...).
  std::vector<std::string> LogOf(const std::string& prefix) const;

  // --- Handles.
  int OpenHandles() const;                 // opened and not yet closed
  int BadCloses() const { return badCloses_; }  // closes of unknown or closed handles
  std::vector<std::string> OpenHandlePaths() const;

  // The instance the seam functions use (the one alive).
  static FakeOs* Current();

  // Implementation detail, public for the seam functions.
  struct Entry {
    std::string path;
    enum Kind { kFile, kDir, kSpecial } kind = kFile;
    std::string data;
    std::uint32_t attributes = 0;
    os::EntryStatus noFollow, follow;
    Error followError;
    bool locked = false;
    std::vector<unsigned char> retrieval;
    bool hasRetrieval = false;
  };
  struct OpenFile {
    std::string path;  // key of the entry, or of the volume
    bool volume = false;
    bool writable = false;
    std::int64_t pos = 0;
  };
  bool Enter(Op op, Error* injected);
  void Note(std::string line) { log_.push_back(std::move(line)); }
  static std::string Key(const std::string& path);
  std::string Absolute(const std::string& path) const;
  bool ParentExists(const std::string& path) const;
  Entry* Find(const std::string& path);
  os::Handle NewHandle(OpenFile f);
  OpenFile* FindHandle(os::Handle h);
  bool CloseHandle(os::Handle h);
  std::uint64_t NextRandom();

  std::map<std::string, Entry> entries;
  std::map<std::string, std::vector<unsigned char>> volumes;
  std::map<os::Handle, OpenFile> handles;
  std::string cwd = "C:\\work";
  std::uint32_t sectorsPerCluster = 8, bytesPerSector = 512;
  os::Instant clock{1765800000000000000LL, 3600};
  std::int64_t clockStep = 1000000;
  std::uint64_t randomState = 0x9E3779B97F4A7C15ULL;

 private:
  struct Fault {
    Op op;
    int nth;
    Error error;
  };
  os::OpsOverride override_;
  FakeOs* previous_;
  std::vector<Fault> faults_;
  struct Action {
    Op op;
    int nth;
    std::function<void()> run;
  };
  std::vector<Action> actions_;
  int calls_[kOpCount] = {};
  std::vector<std::string> log_;
  int badCloses_ = 0;
  os::Handle nextHandle_ = 100;
};

}  // namespace ww::testing
