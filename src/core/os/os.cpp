// SPDX-License-Identifier: Apache-2.0
#include "core/os/os.h"

#include <cstring>

#include "core/base/text.h"

namespace ww::os {
namespace {

// Holds the one table of system calls that the program goes through, and helpers built on it for
// identities, errors, handles, writes, paths and folders. The table is made from DefaultOps() at
// first use, and helpers that need the system reach it through Sys(). An OpsOverride therefore
// redirects them all until its destructor puts the saved table back. Nothing here locks the table,
// so it must not be replaced while another thread is using it.
Ops& Current() {
  static Ops ops = DefaultOps();
  return ops;
}

}  // namespace

const Ops& Sys() { return Current(); }

// Saves the table but leaves it in force, so that single entries can then be changed through -> or
// ops().
OpsOverride::OpsOverride() : saved_(Current()) {}
OpsOverride::OpsOverride(const Ops& replacement) : saved_(Current()) { Current() = replacement; }
// Restores the whole table as it was at construction, so nested overrides must end in reverse
// order.
OpsOverride::~OpsOverride() { Current() = saved_; }
Ops* OpsOverride::operator->() { return &Current(); }
Ops& OpsOverride::ops() { return Current(); }

// An identity with source kNone equals nothing, not even itself. Identities from different sources
// do not match either, even where SameVolume would accept their serials.
bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.From != FileIdentity::kNone && a.From == b.From && a.VolumeSerial == b.VolumeSerial &&
         std::memcmp(a.FileId, b.FileId, sizeof a.FileId) == 0;
}

bool SameVolume(const FileIdentity& a, const FileIdentity& b) {
  if (a.From == FileIdentity::kNone || b.From == FileIdentity::kNone) return false;
  // Between different sources only the low 32 bits count: 0x1122334455667788 matches 0x55667788.
  // From the same source the full values must agree.
  if (a.From == b.From) return a.VolumeSerial == b.VolumeSerial;
  // GetFileInformationByHandle knows only the 32-bit serial, the low half of FileIdInfo's.
  return (a.VolumeSerial & 0xFFFFFFFFu) == (b.VolumeSerial & 0xFFFFFFFFu);
}

std::string Shown(std::string_view path) {
  return text::ShowName(path, Sys().Flavor == Platform::Windows);
}

Error PathError(std::string_view op, std::string_view path, const Error& sys) {
  const std::string shown = Shown(path);
  std::string prefix;
  prefix.reserve(op.size() + shown.size() + 3);
  prefix.append(op).append(" ").append(shown).append(": ");
  return Error::Wrap(prefix, sys);
}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& o) noexcept {
  if (this != &o) {
    // The handle held so far is closed before the new one is taken. Without the self-check above,
    // moving an object onto itself would close its own handle.
    reset();
    h_ = o.h_;
    valid_ = o.valid_;
    o.valid_ = false;
  }
  return *this;
}

void UniqueHandle::reset() {
  if (valid_) {
    // Cleared before the call, so a later reset does not close the same handle twice.
    valid_ = false;
    Sys().Close(h_);
  }
}

Error CheckedWrite(const Error& e, std::uint32_t asked, std::uint32_t wrote) {
  if (!e.ok()) return e;
  // A write that reports no progress would keep WriteAll looping for ever, and one that reports
  // too much would carry its offset past the end. A short write passes.
  if (wrote == 0 || wrote > asked) return Error::Sys(SystemMessage(kErrWriteFault), kErrWriteFault);
  return {};
}

// One failed piece does not stop the others. The return value is success in every case, so the
// caller has to look at each piece's Result and Got.
Error ReadAtInTurn(Handle h, ReadPiece* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    ReadPiece& p = pieces[i];
    p.Got = 0;
    p.Result = Sys().ReadAt(h, p.Offset, p.Buf, p.Size, &p.Got);
  }
  return {};
}

