// SPDX-License-Identifier: Apache-2.0
// The fill of a free-space run. Files of the run's own, in a folder of its
// own, take every free block the file system hands out; each further pass
// overwrites them in place; the last pass is read back; small files then
// take the free metadata records where the file system keeps small files'
// data in them; and everything goes again, largest files first, on every way
// out.
#include "core/wipe/free_fill.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/chacha20.h"
#include "core/os/os.h"
#include "core/safe/binding.h"
#include "core/safe/path.h"
#include "core/wipe/units.h"

namespace ww {

bool SpaceRefused(const Error& e) { return e.code() == os::kErrDiskFull; }
bool QuotaRefused(const Error& e) { return e.code() == os::kErrDiskQuota; }

PassPattern FilePattern(const PassPattern& pass, std::uint64_t index) {
  PassPattern p;
  p.Random = pass.Random;
  if (!pass.Random) return p;
  // Far above any offset a file has (they stay below 1 GiB): one 64-byte
  // block of the pass key's stream per file, its first 32 bytes the key.
  unsigned char block[64];
  KeystreamAt(pass.Key, (std::uint64_t{1} << 62) + index * 64, block, sizeof block);
  std::memcpy(p.Key, block, sizeof p.Key);
  std::memset(block, 0, sizeof block);
  return p;
}

namespace {

// Below this a file proves nothing about compression: a block or two.
constexpr std::uint64_t kAllocationCheckFrom = 64 * 1024;
// "A few allocation units": free space left after the fill up to this many
// units is what a file system keeps for itself, not data out of reach.
constexpr std::uint64_t kFewUnits = 16;
// Small records are numbered from here in the key space of a pass.
constexpr std::uint64_t kSmallIndexBase = std::uint64_t{1} << 40;

std::string Decimal(std::uint64_t n) { return std::to_string(n); }

// The bytes a pass writes into one file at its offsets: its keystream, or zeros.
class ChunkSource {
 public:
  // `planned`: the bytes the file is expected to take, written 1 MiB at a
  // time from its start; their keystream is made ahead on a helper thread
  // while earlier chunks are written (0: each chunk when it is asked for).
  explicit ChunkSource(const PassPattern& p, std::uint64_t planned = 0) {
    if (p.Random) {
      std::function<PlannedChunk()> plan;
      if (planned > kOverwriteChunk) {
        plan = [planned, at = std::uint64_t{0}]() mutable {
          if (at >= planned) return PlannedChunk{};
          const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(planned - at, kOverwriteChunk));
          PlannedChunk c{at, n};
          at += n;
          return c;
        };
      }
      random_ = std::make_unique<RandomChunks>(p.Key, std::move(plan));
    } else {
      zeros_.reset(new unsigned char[kOverwriteChunk]);
      std::memset(zeros_.get(), 0, kOverwriteChunk);
    }
  }
  Error Get(std::uint64_t at, std::uint32_t n, const unsigned char** out) {
    if (random_) return random_->Next(at, n, out);
    *out = zeros_.get();
    return {};
  }

 private:
  std::unique_ptr<RandomChunks> random_;
  std::unique_ptr<unsigned char[]> zeros_;
};

struct FillFile {
  std::string Name;
  CheckedTarget Target;
  std::uint64_t Index = 0;
  std::uint64_t Size = 0;
  PassPattern Last;
};

class Fill {
 public:
  Fill(os::Handle folder, const std::string& abs, const VolumeCheck& volume,
       const WipeOptions& opts, const WipeHooks& hooks, const FreeSpaceLimits& limits,
       FillOutcome* out)
      : folder_(folder), abs_(abs), volume_(volume), opts_(opts), hooks_(hooks), limits_(limits),
        out_(out) {
    unit_ = volume.Space.BlockSize > 0 ? volume.Space.BlockSize : 4096;
    TakeSpace(volume.Space);
    // A file system that tells nothing of its space (fusefat's statfs is all
    // zeros) is filled until it refuses; there is no count to hold it to.
    spaceKnown_ = volume.Space.Total > 0;
    if (!spaceKnown_) {
      out_->Warnings.push_back(
          "The file system does not say how much space it has: the fill went on until it "
          "refused more, and its free bytes before and after are not known.");
    }
  }

  bool Changed() const { return changed_; }

