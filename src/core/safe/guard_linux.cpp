// The Linux form of the system path guard, on the text of a path alone, and
// the POSIX lexical cleaning it matches on. Pure text, so it builds and is
// tested everywhere.
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/safe/safe.h"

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

std::string CleanPosixPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        // A relative path may climb above where it starts; "/.." is "/".
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string PosixDirPart(std::string_view path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) return ".";
  if (cut == 0) return "/";
  return CleanPosixPath(path.substr(0, cut));
}

std::string PosixJoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : CleanPosixPath(name);
  if (name.empty()) return CleanPosixPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPosixPath(joined);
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
      return Error::Msg("refuse system/sensitive path without --allow-system: " + cleaned);
    }
  }
  for (std::string_view marker : kAppDataMarkers) {
    if (cleaned.find(marker) != std::string::npos) {
      return Error::Msg("refuse application data path without --allow-system: " + cleaned);
    }
  }
  return {};
}

}  // namespace ww