Error WriteAll(Handle h, const std::string& path, const void* data, std::size_t n,
               std::uint64_t* written) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < n) {
    std::size_t left = n - done;
    // The call takes a 32-bit count, so pieces are capped at 1 GiB: 2.5 GiB goes out as 1, 1 and
    // 0.5 if no write falls short.
    auto chunk = static_cast<std::uint32_t>(left > 0x40000000u ? 0x40000000u : left);
    std::uint32_t wrote = 0;
    Error e = Sys().Write(h, p + done, chunk, &wrote);
    e = CheckedWrite(e, chunk, wrote);
    if (!e.ok()) {
      // Counts the bytes of the writes that succeeded before this one; nothing is added for the
      // failed call.
      if (written) *written = done;
      return PathError("write", path, e);
    }
    done += wrote;
  }
  if (written) *written = done;
  return {};
}

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `name` begins with `prefix`, ASCII letters in either case (NT device and
// directory names are ASCII and compared without case).
bool StartsNoCase(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(name[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

bool DriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Tries the DOS device prefixes, then the network prefix, then the drive table. With C mapped to
// \Device\HarddiskVolume3, the name \Device\HarddiskVolume3\x becomes \\?\C:\x. When it returns
// false, *out is empty.
bool DosPathFromNtName(std::string_view nt, const std::vector<std::pair<char, std::string>>& drives,
                       std::string* out) {
  out->clear();
  for (std::string_view dosDevices : {std::string_view("\\??\\"), std::string_view("\\GLOBAL??\\")}) {
    if (!StartsNoCase(nt, dosDevices)) continue;
    const std::string_view rest = nt.substr(dosDevices.size());
    if (rest.size() >= 2 && DriveLetter(rest[0]) && rest[1] == ':' &&
        (rest.size() == 2 || rest[2] == '\\')) {
      *out = "\\\\?\\" + std::string(rest.substr(0, 2)) + (rest.size() == 2 ? "\\" : std::string(rest.substr(2)));
      return true;
    }
    if (StartsNoCase(rest, "UNC\\") && rest.size() > 4 && rest[4] != '\\') {
      *out = "\\\\?\\UNC\\" + std::string(rest.substr(4));
      return true;
    }
    // The prefix has matched, so the name cannot be a device path, and the later steps are not
    // tried.
    return false;
  }
  constexpr std::string_view kMup = "\\Device\\Mup\\";
  if (StartsNoCase(nt, kMup)) {
    const std::string_view rest = nt.substr(kMup.size());
    // A redirector's own prefix (";LanmanRedirector\...") is no host name.
    if (rest.empty() || rest[0] == '\\' || rest[0] == ';') return false;
    *out = "\\\\?\\UNC\\" + std::string(rest);
    return true;
  }
  const std::pair<char, std::string>* best = nullptr;
  for (const auto& d : drives) {
    const std::string& dev = d.second;
    if (!DriveLetter(d.first) || dev.size() < 2 || dev[0] != '\\' || dev.back() == '\\') continue;
    // The match must end at a separator or at the end of the name, or \Device\HarddiskVolume1
    // would claim names on \Device\HarddiskVolume10.
    if (!StartsNoCase(nt, dev) || (nt.size() > dev.size() && nt[dev.size()] != '\\')) continue;
    // The longest device name wins, so a drive mapped to a deeper path is preferred over one that
    // contains it.
    if (best == nullptr || dev.size() > best->second.size()) best = &d;
  }
  if (best == nullptr) return false;
  const std::string_view rest = nt.substr(best->second.size());
  *out = std::string("\\\\?\\") + best->first + ":" + (rest.empty() ? std::string("\\") : std::string(rest));
  return true;
}

// Tries the full path first and climbs only when a parent is missing, so an existing parent costs
// no extra calls.
Error MakeDirs(const std::string& path) {
  Error e = Sys().MakeDir(path);
  if (e.ok()) return {};
  if (e.code() == kErrAlreadyExists || e.code() == kErrAccessDenied) {
    // Something is there (or the name is a drive root): fine if it is a directory.
    EntryStatus st;
    if (Sys().StatFollow(path, &st).ok()) {
      // On Linux the status carries st_mode instead of attributes.
      const bool dir = st.Posix ? (st.PosixMode & 0170000) == 0040000
                                : (st.Attributes & kAttrDirectory) != 0;
      if (dir) return {};
      return PathError("mkdir", path, Error::Sys(SystemMessage(kErrDirectory), kErrDirectory));
    }
    return PathError("mkdir", path, e);
  }
  // A missing parent: Windows says path not found, Linux (ENOENT) file not found.
  if (e.code() == kErrPathNotFound || e.code() == kErrFileNotFound) {
    // Create the parent first, then this one.
    std::size_t cut = path.find_last_of("\\/");
    while (cut != std::string::npos && cut > 0 && (path[cut - 1] == '\\' || path[cut - 1] == '/')) --cut;
    // Ends the recursion at a root or a drive: for C:\a the cut falls right after the colon, and
    // the first error is returned. For C:\a\b the parent is C:\a.
    if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':') {
      std::string parent = path.substr(0, cut);
      if (Error pe = MakeDirs(parent); !pe.ok()) return pe;
      Error again = Sys().MakeDir(path);
      // Already existing counts as success here: another process may have made the folder
      // meanwhile, or the path ends in a separator, so that the parent step has just made it.
      if (again.ok() || again.code() == kErrAlreadyExists) return {};
      return PathError("mkdir", path, again);
    }
  }
  return PathError("mkdir", path, e);
}

}  // namespace ww::os