  Error Leftovers() {
    std::vector<Leftover> found;
    if (Error e = FindLeftovers(folder_, abs_, /*remove=*/true, &found); !e.ok()) return e;
    for (const Leftover& l : found) {
      if (l.Removable) {
        ++out_->Record.LeftoversRemoved;
        changed_ = true;
      } else {
        out_->Warnings.push_back("A fill folder of an earlier run was left alone: " + os::Shown(l.Path) +
                                 ": " + l.Reason + ".");
      }
    }
    // What a killed run left held space that is free again: the fill and
    // its checks count from what is free now. The file system gives freed
    // blocks back when it commits, so it commits first.
    if (out_->Record.LeftoversRemoved > 0) {
      (void)os::Sys().SyncFileSystem(folder_);
      os::SpaceInfo now;
      if (os::Sys().SpaceOf(folder_, abs_, &now).ok()) TakeSpace(now);
    }
    return {};
  }

  Error MakeFolder(const std::string& taskId) {
    for (int n = 1;; ++n) {
      dirName_ = std::string(kFillFolderPrefix);
      dirName_ += taskId;
      if (n > 1) {
        dirName_ += '-';
        dirName_ += Decimal(n);
      }
      dirPath_ = SysJoinPath(abs_, dirName_);
      Error e = os::Sys().MakeDir(dirPath_);
      if (e.ok()) break;
      if (e.code() != os::kErrAlreadyExists && e.code() != os::kErrFileExists) {
        return os::PathError("mkdir", dirPath_, e);
      }
      if (n == 100) return os::PathError("mkdir", dirPath_, e);
    }
    made_ = true;
    os::Handle raw = 0;
    if (Error e = os::Sys().OpenAt(folder_, dirName_, /*folder=*/true, &raw); !e.ok()) {
      return os::PathError("open", dirPath_, e);
    }
    dir_ = os::UniqueHandle(raw);
    if (Error e = os::Sys().Identify(raw, &dirId_); !e.ok()) return os::PathError("open", dirPath_, e);
    if (Error e = os::Sys().LockAt(raw, kLockName, /*create=*/true, &raw); !e.ok()) {
      return os::PathError("lock", SysJoinPath(dirPath_, kLockName), e);
    }
    lock_ = os::UniqueHandle(raw);
    // Compression would store the fill in fewer blocks than it covers; where
    // the file system has it, new files in the folder go without. Its refusal
    // is no failure: the allocation check below catches what compresses.
    (void)os::Sys().NoCompression(dir_.get(), dirPath_);
    return {};
  }

  // Blocks a file system keeps back from every data write (ext4's reserved
  // clusters) are free blocks like the others, and may hold what deleted
  // files left: for the fill they are lent to it, and given back as soon as
  // it ends. Never on the volume the system runs from; where they cannot be
  // lent (no root) they stay out of reach, and the report counts them.
  void LendReserve() {
    // xfs needs its pool to turn delayed allocations into real ones as the
    // file system fills: without it, written data was lost (measured), so
    // there it is only counted, never lent.
    if (volume_.KeepReserve || volume_.Space.Magic != os::kFsExt4) return;
    std::uint64_t units = 0, unit = 0;
    if (!os::Sys().GetReserve(folder_, &units, &unit).ok() || units == 0) return;
    if (!os::Sys().SetReserve(folder_, 0).ok()) return;
    lent_ = true;
    lentUnits_ = units;
    lentBytes_ = units * unit;
  }

  void GiveBackReserve() {
    if (!lent_) return;
    lent_ = false;
    if (Error e = os::Sys().SetReserve(folder_, lentUnits_); !e.ok()) {
      out_->Errors.push_back("the file system's reserve of " + Decimal(lentUnits_) +
                             " units could not be set back (until it is mounted again it has "
                             "none): " + e.message());
    }
  }

  // Pass 1: new files until the file system refuses more.
  Error FirstPass() {
    if (Error e = DrawPattern(opts_.Overwrite, &pass_); !e.ok()) return e;
    Progress(WipeStage::Fill, 1, 0, freeBefore_);
    bool ended = false;
    // The reserve file also makes room for what the file system takes back
    // when its own lent reserve returns: otherwise that would eat the room
    // the small records need.
    std::uint64_t reserve =
        spaceKnown_ ? std::min(limits_.ReserveSize, freeBefore_ / 8) : limits_.ReserveSize;
    if (reserve > 0) reserve += lentBytes_;
    while (!ended) {
      if (Error e = Stop(); !e.ok()) return e;
      if (total_ >= budget_) break;
      const std::uint64_t limit = files_.empty() && reserve > 0 ? reserve : limits_.FileLimit;
      if (Error e = NewFillFile(limit, &ended); !e.ok()) return e;
      if (spaceKnown_ && total_ > freeBefore_ + margin_) {
        return Error::Msg("the fill wrote " + Decimal(total_) + " bytes where " +
                          Decimal(freeBefore_) +
                          " were free: the file system compresses or de-duplicates what it is "
                          "given, and its free space was not overwritten: " + os::Shown(dirPath_));
      }
    }
    out_->Record.PassBytes.push_back(total_);
    out_->Record.FillFiles = files_.size();
    return MeasureLeft();
  }

