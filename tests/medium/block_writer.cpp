// SPDX-License-Identifier: Apache-2.0
// The block writer one level down, for the ground-truth script: where the
// kernel refuses writes to a mounted device, block mode's raw passes are run
// here on the unmounted loop device instead, with the extents that the
// program's inspection read while the file system was mounted.
//
//   medium_block_writer --image IMG --device DEV --mode zero|random --size BYTES
//                       [--verify sample|full] EXTENTS
//
// EXTENTS is a file of lines "logical physical length" (bytes), in logical
// order from 0, covering the file's BYTES. It writes every extent once
// through DEV with the core's raw passes (OverwriteExtentsOnDevice: direct
// I/O, 1 MiB chunks, an fsync), reads them back past the cache and compares
// them with what the pass wrote as block mode does (VerifyExtents: every
// byte by default, or the sample), then reads the file's bytes back through
// DEV in logical order and prints
//   written: N
//   verified: true|false
//   bytes_compared: N
//   bytes_differed: N
//   first_differing_offset: N (on the device; only when something differed)
//   error: TEXT (the read-back's error; only when something differed)
//   sha256: HEX (of the first BYTES bytes, as the file now reads)
// A difference is an answer (exit 0, verified false); a read error is not.
//
// It writes to nothing but a loop device that is backed by IMG and not
// mounted: anything else is refused before the device is opened.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/sha256.h"
#include "core/os/os.h"
#include "core/wipe/units.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "medium_block_writer: %s\n", message.c_str());
  return 1;
}

std::string RealPath(const std::string& path) {
  char* p = realpath(path.c_str(), nullptr);
  if (p == nullptr) return {};
  std::string out(p);
  std::free(p);
  return out;
}

std::string FirstLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

// Whether device MAJ:MIN holds a mounted file system (mountinfo's third field).
bool Mounted(unsigned major, unsigned minor) {
  std::ifstream f("/proc/self/mountinfo");
  const std::string want = std::to_string(major) + ":" + std::to_string(minor);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev;
    fields >> id >> parent >> dev;
    if (dev == want) return true;
  }
  return false;
}

// The device must be a loop device backed by the image, and unmounted.
std::string CheckDevice(const std::string& device, const std::string& image) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return device + " is not a block device";
  const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
  const std::string sys = "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
  const std::string backing = FirstLine(sys + "/loop/backing_file");
  if (backing.empty()) return device + " is not a loop device with a backing file";
  const std::string want = RealPath(image);
  if (want.empty() || RealPath(backing) != want) {
    return device + " is backed by " + backing + ", not by " + image;
  }
  if (Mounted(maj, min)) return device + " is mounted";
  return {};
}

