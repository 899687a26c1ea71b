// SPDX-License-Identifier: Apache-2.0
// Lexical path handling in the Windows manner. Pure text: nothing here looks
// at the file system, so the same rules hold in every build.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/safe/path.h"
#include "core/safe/rules.h"

namespace ww {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Does `s` begin with `prefix` (letters in either case, either separator for a
// backslash), followed by a separator or the end?
bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] == '\\') {
      if (!IsSep(s[i])) return false;
    } else if (AsciiUpper(prefix[i]) != AsciiUpper(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || IsSep(s[prefix.size()]);
}

// Up to, not including, the second separator from `from` on (host and share).
std::size_t UncLen(std::string_view path, std::size_t from) {
  int seps = 0;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (IsSep(path[i]) && ++seps == 2) return i;
  }
  return path.size();
}

std::size_t VolumeNameLen(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !IsSep(path[0])) return 0;
  if (HasPrefixFold(path, "\\\\.\\UNC")) return UncLen(path, 8);
  if (HasPrefixFold(path, "\\\\.") || HasPrefixFold(path, "\\\\?") ||
      HasPrefixFold(path, "\\??")) {
    if (path.size() == 3) return 3;
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (IsSep(path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && IsSep(path[1])) return UncLen(path, 2);
  return 0;
}

std::string Backslashed(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

std::string VolumeName(std::string_view path) {
  return Backslashed(path.substr(0, VolumeNameLen(path)));
}

std::string CleanPath(std::string_view path) {
  const std::size_t volLen = VolumeNameLen(path);
  std::string out = Backslashed(path.substr(0, volLen));
  std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    // A bare UNC or device name is a name, not a directory to stand in.
    if (volLen > 1 && IsSep(path[0]) && IsSep(path[1])) return out;
    return out + ".";
  }

  const bool rooted = IsSep(rest[0]);
  // `out` holds the volume; `base` is where the cleanable part starts, and
  // `floor` how far a ".." may eat back (past the root, or past leading ".."s).
  const std::size_t base = out.size();
  if (rooted) out.push_back('\\');
  const std::size_t start = out.size();
  std::size_t floor = start;

  std::size_t r = 0;
  const std::size_t n = rest.size();
  while (r < n) {
    if (IsSep(rest[r])) {
      ++r;
      continue;
    }
    std::size_t end = r;
    while (end < n && !IsSep(rest[end])) ++end;
    std::string_view elem = rest.substr(r, end - r);
    r = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        // Drop the last element and the separator before it.
        std::size_t w = out.size();
        while (w > floor && out[w - 1] != '\\') --w;
        out.resize(w > floor ? w - 1 : floor);
      } else if (!rooted) {
        if (out.size() > start) out.push_back('\\');
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > start) out.push_back('\\');
    out += elem;
  }
  if (out.size() == base) out.push_back('.');
  return out;
}

std::string DirPart(std::string_view path) {
  const std::size_t volLen = VolumeNameLen(path);
  std::size_t i = path.size();
  while (i > volLen && !IsSep(path[i - 1])) --i;
  std::string vol = Backslashed(path.substr(0, volLen));
  std::string dir = CleanPath(path.substr(volLen, i - volLen));
  // A bare UNC volume stays bare: "\\host\share" + "." would be another name.
  if (dir == "." && volLen > 2) return vol;
  return vol + dir;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  if (IsSep(dir.back())) {
    // Never turn two plain elements into a UNC name by doubling the separator.
    while (!name.empty() && IsSep(name.front())) name.remove_prefix(1);
  } else if (dir.back() != ':') {
    // "C:" + "f" stays drive-relative, as the system reads it.
    joined.push_back('\\');
  }
  joined += name;
  return CleanPath(joined);
}

namespace {

// One element of a path compared as Windows compares names: each code point
// of the Basic Multilingual Plane upper-cased (the volume's upcase table is
// made from that mapping), anything else, bytes that are no UTF-8 included,
// as it is.
bool SameNameFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = 0, cb = 0;
    bool badA = false, badB = false;
    const std::size_t na = text::DecodeUtf8(a, i, &ca, &badA);
    const std::size_t nb = text::DecodeUtf8(b, j, &cb, &badB);
    if (badA || badB) {
      if (!(badA && badB && a[i] == b[j])) return false;
    } else if (text::SimpleUpperBmp(ca) != text::SimpleUpperBmp(cb)) {
      return false;
    }
    i += na;
    j += nb;
  }
  return i == a.size() && j == b.size();
}

// The elements after the volume name; false when one is "." or "..", which
// a cleaned absolute path has none of.
bool Elements(std::string_view rest, std::vector<std::string_view>* out) {
  std::size_t at = 0;
  while (at < rest.size()) {
    if (IsSep(rest[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < rest.size() && !IsSep(rest[end])) ++end;
    const std::string_view e = rest.substr(at, end - at);
    if (e == "." || e == "..") return false;
    out->push_back(e);
    at = end;
  }
  return true;
}

}  // namespace

bool WindowsPathBelow(std::string_view path, std::string_view folder) {
  const std::size_t pv = VolumeNameLen(path);
  const std::size_t fv = VolumeNameLen(folder);
  if (pv == 0 || fv == 0) return false;
  // The volume: a drive letter or a share, whose names compare like any other.
  if (!SameNameFold(Backslashed(path.substr(0, pv)), Backslashed(folder.substr(0, fv)))) {
    return false;
  }
  // A drive-relative "C:x" is no place at all.
  const std::string_view prest = path.substr(pv), frest = folder.substr(fv);
  if ((!prest.empty() && !IsSep(prest[0])) || (!frest.empty() && !IsSep(frest[0]))) return false;
  std::vector<std::string_view> pe, fe;
  if (!Elements(prest, &pe) || !Elements(frest, &fe) || pe.size() <= fe.size()) return false;
  for (std::size_t k = 0; k < fe.size(); ++k) {
    if (!SameNameFold(pe[k], fe[k])) return false;
  }
  return true;
}

bool WindowsPathIsEntry(std::string_view path, std::string_view folder, std::string_view name) {
  if (!WindowsPathBelow(path, folder)) return false;
  std::vector<std::string_view> pe, fe;
  if (!Elements(path.substr(VolumeNameLen(path)), &pe) ||
      !Elements(folder.substr(VolumeNameLen(folder)), &fe)) {
    return false;
  }
  return pe.size() == fe.size() + 1 && SameNameFold(pe.back(), name);
}

// Windows names are UTF-16: an unpaired surrogate is shown as U+FFFD and
// given as the name's UTF-16LE code units in hex.
std::string WindowsShownName(std::string_view name) { return text::ReplaceSurrogateForms(name); }

std::string WindowsExactName(std::string_view name) {
  std::u16string units;
  if (NameUnits(name, &units)) return {};
  std::string le;
  for (char16_t u : units) {
    le.push_back(static_cast<char>(u & 0xFF));
    le.push_back(static_cast<char>(u >> 8));
  }
  return text::Hex(le.data(), le.size());
}

}  // namespace ww