  // Pass `k` (2 and on): every fill file again, in place.
  Error LaterPass(std::int64_t k) {
    if (Error e = DrawPattern(opts_.Overwrite, &pass_); !e.ok()) return e;
    std::uint64_t fillBytes = 0;
    for (const FillFile& f : files_) fillBytes += f.Size;
    passDone_ = 0;
    passSize_ = fillBytes;
    Progress(WipeStage::Pass, k, 0, fillBytes);
    for (FillFile& f : files_) {
      if (Error e = Rewrite(f, k); !e.ok()) return e;
    }
    out_->Record.PassBytes.push_back(passDone_);
    return {};
  }

  // The last pass of every fill file read back, by the file rules.
  Error VerifyAll() {
    VerifyMeter meter(&VerifyHooks());
    verifyTotal_ = 0;
    verifyBase_ = 0;
    for (const FillFile& f : files_) verifyTotal_ += f.Size;
    for (const FillFile& f : files_) {
      if (Error e = VerifyOne(f.Target, f.Size, f.Last, meter); !e.ok()) return e;
      verifyBase_ += f.Size;
    }
    return {};
  }

  // The small records read back the same way, each bound to what its name
  // reaches in the run's locked folder now.
  Error VerifySmall(std::uint64_t made, std::uint64_t size) {
    VerifyMeter meter(&VerifyHooks());
    verifyTotal_ = made * size;
    verifyBase_ = 0;
    for (std::uint64_t i = 0; i < made; ++i) {
      CheckedTarget t;
      if (Error e = BindByName(SmallName(i), &t); !e.ok()) return e;
      if (Error e = VerifyOne(t, size, FilePattern(pass_, kSmallIndexBase + i), meter); !e.ok()) {
        return e;
      }
      verifyBase_ += size;
    }
    return {};
  }

  // Small files, each holding as much of the last pass's bytes as one
  // metadata record keeps, until the file system refuses another: the free
  // records, and what deleted files left in them, are taken. The reserve
  // goes first, so folders and record tables have room to grow.
  Error SmallRecords() {
    if (limits_.ProbeMax == 0) return {};
    if (!files_.empty() && reserveKept_) {
      const FillFile reserve = files_.front();
      if (Error e = RemoveFile(reserve); !e.ok()) return e;
      files_.erase(files_.begin());
      reserveKept_ = false;
      // Blocks freed go back to the file system only once its journal has
      // the removal (ext4 keeps them until the commit).
      (void)os::Sys().SyncFileSystem(folder_);
    }
    std::uint64_t size = 0;
    if (Error e = Probe(&size); !e.ok()) return e;
    out_->Record.SmallRecordSize = size;
    if (size == 0) return {};
    const std::int64_t started = os::Sys().Now().UnixNanos;
    // The free records now, the run's own files and folder already counted.
    os::SpaceInfo now;
    const std::uint64_t freeRecords =
        os::Sys().SpaceOf(folder_, abs_, &now).ok() ? now.FreeFiles : 0;
    const std::uint64_t expected =
        volume_.Space.FreeFiles > 0 ? std::min(volume_.Space.FreeFiles, limits_.SmallRecordsMax)
                                    : limits_.SmallRecordsMax;
    // Each file flushed on its own, unless the whole file system can be at once.
    const bool syncAll = FreeSpaceRulesInForce().SyncsAll;
    std::uint64_t& made = smallMade_;
    smallSize_ = size;
    Progress(WipeStage::SmallRecords, 1, 0, expected);
    while (made < limits_.SmallRecordsMax &&
           os::Sys().Now().UnixNanos - started < limits_.SmallRecordsNanos) {
      if (Error e = Stop(); !e.ok()) return e;
      bool refused = false;
      if (Error e = SmallFile(made, size, !syncAll, &refused); !e.ok()) return e;
      if (refused) break;
      ++made;
      Progress(WipeStage::SmallRecords, 1, made, std::max(expected, made));
    }
    out_->Record.SmallRecords = made;
    // Free records the small files did not take keep what they held: out of
    // reach, where the file system counts them (inodes on Linux).
    if (freeRecords > made) {
      out_->Record.SmallRecordsLeft = freeRecords - made;
      out_->OutOfReach = true;
    }
    // What the records hold reaches the device before they are freed again.
    if (made > 0 && syncAll) {
      if (Error e = os::Sys().SyncFileSystem(dir_.get()); !e.ok()) {
        return os::PathError("sync", dirPath_, e);
      }
    }
    return VerifySmall(made, size);
  }