struct AlignedDelete {
  void operator()(unsigned char* p) const {
    ::operator delete(p, std::align_val_t{ww::kDirectAlign});
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string image, device, mode, extentsPath, verify = "full";
  std::uint64_t size = 0;
  bool sized = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--image" || a == "--device" || a == "--mode" || a == "--size" || a == "--verify") &&
        i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--image") image = v;
      if (a == "--device") device = v;
      if (a == "--mode") mode = v;
      if (a == "--verify") verify = v;
      if (a == "--size") {
        size = std::strtoull(v.c_str(), nullptr, 10);
        sized = true;
      }
    } else if (extentsPath.empty() && a.rfind("--", 0) != 0) {
      extentsPath = a;
    } else {
      extentsPath.clear();
      break;
    }
  }
  if (image.empty() || device.empty() || (mode != "zero" && mode != "random") || !sized ||
      (verify != "sample" && verify != "full") || extentsPath.empty()) {
    std::fprintf(stderr,
                 "usage: medium_block_writer --image IMG --device DEV --mode zero|random "
                 "--size BYTES [--verify sample|full] EXTENTS\n");
    return 2;
  }
  const ww::OverwriteMode overwrite = mode == "zero" ? ww::OverwriteMode::Zero : ww::OverwriteMode::Random;

  struct stat img {};
  if (stat(image.c_str(), &img) != 0) return Fail("cannot stat " + image);
  std::vector<ww::Extent> extents;
  {
    std::ifstream f(extentsPath);
    ww::Extent x;
    std::uint64_t covered = 0;
    while (f >> x.LogicalOffset >> x.PhysicalOffset >> x.Length) {
      if (x.LogicalOffset != covered) return Fail("extents are not contiguous from 0");
      // Direct I/O on a loop device goes by its 512-byte sectors (ext4 on a
      // small image has 1 KiB blocks).
      if (x.Length == 0 || x.Length % 512 != 0 || x.PhysicalOffset % 512 != 0 ||
          x.PhysicalOffset + x.Length > static_cast<std::uint64_t>(img.st_size)) {
        return Fail("extent outside the image or not aligned: " + std::to_string(x.PhysicalOffset) +
                    " " + std::to_string(x.Length));
      }
      covered += x.Length;
      extents.push_back(x);
    }
    if (extents.empty() || covered < size) return Fail("extents do not cover the file");
  }
  if (std::string why = CheckDevice(device, image); !why.empty()) return Fail("refused: " + why);

  ww::os::Handle raw = 0;
  if (ww::Error e = ww::os::Sys().OpenRawVolume(device, &raw); !e.ok()) {
    return Fail("open " + device + ": " + e.message());
  }
  ww::os::UniqueHandle volume(raw);
  std::uint64_t total = 0;
  for (const ww::Extent& x : extents) total += x.Length;
  ww::OverwriteMeter meter(nullptr, 1, total);
  std::uint64_t written = 0;
  ww::PassPattern last;
  if (ww::Error e =
          ww::OverwriteExtentsOnDevice(volume.get(), device, extents, overwrite, 1, meter, &written, &last);
      !e.ok()) {
    return Fail(e.message());
  }
  ww::VerifyMeter check(nullptr);
  ww::Verification v;
  const ww::Error differs =
      ww::VerifyExtents(volume.get(), device, extents, 0, last, verify, true, check, &v);
  if (!differs.ok() && v.BytesDiffered == 0) return Fail(differs.message());

  // The file as the device now holds it, in logical order.
  std::unique_ptr<unsigned char[], AlignedDelete> buf(static_cast<unsigned char*>(
      ::operator new(ww::kOverwriteChunk, std::align_val_t{ww::kDirectAlign})));
  ww::crypto::Sha256 hash;
  std::uint64_t left = size;
  for (const ww::Extent& x : extents) {
    for (std::uint64_t at = 0; at < x.Length && left > 0;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(x.Length - at, ww::kOverwriteChunk));
      std::uint32_t got = 0;
      if (ww::Error e = ww::os::Sys().ReadAt(volume.get(), x.PhysicalOffset + at, buf.get(), n, &got);
          !e.ok() || got != n) {
        return Fail("read back " + device + ": " + (e.ok() ? std::string("short read") : e.message()));
      }
      const auto use = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
      hash.Update(buf.get(), use);
      left -= use;
      at += n;
    }
  }
  std::uint8_t digest[ww::crypto::kSha256Size];
  hash.Final(digest);
  std::printf("written: %llu\nverified: %s\nbytes_compared: %llu\nbytes_differed: %llu\n",
              static_cast<unsigned long long>(written), differs.ok() ? "true" : "false",
              static_cast<unsigned long long>(v.BytesCompared),
              static_cast<unsigned long long>(v.BytesDiffered));
  if (v.HasDifference) {
    std::printf("first_differing_offset: %llu\n",
                static_cast<unsigned long long>(v.FirstDifferingOffset));
  }
  if (!differs.ok()) std::printf("error: %s\n", differs.message().c_str());
  std::printf("sha256: ");
  for (std::uint8_t b : digest) std::printf("%02x", b);
  std::printf("\n");
  return 0;
}
