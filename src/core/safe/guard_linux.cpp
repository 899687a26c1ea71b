// SPDX-License-Identifier: Apache-2.0
// The Linux form of the system path guard, on the text of a path alone. Pure
// text, so it builds and is tested everywhere.
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/os.h"
#include "core/safe/guard.h"
#include "core/safe/path.h"

namespace ww {
namespace {

// First path elements that hold the system, its programs and its state.
// "lib" stands for every element that begins with it (/lib, /lib32, /lib64,
// /libx32), as multilib systems name them.
constexpr std::string_view kLinuxRoots[] = {
    "bin", "boot", "dev", "efi", "etc", "nix", "opt", "proc",
    "run", "sbin", "snap", "sys", "usr", "var",
};
constexpr std::string_view kLibPrefix = "lib";

// Below the roots, where users' own files live: removable media, the
// temporary folder kept across reboots, and home folders on image-based
// systems (Fedora Silverblue, for example).
constexpr std::string_view kUserPlaces[] = {"/run/media", "/var/tmp", "/var/home"};

// Application data under a home folder. Like the AppData marker, each needs
// a separator after it, so a file of that name is not caught, and it is
// matched at any depth: a home folder can be anywhere.
constexpr std::string_view kAppDataMarkers[] = {"/.config/", "/.local/share/"};

bool AtOrBelow(std::string_view path, std::string_view dir) {
  if (path.substr(0, dir.size()) != dir) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

}  // namespace

const std::vector<std::string>& LinuxProtectedFolders() {
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> out;
    for (std::string_view root : kLinuxRoots) out.push_back("/" + std::string(root));
    // The names of "lib*" that systems use; the text rule takes any.
    for (const char* lib : {"/lib", "/lib32", "/lib64", "/libx32"}) out.emplace_back(lib);
    return out;
  }();
  return folders;
}

const std::vector<std::string>& LinuxUserPlaces() {
  static const std::vector<std::string> places(std::begin(kUserPlaces), std::end(kUserPlaces));
  return places;
}

Error GuardLinuxPath(std::string_view path, bool allowSystem) {
  if (allowSystem) return {};
  // Linux names are case-sensitive: /ETC is not /etc, so nothing is folded.
  const std::string cleaned = CleanPosixPath(path);
  if (cleaned.size() > 1 && cleaned[0] == '/') {
    const std::string_view first = std::string_view(cleaned).substr(1, cleaned.find('/', 1) - 1);
    bool protectedRoot = first.substr(0, kLibPrefix.size()) == kLibPrefix;
    for (std::string_view root : kLinuxRoots) protectedRoot = protectedRoot || first == root;
    for (std::string_view place : kUserPlaces) {
      protectedRoot = protectedRoot && !AtOrBelow(cleaned, place);
    }
    if (protectedRoot) {
      return Error::Msg("refuse system/sensitive path without --allow-system: " +
                        os::Shown(cleaned));
    }
  }
  for (std::string_view marker : kAppDataMarkers) {
    if (cleaned.find(marker) != std::string::npos) {
      return Error::Msg("refuse application data path without --allow-system: " +
                        os::Shown(cleaned));
    }
  }
  return {};
}

}  // namespace ww