  // Before anything goes: what the run wrote, the folders' and records'
  // metadata included, reaches its place on the device. A block that only
  // ever reached the journal before it was freed would keep what it held.
  void Settle() {
    if (!made_) return;
    (void)os::Sys().SyncFileSystem(folder_);
    (void)os::Sys().CheckpointJournal(folder_);
  }

  // Everything the run made goes, largest files first (they free the most
  // space soonest), then the rest, the lock and the folder.
  void RemoveAll() {
    std::vector<FillFile> order = files_;
    std::stable_sort(order.begin(), order.end(),
                     [](const FillFile& a, const FillFile& b) { return a.Size > b.Size; });
    std::uint64_t removed = 0;
    bool all = true;
    const std::uint64_t count = order.size() + smallMade_;
    auto removeName = [&](const std::string& name) {
      if (Error e = os::Sys().RemoveAt(dir_.get(), name); !e.ok()) {
        all = false;
        if (out_->Errors.size() < 3) {
          out_->Errors.push_back(os::PathError("remove", SysJoinPath(dirPath_, name), e).message());
        }
      }
      ++removed;
      Progress(WipeStage::Remove, 1, removed, count);
    };
    for (const FillFile& f : order) removeName(f.Name);
    for (std::uint64_t i = 0; i < smallMade_; ++i) removeName(SmallName(i));
    files_.clear();
    smallMade_ = 0;
    if (!made_) {
      out_->Removed = true;
      return;
    }
    if (lock_.valid()) {
      if (Error e = FreeSpaceRulesInForce().DropLock(dir_.get(), kLockName, lock_.get()); !e.ok()) {
        all = false;
        out_->Errors.push_back(os::PathError("remove", SysJoinPath(dirPath_, kLockName), e).message());
      }
      lock_.reset();
    }
    dir_.reset();
    if (all) {
      if (Error e = RemoveFolder(); !e.ok()) {
        all = false;
        out_->Errors.push_back(e.message());
      }
    }
    if (!all) {
      out_->Errors.push_back("the fill folder stays: " + os::Shown(dirPath_) +
                             " (a later run in the same folder removes it)");
    }
    out_->Removed = all;
  }

  void FinishRecord() {
    out_->BytesWritten = written_;
    // Blocks freed by the removal are counted once the file system has them.
    (void)os::Sys().SyncFileSystem(folder_);
    (void)os::Sys().CheckpointJournal(folder_);
    os::SpaceInfo after;
    if (os::Sys().SpaceOf(folder_, abs_, &after).ok()) {
      out_->Record.FreeAfter = std::max(after.Free, after.Available);
    }
  }

 private:
  const WipeHooks& VerifyHooks() {
    verifyHooks_ = hooks_;
    verifyHooks_.Stage = WipeStage::Verify;
    verifyHooks_.Later = 0;
    if (hooks_.Progress != nullptr) {
      verifyHooks_.Progress = &Fill::OnVerify;
      verifyHooks_.Ctx = this;
    }
    return verifyHooks_;
  }

  Error VerifyOne(const CheckedTarget& t, std::uint64_t size, const PassPattern& last,
                  VerifyMeter& meter) {
    WrittenStream w;
    w.Size = static_cast<std::int64_t>(size);
    w.Ranges = {{0, size}};
    w.Last = last;
    out_->ReadBack = true;
    return VerifyStream(t, "", w, opts_.Verify, meter, &out_->Verify);
  }

  Error BindByName(const std::string& name, CheckedTarget* t) {
    const std::string path = SysJoinPath(dirPath_, name);
    os::Handle raw = 0;
    if (Error e = os::Sys().OpenAt(dir_.get(), name, /*folder=*/false, &raw); !e.ok()) {
      return os::PathError("open", path, e);
    }
    os::UniqueHandle h(raw);
    return Bind(h.get(), path, t);
  }

  static void OnVerify(void* ctx, const WipeProgress& p) {
    auto* self = static_cast<Fill*>(ctx);
    self->Progress(WipeStage::Verify, 1, self->verifyBase_ + p.Done, self->verifyTotal_);
  }

  void Progress(WipeStage stage, std::int64_t pass, std::uint64_t done, std::uint64_t size) {
    if (hooks_.Progress == nullptr) return;
    WipeProgress p;
    p.Stage = stage;
    p.Pass = pass;
    p.Passes = opts_.Passes;
    p.Done = done;
    p.Size = std::max(size, done);
    hooks_.Progress(hooks_.Ctx, p);
  }

