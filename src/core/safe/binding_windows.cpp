// SPDX-License-Identifier: Apache-2.0
// The Windows rules of binding: the drive form of a final path, the guard on
// it, named streams, and the storage that keeps old data (compression,
// de-duplication, ReFS) with its warnings.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/base/warnings.h"
#include "core/os/os.h"
#include "core/safe/binding.h"
#include "core/safe/guard.h"
#include "core/safe/path.h"
#include "core/safe/rules.h"

namespace ww {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "host\X$\rest" (after the leading separators) as "X:\rest"; false when the
// share is not an administrative drive share.
bool AdminShare(std::string_view afterSeps, std::string* out) {
  const std::size_t host = afterSeps.find_first_of("\\/");
  if (host == std::string_view::npos || host == 0) return false;
  std::string_view share = afterSeps.substr(host + 1);
  if (share.size() < 2 || !IsDriveLetter(share[0]) || share[1] != '$') return false;
  if (share.size() > 2 && !IsSep(share[2])) return false;
  std::string rest(share.substr(2));
  *out = std::string(1, share[0]) + ":" + (rest.empty() ? std::string("\\") : rest);
  return true;
}

// Named streams hold data too. These errors mean the file system has none:
// Wine (handle EOF, invalid function), FAT and some shares (invalid
// parameter, not supported).
Error ListStreams(os::Handle entry, CheckedTarget* t) {
  if (Error e = os::Sys().Streams(entry, &t->Streams); !e.ok()) {
    t->Streams.clear();
    const std::uint32_t c = e.code();
    if (c != os::kErrHandleEof && c != os::kErrInvalidFunction && c != os::kErrInvalidParameter &&
        c != os::kErrNotSupported) {
      return Error::Wrap("cannot list the data streams of " + os::Shown(t->AbsPath) + ": ", e);
    }
  }
  return {};
}

std::string RealForm(std::string_view finalPath) { return CleanPath(DriveForm(finalPath)); }

Error Bind(os::Handle entry, bool allowSystem, CheckedTarget* t) {
  // What the handle reached must still be the regular file the checks saw, not
  // a link or folder put in its place since.
  if (!StillRegular(t->Identity, /*posix=*/false)) return Changed(t->AbsPath);
  // A reparse point that is the file itself (de-duplication) is served only
  // through its filter.
  t->DataFlags = (t->Identity.Attributes & os::kAttrReparsePoint) ? 0 : os::kOpenNoFollow;
  if (!allowSystem) {
    std::string final;
    if (Error e = FinalPathOf(entry, t->AbsPath, &final); !e.ok()) return e;
    t->RealPath = RealForm(final);
    if (Error e = GuardPathAgainst(t->RealPath, ProtectedRoots()); !e.ok()) return e;
  }
  if (Error e = ListStreams(entry, t); !e.ok()) return e;
  if (!os::Sys().FileSystemName(entry, &t->FileSystem).ok()) t->FileSystem.clear();
  return {};
}

bool Deduplicated(const CheckedTarget& t) {
  return (t.Identity.Attributes & os::kAttrReparsePoint) &&
         t.Identity.ReparseTag == os::kReparseTagDedup;
}

Error Storage(const CheckedTarget& t) {
  const char* feature = nullptr;
  if (t.Identity.Attributes & os::kAttrCompressed) {
    feature = "compressed";
  } else if (Deduplicated(t)) {
    feature = "deduplicated";
  } else if (t.FileSystem == "ReFS") {
    feature = "ReFS";
  }
  if (feature == nullptr) return {};
  return Error::Msg(std::string("refuse ") + feature +
                    " file without --allow-system: " + os::Shown(t.AbsPath));
}

// Compression, de-duplication, ReFS and EFS encryption, in that order.
std::vector<std::string> Warnings(const CheckedTarget& t) {
  std::vector<std::string> out;
  if (t.Identity.Attributes & os::kAttrCompressed) out.push_back(CompressedWarning());
  if (Deduplicated(t)) out.push_back(DeduplicatedWarning());
  if (t.FileSystem == "ReFS") out.push_back(RefsWarning());
  if (t.Identity.Attributes & os::kAttrEncrypted) out.push_back(EncryptedWarning());
  return out;
}

std::vector<std::string> ProtectedFolders() { return ProtectedRoots(); }

Error GuardFolderPlace(const std::string& real, const std::string&) {
  return GuardPathAgainst(real, ProtectedRoots());
}

Error WalkPlace(os::Handle folder, std::string_view shownPath, std::string* place) {
  std::string final;
  if (Error e = FinalPathOf(folder, shownPath, &final); !e.ok()) return e;
  *place = RealForm(final);
  return {};
}

// The final path of the entry's own handle (with the long-path fallback):
// a link the system hides has the place it leads to, which must be the
// entry's own name in the folder the walk found it in.
bool WithinWalk(os::Handle entry, const std::string& folderPlace, std::string_view name,
                std::string* place) {
  std::string final;
  if (folderPlace.empty() || !os::Sys().FinalPath(entry, &final).ok() || final.empty()) {
    return false;
  }
  *place = RealForm(final);
  return WindowsPathIsEntry(*place, folderPlace, name);
}

Error NoResolve(const std::string&, std::string* abs) {
  abs->clear();
  return {};
}

}  // namespace

std::string DriveForm(std::string_view p) {
  std::string out;
  if (p.size() >= 8 && IsSep(p[0]) && IsSep(p[1]) && p[2] == '?' && IsSep(p[3]) &&
      text::ToLowerSimple(p.substr(4, 3)) == "unc" && IsSep(p[7])) {
    if (AdminShare(p.substr(8), &out)) return out;
    return "\\\\" + std::string(p.substr(8));
  }
  if (p.size() >= 6 && IsSep(p[0]) && IsSep(p[1]) && p[2] == '?' && IsSep(p[3]) &&
      IsDriveLetter(p[4]) && p[5] == ':') {
    return std::string(p.substr(4));
  }
  if (p.size() >= 3 && IsSep(p[0]) && IsSep(p[1]) && p[2] != '?' && p[2] != '.' &&
      AdminShare(p.substr(2), &out)) {
    return out;
  }
  return std::string(p);
}

const TargetRules kWindowsTargetRules = {
    .Clean = &CleanPath,
    .DirPart = &DirPart,
    .Join = &JoinPath,
    .Guard = &GuardPath,
    .Resolve = &NoResolve,
    .RealForm = &RealForm,
    .Bind = &Bind,
    .Storage = &Storage,
    .StorageWarnings = &Warnings,
    .ProtectedFolders = &ProtectedFolders,
    .GuardFolderPlace = &GuardFolderPlace,
    .WalkPlace = &WalkPlace,
    .WithinWalk = &WithinWalk,
    .ShownName = &WindowsShownName,
    .ExactName = &WindowsExactName,
};

}  // namespace ww
