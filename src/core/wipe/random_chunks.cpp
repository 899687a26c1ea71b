// SPDX-License-Identifier: Apache-2.0
// Random chunks made ahead. With the page cache taking every write and the
// device writing back at the same time, a chunk's keystream is the one piece
// of a random pass that the device does not hide: made on the writing thread,
// it adds its time to the pass. A helper thread makes the chunks to come
// while the caller writes; the caller takes whatever of the chunk it needs
// that the helper has not begun, so it never waits for more than one slice in
// progress, and a helper starved of a processor (a busy two-core machine)
// costs no more than filling alone did.
//
// Four chunks ahead rather than one: the writing thread stalls now and then
// (the device's queue is full, the kernel throttles dirty pages) and then
// catches up at copying speed, which only chunks made during the stall allow.
// Measured on a 2-core virtual machine, 1 GiB: one chunk ahead 2% slower than
// zero mode, four as fast.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/chacha20.h"
#include "core/os/os.h"
#include "core/wipe/units.h"

namespace ww {
namespace {

// Either thread takes a chunk's keystream a slice at a time, each slice the
// keystream at its own position, so the chunk comes out exactly as one call
// over all of it would make it. Four slices per chunk:
// fewer leave the writing thread waiting longer on a slice the helper holds,
// more cost a hand-over each.
constexpr std::size_t kSlice = 256 * 1024;
static_assert(kSlice % crypto::kChaCha20BlockSize == 0);

struct Job {
  const std::uint8_t* key = nullptr;  // the pass's key
  unsigned char* buf = nullptr;
  std::uint64_t position = 0;
  std::uint32_t n = 0;
  std::uint32_t slices = 0;
  std::atomic<std::uint32_t> next{0};  // the next slice to take
  std::atomic<std::uint32_t> done{0};  // slices made
};

// Takes and makes slices of `job` until none is left to take.
void MakeSlices(Job& job) {
  for (;;) {
    const std::uint32_t s = job.next.fetch_add(1, std::memory_order_relaxed);
    if (s >= job.slices) return;
    const std::size_t at = std::size_t{s} * kSlice;
    const std::size_t len = std::min<std::size_t>(kSlice, job.n - at);
    KeystreamAt(job.key, job.position + at, job.buf + at, len);
    // Release: the slice's bytes are there for whoever sees the count.
    job.done.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace

struct RandomChunks::State {
  // One chunk to come per slot, in chunk order from `head` on.
  struct Slot {
    Job job;
    std::unique_ptr<unsigned char[]> buf;
    bool prepared = false;  // planned and handed to the helper
  };
  Slot slots[kRandomAhead];
  int depth = 1;  // slots in use: kRandomAhead with a helper, else 1
  int head = 0;   // the slot of the chunk the next call returns
  bool started = false;
  PassPattern key;  // the pass's key, scrubbed with the state
  std::function<PlannedChunk()> plan;

  // Shared with the helper, under `mu`.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job*> queue;  // prepared jobs the helper has not taken, in order
  Job* busy = nullptr;     // the job the helper is taking slices of
  bool quit = false;
  std::thread helper;
  bool threaded = false;

  void HelperLoop() {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return !queue.empty() || quit; });
        if (quit) return;
        job = queue.front();
        queue.pop_front();
        busy = job;
      }
      MakeSlices(*job);
      {
        std::lock_guard<std::mutex> lock(mu);
        busy = nullptr;
      }
      cv.notify_all();
    }
  }

  // The chunk of `n` bytes at `position` into `slot`, handed to the helper.
  void Prepare(Slot& slot, std::uint64_t position, std::uint32_t n) {
    slot.prepared = true;
    Job& job = slot.job;
    job.key = key.Key;
    job.buf = slot.buf.get();
    job.position = position;
    job.n = n;
    job.slices = static_cast<std::uint32_t>((std::size_t{n} + kSlice - 1) / kSlice);
    job.next.store(0, std::memory_order_relaxed);
    job.done.store(0, std::memory_order_relaxed);
    if (!threaded) return;
    {
      std::lock_guard<std::mutex> lock(mu);
      queue.push_back(&job);
    }
    cv.notify_all();
  }

  // The next planned chunk into `slot`, unless the plan is over.
  void PrepareNextPlanned(Slot& slot) {
    const PlannedChunk c = plan();
    if (c.Size == 0 || c.Size > kOverwriteChunk) return;
    Prepare(slot, c.Position, c.Size);
  }

  // Makes what is left of the job here, then waits for a slice the helper
  // still makes; afterwards the helper no longer touches the job.
  void Finish(Job& job) {
    if (threaded) {
      std::lock_guard<std::mutex> lock(mu);
      // Not begun by the helper: this thread makes all of it.
      const auto it = std::find(queue.begin(), queue.end(), &job);
      if (it != queue.end()) queue.erase(it);
    }
    MakeSlices(job);
    if (!threaded) return;
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this, &job] {
      return job.done.load(std::memory_order_acquire) == job.slices && busy != &job;
    });
  }
};

RandomChunks::RandomChunks(const std::uint8_t key[32], std::function<PlannedChunk()> plan)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  std::memcpy(st.key.Key, key, sizeof st.key.Key);
  st.key.Random = true;
  st.slots[0].buf.reset(new unsigned char[kOverwriteChunk]);
  if (!plan) return;
  st.plan = std::move(plan);
  for (int i = 1; i < kRandomAhead; ++i) st.slots[i].buf.reset(new unsigned char[kOverwriteChunk]);
  try {
    st.helper = std::thread([&st] { st.HelperLoop(); });
    st.threaded = true;
    st.depth = kRandomAhead;
  } catch (const std::system_error&) {
    // No thread to be had: every chunk is made when it is asked for.
    for (int i = 1; i < kRandomAhead; ++i) st.slots[i].buf.reset();
  }
}

RandomChunks::~RandomChunks() {
  State& st = *state_;
  if (!st.threaded) return;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.quit = true;
    st.queue.clear();
  }
  st.cv.notify_all();
  st.helper.join();
}

Error RandomChunks::Next(std::uint64_t position, std::uint32_t n, const unsigned char** out) {
  State& st = *state_;
  *out = nullptr;
  if (n > kOverwriteChunk) return Error::Msg("random fill larger than the keystream");
  if (st.threaded) {
    if (!st.started) {
      for (State::Slot& slot : st.slots) st.PrepareNextPlanned(slot);
    } else {
      // The chunk the last call returned has been written: its slot takes
      // the next planned chunk.
      st.PrepareNextPlanned(st.slots[(st.head + st.depth - 1) % st.depth]);
    }
  }
  st.started = true;
  State::Slot& slot = st.slots[st.head];
  if (!slot.prepared) st.Prepare(slot, position, n);
  Job& job = slot.job;
  st.Finish(job);
  // Not the chunk planned (a short write moved it): made anew at its place.
  if (job.position != position || job.n < n) KeystreamAt(st.key.Key, position, job.buf, n);
  slot.prepared = false;
  *out = job.buf;
  st.head = (st.head + 1) % st.depth;
  return {};
}

}  // namespace ww