  Error Stop() const {
    if (hooks_.Stop == nullptr || hooks_.Stop->load(std::memory_order_relaxed) == kKeepGoing) {
      return {};
    }
    if (!changed_ && written_ == 0) return InterruptedBeforeChange();
    return Error::Msg("interrupted after " + Decimal(written_) + " bytes of the free space were " +
                      "written; the fill was removed again");
  }

  // The free space the fill counts against: what is free before it begins.
  void TakeSpace(const os::SpaceInfo& space) {
    freeBefore_ = std::max(space.Free, space.Available);
    out_->FreeBefore = freeBefore_;
    // On the volume the system runs from the fill stops where an ordinary
    // user's writes would: the reserve stays the system's.
    budget_ = volume_.KeepReserve ? space.Available : UINT64_MAX;
    // Compression or de-duplication shows as more bytes written than were free.
    margin_ = std::max<std::uint64_t>(freeBefore_ / 64, std::uint64_t{64} << 20);
  }

  // The file system's view of the free space the fill did not take, while
  // the fill files still hold the rest: reserved blocks, a quota, blocks
  // ordinary writes cannot take.
  Error MeasureLeft() {
    os::SpaceInfo s;
    if (Error e = os::Sys().SpaceOf(folder_, abs_, &s); !e.ok()) {
      return Error::Wrap("free space of " + os::Shown(abs_) + ": ", e);
    }
    FreeSpaceRecord& r = out_->Record;
    r.Reserved = s.Free > s.Available ? s.Free - s.Available : 0;
    if (quotaHit_) {
      r.Quota = s.Available;
    } else {
      r.LeftAfterFill = s.Available;
    }
    // What statfs leaves out (xfs's free lists and group reservations) is
    // free all the same, and was not reached.
    std::uint64_t trueFree = 0;
    if (os::Sys().TrueFree(folder_, &trueFree).ok()) {
      const std::uint64_t counted = r.Reserved + r.Quota + r.LeftAfterFill;
      if (trueFree > counted) r.LeftAfterFill += trueFree - counted;
    }
    out_->OutOfReach = r.Reserved + r.Quota + r.LeftAfterFill > kFewUnits * unit_;
    return {};
  }

  // One new fill file of up to `limit` bytes in pass 1. `*ended`: the file
  // system took nothing more (not a byte in a new file), or the budget is used.
  Error NewFillFile(std::uint64_t limit, bool* ended) {
    const std::uint64_t index = nextIndex_++;
    FillFile f;
    f.Name = "fill-" + Decimal(index);
    f.Index = index;
    f.Last = FilePattern(pass_, index);
    os::Handle raw = 0;
    const std::string path = SysJoinPath(dirPath_, f.Name);
    if (Error e = os::Sys().CreateAt(dir_.get(), f.Name, &raw); !e.ok()) {
      if (SpaceRefused(e) || QuotaRefused(e)) {
        if (QuotaRefused(e)) quotaHit_ = true;
        *ended = true;
        return {};
      }
      return os::PathError("open", path, e);
    }
    os::UniqueHandle h(raw);
    if (Error e = Bind(h.get(), path, &f.Target); !e.ok()) return e;
    files_.push_back(f);
    FillFile& kept = files_.back();
    if (files_.size() == 1 && limit < limits_.FileLimit) reserveKept_ = true;

    std::unique_ptr<StreamWatch> watch = Rules().Watch(h.get(), path);
    if (Error e = watch->Claim(); !e.ok()) return e;
    watch->BeginPass();
    ChunkSource source(kept.Last, std::min(limit, budget_ - total_));
    std::uint64_t size = 0;
    bool full = false;
    std::uint64_t firstRefused = 0;
    while (size < limit && total_ < budget_) {
      if (Error e = Stop(); !e.ok()) {
        kept.Size = size;
        return e;
      }
      const auto n = static_cast<std::uint32_t>(
          std::min<std::uint64_t>({step_, limit - size, budget_ - total_}));
      const unsigned char* data = nullptr;
      if (Error e = source.Get(size, n, &data); !e.ok()) return e;
      std::uint32_t wrote = 0;
      Error e = os::Sys().Write(h.get(), data, n, &wrote);
      if (wrote > n) wrote = n;
      if (wrote > 0) {
        changed_ = true;
        watch->Wrote(size, wrote);
        size += wrote;
        total_ += wrote;
        written_ += wrote;
        kept.Size = size;
        Progress(WipeStage::Fill, 1, total_, std::max(freeBefore_, total_));
      }
      // More written than was free: the file system stores less than it is
      // given. The check after the file would come a whole file later.
      if (spaceKnown_ && total_ > freeBefore_ + margin_) break;
      if (e.ok() && wrote == n) continue;
      // Once the file system has said it is full, another error of a write
      // ends the file as a refusal would: ntfs-3g answers some writes at a
      // full volume with EEXIST (under Wine "General failure"). What was
      // stored is read back all the same.
      if (!e.ok() && !SpaceRefused(e) && !QuotaRefused(e) && !full_) {
        // fusefat, which tells nothing of its space, answers a write at a
        // full volume with "access denied": where the space is not known,
        // that is the end too, and the report says which answer ended it.
        if (spaceKnown_ || e.code() != os::kErrAccessDenied) return os::PathError("write", path, e);
        out_->Warnings.push_back("The fill ended where the file system answered a write with \"" +
                                 e.message() + "\" instead of \"no space\": " + os::Shown(path) + ".");
        full_ = true;
      }
      if (QuotaRefused(e)) quotaHit_ = true;
      if (SpaceRefused(e) || QuotaRefused(e)) full_ = true;
      if (firstRefused == 0) firstRefused = step_;
      // The file system took less than it was given: smaller writes fill
      // what is left of this file's last allocation unit; a write of one
      // byte that stores nothing ends this file.
      if (wrote == 0 && step_ == 1) {
        full = true;
        break;
      }
      step_ = std::max<std::uint64_t>(1, step_ / 2);
    }
    bool flushRefused = false;
    if (Error e = FinishFillFile(h.get(), path, watch.get(), &kept, &flushRefused); !e.ok()) {
      return e;
    }
    if (kept.Size == 0) {
      // Not a byte in a new file: the free space is taken.
      h.reset();
      const FillFile empty = kept;
      files_.pop_back();
      if (Error e = RemoveFile(empty); !e.ok()) return e;
      *ended = true;
      return {};
    }
    // After a refusal the next file starts with writes half the size of the
    // one first refused here: new and smaller files until one stores nothing.
    if (firstRefused > 0) step_ = std::max<std::uint64_t>(1, firstRefused / 2);
    (void)full;
    // A full disk reported at the flush ends the fill, as one at a write would.
    *ended = total_ >= budget_ || flushRefused;
    return {};
  }

