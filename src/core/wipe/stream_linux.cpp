// SPDX-License-Identifier: Apache-2.0
// Linux's watch over the passes of a stream overwrite: the write lease, the
// cache trail, and the check that nobody else wrote to the file.
#include <memory>
#include <string>
#include <vector>

#include "core/os/platform.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// The pages of what a pass wrote leave the page cache as the pass goes, a
// stretch at a time, once the device has them; a wipe of a large file then
// neither fills the cache with its bytes nor pushes out what the user had
// there. Start(stretch) begins its write-back; a stretch kCacheTrailSteps
// older is then waited for and dropped: that far behind its write-back is
// normally done, so the writing thread seldom waits for the device. Only
// hints: the pass's flush is what makes the data durable, and a failure
// shows there.
class CacheTrail {
 public:
  explicit CacheTrail(os::Handle file) : file_(file) {}
  void Start(std::uint64_t offset, std::uint64_t length) {
    (void)os::Sys().StartWriteback(file_, offset, length);
    pending_.push_back({offset, length});
    if (pending_.size() > kCacheTrailSteps) {
      const os::ByteRange old = pending_.front();
      pending_.erase(pending_.begin());
      (void)os::Sys().WaitWriteback(file_, old.Offset, old.Length);
      (void)os::Sys().DropCache(file_, old.Offset, old.Length);
    }
  }
  // After the pass's flush every page is clean: all of them go.
  void DropAll() {
    pending_.clear();
    (void)os::Sys().DropCache(file_, 0, 0);
  }
  // A new pass: what the last one left started is the flush's.
  void Reset() { pending_.clear(); }

 private:
  os::Handle file_;
  std::vector<os::ByteRange> pending_;  // started, not yet dropped, oldest first
};

class LinuxWatch : public StreamWatch {
 public:
  LinuxWatch(os::Handle file, std::string path) : file_(file), path_(std::move(path)), trail_(file) {}

  // Linux shares nothing by opening: a write lease makes the kernel tell us
  // when another program opens the file while we hold it. A file that
  // another program has open already (which is all the kernel says, readers
  // and writers alike) is not overwritten, as Windows refuses a file another
  // program writes to; where the file system has no leases (or will not give
  // one) the wipe goes on, with the size and write time checked at the end.
  Error Claim() override {
    Error le = os::Sys().TakeWriteLease(file_);
    if (le.code() == kErrnoAgain) {
      return Error::Wrap(
          "open " + os::Shown(path_) + ": the file is open in another program: ", le);
    }
    leased_ = le.ok();
    return {};
  }

  void BeginPass() override {
    trail_.Reset();
    unhinted_ = 0;
    hintFrom_ = 0;
  }

  // The device writes back what the pass wrote while the pass goes on,
  // kWritebackStep at a time, instead of all of it in the flush at the end.
  void Wrote(std::uint64_t at, std::uint64_t n) override {
    if (unhinted_ == 0) hintFrom_ = at;
    unhinted_ += n;
    if (unhinted_ >= kWritebackStep) {
      trail_.Start(hintFrom_, at + n - hintFrom_);
      unhinted_ = 0;
    }
  }

  // The write time our own last write left, before the flush gives others
  // the time to write.
  Error LastPassWritten() override {
    if (Error e = os::Sys().Identify(file_, &lastWrite_); !e.ok()) {
      return os::PathError("stat", path_, e);
    }
    return {};
  }

  void Flushed() override { trail_.DropAll(); }

  // Nobody wrote to the file after our last write (its write time is still
  // the one that write left) and nobody opened it while we held the lease.
  Error Finish() override {
    os::FileIdentity now;
    if (Error e = os::Sys().Identify(file_, &now); !e.ok()) return os::PathError("stat", path_, e);
    if (now.ModifiedNanos != lastWrite_.ModifiedNanos) {
      return Error::Msg("target was written by another program during the overwrite: " +
                        os::Shown(path_));
    }
    if (!leased_) return {};
    bool held = false;
    if (Error e = os::Sys().HoldsWriteLease(file_, &held); !e.ok()) {
      return os::PathError("lease", path_, e);
    }
    if (!held) {
      return Error::Msg("another program opened the target during the overwrite: " +
                        os::Shown(path_));
    }
    return {};
  }

 private:
  os::Handle file_;
  std::string path_;
  CacheTrail trail_;
  bool leased_ = false;
  os::FileIdentity lastWrite_;
  std::uint64_t unhinted_ = 0;
  std::uint64_t hintFrom_ = 0;
};

}  // namespace

std::unique_ptr<StreamWatch> LinuxStreamWatch(os::Handle file, const std::string& path) {
  return std::make_unique<LinuxWatch>(file, path);
}

}  // namespace ww