  // The file flushed (a full disk reported here ends the fill and is no
  // failure: what the file system kept is what counts), its allocation
  // checked against what it was given.
  Error FinishFillFile(os::Handle h, const std::string& path, StreamWatch* watch, FillFile* f,
                       bool* refused) {
    *refused = false;
    Error fe = os::Sys().Flush(h);
    if (!fe.ok()) {
      if (!SpaceRefused(fe) && !QuotaRefused(fe)) return os::PathError("sync", path, fe);
      *refused = true;
      if (QuotaRefused(fe)) quotaHit_ = true;
      // Keep only what the file system holds, and flush that.
      std::uint64_t allocated = 0;
      if (Error e = os::Sys().AllocatedSize(h, &allocated); !e.ok()) {
        return os::PathError("stat", path, e);
      }
      const std::uint64_t keep = std::min(f->Size, allocated - allocated % unit_);
      if (Error e = os::Sys().Truncate(h, static_cast<std::int64_t>(keep)); !e.ok()) {
        return os::PathError("truncate", path, e);
      }
      total_ -= f->Size - keep;
      f->Size = keep;
      if (Error e = os::Sys().Flush(h); !e.ok()) return os::PathError("sync", path, e);
    }
    // Taken after the flush: a write the file system refused (it was full)
    // may still have touched the file's times.
    if (Error e = watch->LastPassWritten(); !e.ok()) return e;
    watch->Flushed();
    if (f->Size >= kAllocationCheckFrom) {
      std::uint64_t allocated = 0;
      if (Error e = os::Sys().AllocatedSize(h, &allocated); !e.ok()) {
        return os::PathError("stat", path, e);
      }
      if (allocated < f->Size) {
        return Error::Msg("the file system stored " + Decimal(allocated) + " bytes for the " +
                          Decimal(f->Size) + " bytes of " + os::Shown(path) +
                          ": it compresses or de-duplicates what it is given, and its free "
                          "space was not overwritten");
      }
    }
    return watch->Finish();
  }

  // The checked target of a file the run made, bound to what `h` reaches.
  Error Bind(os::Handle h, const std::string& path, CheckedTarget* t) {
    t->AbsPath = path;
    t->DataFlags = os::kOpenNoFollow;
    if (Error e = os::Sys().Identify(h, &t->Identity); !e.ok()) return os::PathError("stat", path, e);
    return {};
  }

  Error Rewrite(FillFile& f, std::int64_t pass) {
    os::UniqueHandle h;
    if (Error e = OpenChecked(f.Target, TargetAccess::ReadWrite, "open", &h); !e.ok()) return e;
    const std::string& path = f.Target.AbsPath;
    std::unique_ptr<StreamWatch> watch = Rules().Watch(h.get(), path);
    if (Error e = watch->Claim(); !e.ok()) return e;
    watch->BeginPass();
    f.Last = FilePattern(pass_, f.Index);
    ChunkSource source(f.Last, f.Size);
    if (Error e = os::Sys().Seek(h.get(), 0); !e.ok()) return os::PathError("seek", path, e);
    std::uint64_t at = 0;
    while (at < f.Size) {
      if (Error e = Stop(); !e.ok()) return e;
      const auto n =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(f.Size - at, kOverwriteChunk));
      const unsigned char* data = nullptr;
      if (Error e = source.Get(at, n, &data); !e.ok()) return e;
      std::uint32_t wrote = 0;
      Error e = os::Sys().Write(h.get(), data, n, &wrote);
      e = os::CheckedWrite(e, n, wrote);
      if (!e.ok()) return os::PathError("write", path, e);
      watch->Wrote(at, wrote);
      at += wrote;
      passDone_ += wrote;
      written_ += wrote;
      Progress(WipeStage::Pass, pass, passDone_, passSize_);
    }
    if (Error e = watch->LastPassWritten(); !e.ok()) return e;
    if (Error e = os::Sys().Flush(h.get()); !e.ok()) return os::PathError("sync", path, e);
    watch->Flushed();
    std::int64_t size = 0;
    if (Error e = os::Sys().FileSize(h.get(), &size); !e.ok()) return os::PathError("stat", path, e);
    if (static_cast<std::uint64_t>(size) != f.Size) {
      return Error::Msg("fill file changed size during the pass: " + os::Shown(path));
    }
    return watch->Finish();
  }

  // The largest data a file keeps inside its record, found by trying: a
  // probe of n bytes is made, flushed and asked where its data is. The
  // record size says nothing certain (attributes and names share it).
  Error Probe(std::uint64_t* size) {
    *size = 0;
    bool resident = false;
    if (Error e = ProbeOne(1, &resident); !e.ok() || !resident) return e;
    std::uint64_t lo = 1, hi = limits_.ProbeMax + 1;  // lo resident, hi not
    while (hi - lo > 1) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (Error e = ProbeOne(mid, &resident); !e.ok()) return e;
      if (resident) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    *size = lo;
    return {};
  }

  Error ProbeOne(std::uint64_t n, bool* resident) {
    *resident = false;
    const std::string name = "probe-" + Decimal(n);
    const std::string path = SysJoinPath(dirPath_, name);
    os::Handle raw = 0;
    if (Error e = os::Sys().CreateAt(dir_.get(), name, &raw); !e.ok()) {
      if (SpaceRefused(e) || QuotaRefused(e)) return {};
      return os::PathError("open", path, e);
    }
    Error result;
    {
      os::UniqueHandle h(raw);
      const PassPattern p = FilePattern(pass_, kSmallIndexBase - 1);
      ChunkSource source(p);
      const unsigned char* data = nullptr;
      result = source.Get(0, static_cast<std::uint32_t>(n), &data);
      std::uint32_t wrote = 0;
      if (result.ok()) {
        Error e = os::Sys().Write(h.get(), data, static_cast<std::uint32_t>(n), &wrote);
        if (!e.ok() && !SpaceRefused(e) && !QuotaRefused(e)) result = os::PathError("write", path, e);
      }
      if (result.ok() && wrote == n && os::Sys().Flush(h.get()).ok()) {
        written_ += n;
        *resident = FreeSpaceRulesInForce().Resident(h.get(), n, volume_);
      }
    }
    if (Error e = os::Sys().RemoveAt(dir_.get(), name); !e.ok() && result.ok()) {
      result = os::PathError("remove", path, e);
    }
    return result;
  }

  static std::string SmallName(std::uint64_t i) { return "small-" + Decimal(i); }

  Error SmallFile(std::uint64_t i, std::uint64_t size, bool flush, bool* refused) {
    *refused = false;
    const std::string name = SmallName(i);
    const std::string path = SysJoinPath(dirPath_, name);
    os::Handle raw = 0;
    if (Error e = os::Sys().CreateAt(dir_.get(), name, &raw); !e.ok()) {
      if (SpaceRefused(e) || QuotaRefused(e)) {
        *refused = true;
        return {};
      }
      return os::PathError("open", path, e);
    }
    os::UniqueHandle h(raw);
    ChunkSource source(FilePattern(pass_, kSmallIndexBase + i));
    const unsigned char* data = nullptr;
    if (Error e = source.Get(0, static_cast<std::uint32_t>(size), &data); !e.ok()) return e;
    std::uint32_t wrote = 0;
    Error e = os::Sys().Write(h.get(), data, static_cast<std::uint32_t>(size), &wrote);
    if (e.ok() && wrote == size && flush) e = os::Sys().Flush(h.get());
    if (!e.ok() || wrote != size) {
      if (!e.ok() && !SpaceRefused(e) && !QuotaRefused(e)) return os::PathError("write", path, e);
      // The file system is out of records (or of room for them): this one goes.
      h.reset();
      *refused = true;
      if (Error re = os::Sys().RemoveAt(dir_.get(), name); !re.ok()) {
        return os::PathError("remove", path, re);
      }
      return {};
    }
    written_ += size;
    return {};
  }

  Error RemoveFile(const FillFile& f) {
    if (Error e = os::Sys().RemoveAt(dir_.get(), f.Name); !e.ok()) {
      return os::PathError("remove", f.Target.AbsPath.empty() ? SysJoinPath(dirPath_, f.Name)
                                                             : f.Target.AbsPath,
                           e);
    }
    return {};
  }

  // The fill folder, still the one the run made, removed through the named
  // folder's handle.
  Error RemoveFolder() {
    os::Handle raw = 0;
    if (Error e = os::Sys().OpenAt(folder_, dirName_, /*folder=*/false, &raw); !e.ok()) {
      return os::PathError("remove", dirPath_, e);
    }
    {
      os::UniqueHandle entry(raw);
      os::FileIdentity now;
      if (Error e = os::Sys().Identify(raw, &now); !e.ok()) return os::PathError("remove", dirPath_, e);
      if (!os::SameFile(now, dirId_)) {
        return Error::Msg("the fill folder was replaced while the run worked: " + os::Shown(dirPath_));
      }
    }
    if (Error e = os::Sys().RemoveFolderAt(folder_, dirName_); !e.ok()) {
      return os::PathError("remove", dirPath_, e);
    }
    return {};
  }

  os::Handle folder_;
  const std::string& abs_;
  const VolumeCheck& volume_;
  const WipeOptions& opts_;
  const WipeHooks& hooks_;
  const FreeSpaceLimits& limits_;
  FillOutcome* out_;

  std::string dirName_, dirPath_;
  os::UniqueHandle dir_, lock_;
  os::FileIdentity dirId_;
  bool made_ = false;
  bool changed_ = false;
  bool reserveKept_ = false;
  bool quotaHit_ = false;
  bool full_ = false;  // the file system has refused a write for space
  bool lent_ = false;
  std::uint64_t lentUnits_ = 0;
  std::uint64_t lentBytes_ = 0;
  std::vector<FillFile> files_;
  std::uint64_t nextIndex_ = 0;
  PassPattern pass_;
  std::uint64_t step_ = kOverwriteChunk;
  std::uint64_t unit_ = 4096;
  std::uint64_t freeBefore_ = 0, budget_ = 0, margin_ = 0;
  bool spaceKnown_ = true;
  std::uint64_t total_ = 0;     // pass 1's bytes so far
  std::uint64_t passDone_ = 0;  // a later pass's bytes so far
  std::uint64_t passSize_ = 0;
  std::uint64_t written_ = 0;   // everything, every pass
  std::uint64_t verifyTotal_ = 0, verifyBase_ = 0;
  WipeHooks verifyHooks_;
  std::uint64_t smallMade_ = 0, smallSize_ = 0;
};

}  // namespace

Error RunFill(os::Handle folder, const std::string& abs, const VolumeCheck& volume,
              const WipeOptions& opts, const WipeHooks& hooks, const FreeSpaceLimits& limits,
              const std::string& taskId, FillOutcome* out) {
  *out = FillOutcome{};
  Fill fill(folder, abs, volume, opts, hooks, limits, out);
  Error e = fill.Leftovers();
  if (e.ok()) e = fill.MakeFolder(taskId);
  if (e.ok()) {
    fill.LendReserve();
    e = fill.FirstPass();
    fill.GiveBackReserve();
  }
  for (std::int64_t k = 2; e.ok() && k <= opts.Passes; ++k) e = fill.LaterPass(k);
  if (e.ok()) e = fill.VerifyAll();
  if (e.ok()) e = fill.SmallRecords();
  out->Verified = e.ok();
  fill.Settle();
  fill.RemoveAll();
  fill.FinishRecord();
  if (e.code() == kErrInterruptedUnchanged && fill.Changed()) {
    e = Error::Msg("interrupted before the fill began; the leftovers of earlier runs were removed");
  }
  return e;
}

}  // namespace ww
