// SPDX-License-Identifier: Apache-2.0
#include "support/fake_os.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/volume/fiemap.h"
#include "core/safe/status.h"
#include "core/safe/path.h"
#include "core/safe/mounts.h"
#include "core/safe/binding.h"

namespace ww::testing {
namespace {

// Plays the operating system in memory: FakeTable builds a table of operations that work on the
// entries, junctions, mounts, volumes and handles of one FakeOs, which g_current names while it
// lives. An operation first passes through Enter, which counts the call, runs a test's actions and
// may inject an error. Paths become map keys through Key and Resolve, while open handles keep an
// entry's ID and so follow renames. Lx() chooses between Windows and Linux behaviour, the latter
// mostly in the Lx functions. Instances nest, and must end in reverse order, since the destructor
// restores the previous one.
FakeOs* g_current = nullptr;


// Needs a living FakeOs, as the pointer is not checked. Lx() does check it and answers false when
// there is none.
FakeOs& F() { return *g_current; }

bool Lx() { return g_current != nullptr && g_current->linux_; }

// Recognises roots without their closing separator, because that is what Parent returns: the
// parent of "C:\a" is "C:". The three-character form "c:\" is not matched here, and callers that
// can meet it test for it themselves.
bool IsRoot(const std::string& path) {
  if (Lx()) return path == "/";
  if (path.size() == 2 && path[1] == ':') return true;
  if (path.size() > 2 && path[0] == '\\' && path[1] == '\\') {
    // \\host\share: two elements after the leading separators.
    std::size_t a = path.find('\\', 2);
    // A share root has exactly one more separator after the two leading ones, so "\\host\share" is
    // a root and "\\host\share\a" is not.
    return a != std::string::npos && path.find('\\', a + 1) == std::string::npos;
  }
  return false;
}

// Works on the text alone and looks nothing up. On Linux "/a" gives "/" and "/" gives an empty
// string, which is what ends the loops that climb towards the root. On Windows "C:\a" gives "C:".
std::string Parent(const std::string& path) {
  if (Lx()) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos || path == "/") return {};
    return cut == 0 ? "/" : path.substr(0, cut);
  }
  std::size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos) return {};
  return path.substr(0, cut);
}

os::EntryStatus FileStatusOf(const FakeOs::Entry& e) {
  os::EntryStatus st;
  st.Attributes = e.attributes;
  st.FileType = os::kFileTypeDisk;
  st.FromHandle = true;
  st.Size = static_cast<std::int64_t>(e.data.size());
  return st;
}

FakeOs::OpenFile OpenOf(std::string key, std::uint64_t id, bool volume, bool writable) {
  FakeOs::OpenFile of;
  of.path = std::move(key);
  of.id = id;
  of.volume = volume;
  of.writable = writable;
  return of;
}

// Looks the entry up by ID on each call, so a handle still reaches its file after a rename. The
// result is null for raw volumes, for handles without an entry (ID 0) and once the entry has been
// removed. The kind is not checked, so a folder's handle yields the folder's entry.
FakeOs::Entry* FileOf(FakeOs::OpenFile* h) {
  if (!h || h->volume || h->id == 0) return nullptr;
  return F().FindId(h->id);
}

// The bytes a file handle reads and writes: the file's own, or a named stream's.
std::string& DataOf(FakeOs::Entry* e, FakeOs::OpenFile* h) {
  return h->stream.empty() ? e->data : e->streams[h->stream];
}
std::string NameOf(FakeOs::Entry* e, FakeOs::OpenFile* h) { return e->path + h->stream; }

// Must stand at the top of an operation, before entries are looked up: an action run by Enter may
// change the maps, and pointers taken earlier could dangle. It returns from the enclosing
// function, so that function has to return Error; Close and Now do not, and call Enter themselves.
#define ENTER(op)                                   \
  do {                                              \
    Error injected_;                                \
    if (!F().Enter(op, &injected_)) return injected_; \
  } while (0)

// The Linux form of the operations that differ, defined further down.
Error LxStat(const std::string& path, os::EntryStatus* out, bool follow);
Error LxOpenData(const std::string& path, std::uint32_t flags, bool writable, os::Handle* out);
Error LxOpenEntry(const std::string& path, bool follow, os::Handle* out);
Error LxIdentify(os::Handle h, os::FileIdentity* out);
Error LxFinalPath(os::Handle h, std::string* out);
Error LxOpenForDelete(const std::string& path, std::uint32_t flags, os::Handle* out);
Error LxRenameOpen(os::Handle h, const std::string& from, const std::string& to);
Error LxDeleteOpen(os::Handle h, const std::string& path, bool posix);
Error LxCreateNew(const std::string& path, os::Handle* out);
Error LxRemove(const std::string& path);
Error LxMakeDir(const std::string& path);
Error LxOpenRawVolume(const std::string& path, os::Handle* out);
Error LxReadAt(os::Handle h, std::uint64_t offset, void* buf, std::uint32_t n, std::uint32_t* got);
Error LxWriteAt(os::Handle h, std::uint64_t offset, const void* buf, std::uint32_t n,
                std::uint32_t* wrote);
os::FileIdentity LxIdentityOf(const FakeOs::Entry& e);

// The Windows form returns a cleaned path with "." and ".." resolved, while the Linux form leaves
// them in.
Error FullPath(const std::string& path, std::string* out) {
  ENTER(Op::FullPath);
  F().Note("FullPath " + path);
  if (Lx()) {
    // Only the working folder in front of a relative path; the core cleans.
    *out = (!path.empty() && path[0] == '/') ? path : F().cwd + "/" + path;
    return {};
  }
  *out = F().Absolute(path);
  return {};
}

// The Windows form of both status calls. It neither logs nor counts, which StatNoFollow and
// StatFollow have done before they come here.
Error Stat(const std::string& path, os::EntryStatus* out, bool follow) {
  FakeOs& f = F();
  FakeOs::Entry* e = f.Find(path);
  if (!e && FakeOs::Key(path).size() == 3 && FakeOs::Key(path)[1] == ':') {
    // A drive root: a folder without an entry.
    *out = os::EntryStatus{};
    out->Attributes = os::kAttrDirectory;
    out->FileType = os::kFileTypeDisk;
    out->FromHandle = true;
    return {};
  }
  if (!e) {
    // Windows tells a missing name from a missing folder on the way to it, and so do the two
    // codes. The same choice is made wherever a Windows path is not found.
    std::uint32_t code = f.ParentExists(path) ? os::kErrFileNotFound : os::kErrPathNotFound;
    return os::PathError("CreateFile", path, SysError(code));
  }
  switch (e->kind) {
    case FakeOs::Entry::kDir:
      out->Attributes = os::kAttrDirectory | e->attributes;
      out->ReparseTag = 0;
      out->FileType = os::kFileTypeDisk;
      out->FromHandle = true;
      out->Size = 0;
      return {};
    case FakeOs::Entry::kFile:
      *out = FileStatusOf(*e);
      return {};
    case FakeOs::Entry::kSpecial:
      // The error set for following applies only when the entry is followed; a look at the entry
      // itself still succeeds.
      if (follow && !e->followError.ok()) return e->followError;
      *out = follow ? e->follow : e->noFollow;
      return {};
  }
  return {};
}

Error StatNoFollow(const std::string& path, os::EntryStatus* out) {
  ENTER(Op::StatNoFollow);
  F().Note("StatNoFollow " + path);
  if (Lx()) return LxStat(path, out, false);
  return Stat(path, out, false);
}

Error StatFollow(const std::string& path, os::EntryStatus* out) {
  ENTER(Op::StatFollow);
  F().Note("StatFollow " + path);
  if (Lx()) return LxStat(path, out, true);
  return Stat(path, out, true);
}

// The entry a path reaches for an open; a special entry with no-follow
// semantics is reached as itself, otherwise through its `follow` status only.
// "C:\a.txt:s:$DATA" -> ("C:\a.txt", ":s:$DATA"); no stream: (path, "").
std::pair<std::string, std::string> SplitStream(const std::string& path) {
  // The search starts at index 2 to pass over the colon of the drive. In "C:\a.txt:s:$DATA" it
  // finds the one at index 8, and the stream part keeps that colon.
  const std::size_t colon = path.find(':', 2);
  if (colon == std::string::npos) return {path, ""};
  return {path.substr(0, colon), path.substr(colon)};
}

// Opens the data of a Windows file. The order of the checks decides which error a test sees: a
// missing path comes first, then a folder or special entry, a missing stream, a lock, and last the
// read-only attribute, which matters only for writing. So a locked read-only file reports the
// sharing violation.
Error OpenExisting(const std::string& path, bool writable, os::Handle* out) {
  FakeOs& f = F();
  const auto [file, stream] = SplitStream(path);
  FakeOs::Entry* e = f.Find(file);
  if (!e) return SysError(f.ParentExists(file) ? os::kErrFileNotFound : os::kErrPathNotFound);
  if (e->kind != FakeOs::Entry::kFile) return SysError(os::kErrAccessDenied);
  if (!stream.empty() && !e->streams.count(stream)) return SysError(os::kErrFileNotFound);
  if (e->locked) return SysError(os::kErrSharingViolation);
  if (writable && (e->attributes & os::kAttrReadOnly)) return SysError(os::kErrAccessDenied);
  // The handle keeps the resolved key for its name and the ID for reaching the entry, so later
  // operations do not depend on the path given here.
  FakeOs::OpenFile of = OpenOf(f.Resolve(file), e->id, false, writable);
  of.stream = stream;
  *out = f.NewHandle(of);
  return {};
}

// The Windows data opens do not act on the flag; there it shows in the log only, where a test can
// look for it.
std::string FlagText(std::uint32_t flags) { return (flags & os::kOpenNoFollow) ? " nofollow" : ""; }

Error OpenRead(const std::string& path, std::uint32_t flags, os::Handle* out) {
  ENTER(Op::OpenRead);
  F().Note("OpenRead " + path + FlagText(flags));
  if (Lx()) return LxOpenData(path, flags, false, out);
  return OpenExisting(path, false, out);
}

Error OpenReadWrite(const std::string& path, std::uint32_t flags, os::Handle* out) {
  ENTER(Op::OpenReadWrite);
  F().Note("OpenReadWrite " + path + FlagText(flags));
  if (Lx()) return LxOpenData(path, flags, true, out);
  return OpenExisting(path, true, out);
}

// Opens an entry as such, whatever its kind. A lock set on the file does not stop this on either
// platform, in contrast to opens of the data.
Error OpenEntry(const std::string& path, bool follow, os::Handle* out) {
  ENTER(Op::OpenEntry);
  FakeOs& f = F();
  f.Note("OpenEntry " + path + (follow ? " follow" : ""));
  if (Lx()) return LxOpenEntry(path, follow, out);
  FakeOs::Entry* e = f.Find(path);
  if (!e) {
    // Drive roots and shares always exist; they are folders without an entry.
    std::string key = FakeOs::Key(path);
    // Drive roots get a handle with ID 0, which Identify, FinalPath and FolderKeyOf take as a sign
    // to use the handle's own path.
    if (key.size() == 3 && key[1] == ':') {
      *out = f.NewHandle(OpenOf(key, 0, false, false));
      return {};
    }
    return SysError(f.ParentExists(path) ? os::kErrFileNotFound : os::kErrPathNotFound);
  }
  if (e->kind == FakeOs::Entry::kSpecial && follow && !e->followError.ok()) return e->followError;
  *out = f.NewHandle(OpenOf(f.Resolve(path), e->id, false, false));
  return {};
}

// Gives a drive the same serial on each call, so that two files on it compare as being on one
// volume. Unless SetVolumeSerial chose another, the number is derived from the first character:
// drive c (0x63) has 0x5EA10063.
std::uint64_t SerialOf(const std::string& key) {
  std::string drive = key.size() >= 2 && key[1] == ':' ? key.substr(0, 2) : key.substr(0, 1);
  auto it = F().serials.find(drive);
  if (it != F().serials.end()) return it->second;
  return 0x5EA10000u + static_cast<unsigned char>(drive[0]);
}

// Builds the identity from the entry, not from a path, so it stays the same over a rename: the ID
// is copied into FileId, and the volume comes from the key the entry has now. A file replaced by
// AddFile gets a new ID and with it another identity.
os::FileIdentity IdentityOfEntry(const FakeOs::Entry& e) {
  if (Lx()) return LxIdentityOf(e);
  os::FileIdentity id;
  id.From = os::FileIdentity::kFileIdInfo;
  id.VolumeSerial = SerialOf(F().KeyOfId(e.id));
  std::memcpy(id.FileId, &e.id, sizeof e.id);
  id.Links = e.links;
  switch (e.kind) {
    case FakeOs::Entry::kFile:
      id.Attributes = e.attributes;
      break;
    case FakeOs::Entry::kDir:
      id.Attributes = os::kAttrDirectory | e.attributes;
      break;
    case FakeOs::Entry::kSpecial:
      id.Attributes = e.noFollow.Attributes;
      id.ReparseTag = e.noFollow.ReparseTag;
      break;
  }
  return id;
}

// A link, junction or bind mount opened as itself by OpenAt: an identity of
// its own (from its key), and the type of a link.
bool LinkIdentity(os::Handle h, os::FileIdentity* out) {
  // Answers only for handles that OpenAt opened on a link itself; false sends Identify on to its
  // other cases.
  FakeOs::OpenFile* of = F().FindHandle(h);
  if (!of || of->link.empty()) return false;
  os::FileIdentity id;
  id.From = Lx() ? os::FileIdentity::kPosixStat : os::FileIdentity::kFileIdInfo;
  id.VolumeSerial = Lx() ? F().MountOf(Parent(of->link)).dev : SerialOf(of->link);
  // The hash of the link's key makes the number repeatable, and the top bit keeps it apart from
  // the IDs of entries, which count upwards from small numbers.
  const std::uint64_t fake = std::hash<std::string>{}(of->link) | (std::uint64_t{1} << 63);
  std::memcpy(id.FileId, &fake, sizeof fake);
  id.Links = 1;
  // Both the POSIX mode and the reparse fields are filled in, so the caller sees a link whichever
  // platform it reads the identity for.
  id.PosixMode = kPosixSymlink | 0777;
  id.Attributes = os::kAttrReparsePoint | os::kAttrDirectory;
  id.ReparseTag = os::kReparseTagMountPoint;
  F().Note("Identify " + of->link + " (link)");
  *out = id;
  return true;
}

Error Identify(os::Handle h, os::FileIdentity* out) {
  ENTER(Op::Identify);
  // Must come before the other cases. A link's handle has ID 0, which the Windows branch below
  // would take for a drive root.
  if (LinkIdentity(h, out)) return {};
  if (Lx()) return LxIdentify(h, out);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || of->volume) return SysError(6);  // ERROR_INVALID_HANDLE
  if (of->id == 0) {
    // A drive root.
    os::FileIdentity id;
    id.From = os::FileIdentity::kFileIdInfo;
    id.VolumeSerial = SerialOf(of->path);
    id.Links = 1;
    id.Attributes = os::kAttrDirectory;
    f.Note("Identify " + of->path);
    *out = id;
    return {};
  }
  FakeOs::Entry* e = f.FindId(of->id);
  if (!e) return SysError(6);
  f.Note("Identify " + e->path);
  *out = IdentityOfEntry(*e);
  return {};
}

Error FinalPath(os::Handle h, std::string* out) {
  ENTER(Op::FinalPath);
  if (Lx()) return LxFinalPath(h, out);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || of->volume) return SysError(6);
  FakeOs::Entry* e = of->id ? f.FindId(of->id) : nullptr;
  std::string path = e ? e->path : of->path;
  // SetFinalPath overrides the answer for this entry; an empty one makes the call fail with path
  // not found.
  if (e && e->hasFinalPath) {
    if (e->finalPath.empty()) return SysError(os::kErrPathNotFound);
    path = e->finalPath;
  }
  f.Note("FinalPath " + path);
  *out = "\\\\?\\" + path;
  return {};
}

Error Streams(os::Handle h, std::vector<os::StreamInfo>* out) {
  ENTER(Op::Streams);
  if (Lx()) return LinuxError(lx::kEOPNOTSUPP);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  FakeOs::Entry* e = of && of->id ? f.FindId(of->id) : nullptr;
  if (!e) return SysError(6);
  f.Note("Streams " + e->path);
  out->clear();
  // Lists what AddStream put there, with the sizes of the moment. The file's main bytes live in
  // `data` and are not among them.
  for (const auto& [name, data] : e->streams) {
    out->push_back({name, static_cast<std::int64_t>(data.size())});
  }
  return {};
}

std::string DriveKey(const std::string& key) {
  return key.size() >= 2 && key[1] == ':' ? key.substr(0, 2) : key;
}

// Goes by the drive the entry is on now. A drive that SetFileSystem did not name counts as NTFS.
Error FileSystemName(os::Handle h, std::string* out) {
  ENTER(Op::FileSystemName);
  if (Lx()) return LinuxError(lx::kEOPNOTSUPP);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || of->volume) return SysError(6);
  const std::string key = of->id ? f.KeyOfId(of->id) : of->path;
  f.Note("FileSystemName " + key);
  auto it = f.fileSystems.find(DriveKey(key));
  *out = it == f.fileSystems.end() ? "NTFS" : it->second;
  return {};
}

// On Linux a file without set ranges is all data: size 3000 gives the one range from 0, 3000 long,
// and size 0 gives none.
Error AllocatedRanges(os::Handle h, std::uint64_t size, std::vector<os::ByteRange>* out) {
  ENTER(Op::AllocatedRanges);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);
  f.Note("AllocatedRanges " + NameOf(e, of) + " " + std::to_string(size));
  if (Lx()) {
    // SEEK_DATA and SEEK_HOLE: the file's data, all of it unless told otherwise.
    out->clear();
    if (e->hasRanges) {
      *out = e->ranges;
    } else if (size > 0) {
      out->push_back({0, size});
    }
    return {};
  }
  // On Windows the question is answered only for a file that has the sparse attribute and ranges
  // set by SetAllocatedRanges; having just one of them is reported as not supported.
  if (!(e->attributes & os::kAttrSparse) || !e->hasRanges) return SysError(os::kErrNotSupported);
  *out = e->ranges;
  return {};
}

Error SystemFolders(std::string* windows, std::vector<std::string>* others) {
  ENTER(Op::SystemFolders);
  F().Note("SystemFolders " + F().systemWindows);
  // Linux has no such folders here, so both results are emptied and the call still succeeds.
  if (Lx()) {
    windows->clear();
    others->clear();
    return {};
  }
  *windows = F().systemWindows;
  *others = F().systemFolders;
  return {};
}

// The Windows form checks for presence and a lock only. Folders and read-only files can be opened
// this way and are refused later, by DeleteOpen.
Error OpenForDelete(const std::string& path, std::uint32_t flags, os::Handle* out) {
  ENTER(Op::OpenForDelete);
  FakeOs& f = F();
  f.Note("OpenForDelete " + path + FlagText(flags));
  if (Lx()) return LxOpenForDelete(path, flags, out);
  FakeOs::Entry* e = f.Find(path);
  if (!e) return SysError(f.ParentExists(path) ? os::kErrFileNotFound : os::kErrPathNotFound);
  if (e->locked) return SysError(os::kErrSharingViolation);
  *out = f.NewHandle(OpenOf(f.Resolve(path), e->id, false, false));
  return {};
}

// Acts on the entry the handle holds and uses `from` for the log only. The target must be free and
// its folder must exist; nothing is replaced.
Error RenameOpen(os::Handle h, const std::string& from, const std::string& to) {
  ENTER(Op::RenameOpen);
  FakeOs& f = F();
  f.Note("RenameOpen " + from + " -> " + to);
  if (Lx()) return LxRenameOpen(h, from, to);
  FakeOs::OpenFile* of = f.FindHandle(h);
  FakeOs::Entry* e = of ? f.FindId(of->id) : nullptr;
  if (!e) return SysError(6);
  if (f.Find(to)) return SysError(os::kErrAlreadyExists);
  if (!f.ParentExists(to)) return SysError(os::kErrPathNotFound);
  const std::string oldKey = f.KeyOfId(e->id);
  // Copied before the erase, because `e` points into the map node that goes away. The copy keeps
  // its ID, so handles already open find the file under its new key.
  FakeOs::Entry moved = *e;
  moved.path = to;
  f.entries.erase(oldKey);
  f.entries[f.Resolve(to)] = std::move(moved);
  return {};
}

// With `posix` the name goes at once; otherwise the entry is only marked and stays visible until
// Close drops the last handle on it.
Error DeleteOpen(os::Handle h, const std::string& path, bool posix) {
  ENTER(Op::DeleteOpen);
  FakeOs& f = F();
  f.Note("DeleteOpen " + path + (posix ? " posix" : ""));
  if (Lx()) return LxDeleteOpen(h, path, posix);
  FakeOs::OpenFile* of = f.FindHandle(h);
  FakeOs::Entry* e = of ? f.FindId(of->id) : nullptr;
  if (!e) return SysError(6);
  // Tested before the kind and the attributes, so on a system without this form of deletion the
  // caller learns that first and can try the other.
  if (posix && !f.posixDelete) return SysError(os::kErrInvalidParameter);
  if (e->kind == FakeOs::Entry::kDir || (e->attributes & os::kAttrReadOnly)) {
    return SysError(os::kErrAccessDenied);
  }
  if (posix) {
    f.entries.erase(f.KeyOfId(e->id));
  } else {
    e->deletePending = true;  // the name goes with the last handle
  }
  return {};
}

// Never opens an existing file. The folder has to exist already, and the new entry starts empty
// with a fresh ID and a writable handle.
Error CreateNew(const std::string& path, os::Handle* out) {
  ENTER(Op::CreateNew);
  FakeOs& f = F();
  f.Note("CreateNew " + path);
  if (Lx()) return LxCreateNew(path, out);
  if (f.Find(path)) return SysError(os::kErrFileExists);
  if (!f.ParentExists(path)) return SysError(os::kErrPathNotFound);
  FakeOs::Entry* parent = f.Find(Parent(path));
  if (parent && parent->kind != FakeOs::Entry::kDir) return SysError(os::kErrPathNotFound);
  FakeOs::Entry e;
  e.path = path;
  e.id = f.nextId++;
  const std::string key = f.Resolve(path);
  f.entries[key] = e;
  *out = f.NewHandle(OpenOf(key, e.id, false, true));
  return {};
}


Error FileSize(os::Handle h, std::int64_t* out) {
  ENTER(Op::FileSize);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);  // ERROR_INVALID_HANDLE
  F().Note("FileSize " + NameOf(e, of));
  *out = static_cast<std::int64_t>(DataOf(e, of).size());
  return {};
}

// A position past the end is accepted; a read there gives 0 bytes, and a write there fills the gap
// with zeros.
Error Seek(os::Handle h, std::int64_t offset) {
  ENTER(Op::Seek);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);
  F().Note("Seek " + NameOf(e, of) + " " + std::to_string(offset));
  if (offset < 0) return SysError(131);  // ERROR_NEGATIVE_SEEK
  of->pos = offset;
  return {};
}

// Reads at the handle's own position and moves it by what was read. With 10 bytes, position 8 and
// n = 4 it gives 2 bytes; at the end it succeeds with 0, which callers take as the end of the
// file.
Error Read(os::Handle h, void* buf, std::uint32_t n, std::uint32_t* got) {
  ENTER(Op::Read);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);
  F().Note("Read " + NameOf(e, of) + " " + std::to_string(n));
  // A file set by SetMediumKeepsNothing answers from its old bytes once the cache has been
  // dropped. Before that the read still sees what was written, and named streams are left out of
  // this.
  const bool fromMedium = e->lying && e->cacheDropped && of->stream.empty();
  const std::string& data = fromMedium ? e->medium : DataOf(e, of);
  std::int64_t size = static_cast<std::int64_t>(data.size());
  std::int64_t avail = of->pos >= size ? 0 : size - of->pos;
  auto k = static_cast<std::uint32_t>(std::min<std::int64_t>(avail, n));
  if (k) std::memcpy(buf, data.data() + of->pos, k);
  of->pos += k;
  *got = k;
  return {};
}

// Whether `key` lies at or below the free-space model's mount.
bool UnderSpace(const std::string& key) {
  const std::string& m = F().space_.Mount;
  // The character after the prefix must be a separator, or else "/mnt2" would count as lying below
  // "/mnt".
  return key == m || (key.size() > m.size() && key.compare(0, m.size(), m) == 0 && key[m.size()] == '/');
}

constexpr std::uint64_t kFakeUnit = 4096;

// What a file's bytes take: whole units, or with compression only its bytes
// that are not zero.
std::uint64_t Taken(const std::string& data) {
  // Rounds up to units of 4096: 5000 bytes take 8192, and 0 bytes take none. With compression,
  // 5000 zeros with a single other byte among them take one unit.
  std::uint64_t n = data.size();
  if (F().space_.Compresses) n = static_cast<std::uint64_t>(std::count_if(data.begin(), data.end(), [](char c) { return c != 0; }));
  return (n + kFakeUnit - 1) / kFakeUnit * kFakeUnit;
}

// Cuts a write to what the free units hold; false when nothing fits.
bool LimitWrite(const FakeOs::Entry& e, const FakeOs::OpenFile& of, const void* buf, std::uint32_t* n) {
  // Files outside the modelled mount and empty writes are never cut, and n is left as it was.
  if (!UnderSpace(F().KeyOfId(e.id)) || *n == 0) return true;
  const std::uint64_t used = F().SpaceUsed();
  const std::uint64_t room = F().space_.Capacity > used ? F().space_.Capacity - used : 0;
  const std::string& data = e.data;
  const std::uint64_t pos = static_cast<std::uint64_t>(of.pos);
  // The outcome is measured on a copy of the whole file, because with compression the space needed
  // depends on the bytes and not just on the length.
  std::string after = data;
  if (after.size() < pos + *n) after.resize(pos + *n, '\0');
  std::memcpy(after.data() + pos, buf, *n);
  const std::uint64_t before = Taken(data);
  if (Taken(after) <= before + room) return true;
  // The bytes up to the end of the units it may have.
  const std::uint64_t limit = (before + room) / kFakeUnit * kFakeUnit;
  // An example: capacity 8192, all but 4096 free of other use being this file's own first 4096
  // bytes, and a write of 8192 at position 4096. Before is 4096 and the room 4096, so the limit is
  // 8192 and n is cut to 4096. A limit at or below the position means that nothing fits.
  if (limit <= pos) return false;
  *n = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, limit - pos));
  return *n > 0;
}

// Passes two separate space models in turn. The one with hasSpace_ may shorten the write, so that
// `wrote` is less than was asked; the one behind TakeSpace grants the growth as a whole or fails
// the call with the data unchanged.
Error Write(os::Handle h, const void* buf, std::uint32_t n, std::uint32_t* wrote) {
  ENTER(Op::Write);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);
  F().Note("Write " + NameOf(e, of) + " " + std::to_string(n));
  if (!of->writable) return SysError(os::kErrAccessDenied);
  if (F().hasSpace_ && !LimitWrite(*e, *of, buf, &n)) {
    *wrote = 0;
    if (F().space_.Quota) return Lx() ? LinuxError(lx::kEDQUOT) : SysError(os::kErrDiskQuota);
    return Lx() ? LinuxError(lx::kENOSPC) : SysError(os::kErrDiskFull);
  }
  std::string& data = DataOf(e, of);
  auto end = static_cast<std::size_t>(of->pos) + n;
  // Only growth is charged. Writing over bytes that exist needs no further space, so an overwrite
  // succeeds on a full disk under this model.
  if (end > data.size() &&
      !F().TakeSpace(FakeOs::Key(e->path), static_cast<std::int64_t>(end - data.size()))) {
    return Lx() ? LinuxError(lx::kENOSPC) : SysError(112);
  }
  // Grows with zeros before the copy, which also fills a gap left by a seek past the end.
  if (data.size() < end) data.resize(end, '\0');
  if (n) std::memcpy(data.data() + of->pos, buf, n);
  of->pos += n;
  *wrote = n;
  e->cacheDropped = false;  // the cache holds what was written
  // The time of change moves on, so a caller that compares identities notices the write.
  if (Lx()) e->mtime = F().NextMtime();
  return {};
}

// On Windows a flush is logged only. On Linux it also copies the file's bytes into the image of
// the device under it, where tests can look for them.
Error Flush(os::Handle h) {
  ENTER(Op::Flush);
  FakeOs::OpenFile* of = F().FindHandle(h);
  if (!of) return SysError(6);
  F().Note("Flush " + (of->volume ? of->path : FileOf(of) ? NameOf(FileOf(of), of) : of->path));
  // fdatasync: the file's bytes reach the device that holds it.
  if (Lx() && !of->volume && FileOf(of) != nullptr) F().WriteBack(*FileOf(of));
  return {};
}

// Logged only: what reaches the device is what Flush writes back.
Error StartWriteback(os::Handle h, std::uint64_t offset, std::uint64_t length) {
  ENTER(Op::StartWriteback);
  FakeOs::OpenFile* of = F().FindHandle(h);
  if (!of) return SysError(6);
  F().Note("StartWriteback " + (of->volume ? of->path : FileOf(of) ? NameOf(FileOf(of), of) : of->path) +
           " " + std::to_string(offset) + " " + std::to_string(length));
  return {};
}

std::string HandleName(FakeOs::OpenFile* of) {
  return of->volume ? of->path : FileOf(of) ? NameOf(FileOf(of), of) : of->path;
}

// Logged only, as the write-back is not modelled.
Error WaitWriteback(os::Handle h, std::uint64_t offset, std::uint64_t length) {
  ENTER(Op::WaitWriteback);
  FakeOs::OpenFile* of = F().FindHandle(h);
  if (!of) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  F().Note("WaitWriteback " + HandleName(of) + " " + std::to_string(offset) + " " +
           std::to_string(length));
  return {};
}

// Linux: later cached reads come from the device; the Windows form has no such call.
Error DropCache(os::Handle h, std::uint64_t offset, std::uint64_t length) {
  // Drops the whole file's cache whatever range is given. A file set by SetCacheKept stays cached,
  // although the call reports success.
  ENTER(Op::DropCache);
  FakeOs::OpenFile* of = F().FindHandle(h);
  if (!of) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  F().Note("DropCache " + HandleName(of) + " " + std::to_string(offset) + " " +
           std::to_string(length));
  if (Lx()) {
    if (FakeOs::Entry* e = FileOf(of)) e->cacheDropped = !e->cacheKept;
  }
  return {};
}

// Linux: what was written stays cached until DropCache drops it (4 KiB
// pages); the Windows form cannot tell.
Error CachedPages(os::Handle h, std::uint64_t offset, std::uint64_t length, std::uint64_t* out) {
  // Counts the pages that the range touches up to the end of the file. With offset 4096, length
  // 5000 and a size of 6000 the end is 6000, which gives 2 - 1 = 1 page.
  ENTER(Op::CachedPages);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!Lx()) return SysError(os::kErrNotSupported);
  if (!e) return LinuxError(lx::kEBADF);
  F().Note("CachedPages " + HandleName(of) + " " + std::to_string(offset) + " " +
           std::to_string(length));
  const std::uint64_t size = DataOf(e, of).size();
  const std::uint64_t end = std::min(offset + length, size);
  *out = e->cacheDropped || offset >= end ? 0 : (end + 4095) / 4096 - offset / 4096;
  return {};
}

Error OpenReadDirect(const std::string& path, std::uint32_t flags, os::Handle* out) {
  ENTER(Op::OpenReadDirect);
  F().Note("OpenReadDirect " + path + FlagText(flags));
  Error e = Lx() ? LxOpenData(path, flags, false, out) : OpenExisting(path, false, out);
  // The open is the ordinary one; the mark on the handle is what makes FileReadAt demand alignment
  // and go past the cache.
  if (e.ok()) F().FindHandle(*out)->direct = true;
  return e;
}

Error DirectAlignment(os::Handle h, std::uint32_t* out) {
  ENTER(Op::DirectAlignment);
  FakeOs::OpenFile* of = F().FindHandle(h);
  if (!FileOf(of)) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  F().Note("DirectAlignment " + HandleName(of));
  *out = F().directAlign;
  return {};
}

// A positioned read of a file: past the cache with a direct handle (aligned
// as DirectAlignment says), else through it.
Error FileReadAt(FakeOs::OpenFile* of, std::uint64_t offset, void* buf, std::uint32_t n,
                 std::uint32_t* got) {
  FakeOs& f = F();
  FakeOs::Entry* e = FileOf(of);
  f.Note("ReadAt " + NameOf(e, of) + " " + std::to_string(offset) + " " + std::to_string(n));
  *got = 0;
  if (of->direct) {
    // An alignment of 0 is taken as 1, so the remainders below never divide by zero and every
    // offset fits.
    const std::uint64_t a = f.directAlign == 0 ? 1 : f.directAlign;
    if (offset % a != 0 || n % a != 0 || reinterpret_cast<std::uintptr_t>(buf) % a != 0) {
      return Lx() ? LinuxError(lx::kEINVAL) : SysError(os::kErrInvalidParameter);
    }
  }
  // A direct handle sees the medium at once, a cached one only after DropCache. For ordinary files
  // the two sources hold the same bytes.
  const bool fromMedium = e->lying && (of->direct || e->cacheDropped) && of->stream.empty();
  const std::string& data = fromMedium ? e->medium : DataOf(e, of);
  // The platforms differ at the end of the file: Linux succeeds with 0 bytes, Windows returns an
  // error.
  if (offset >= data.size()) return Lx() ? Error() : SysError(os::kErrHandleEof);
  const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, data.size() - offset));
  std::memcpy(buf, data.data() + offset, k);
  *got = k;
  return {};
}

// Returns nothing, so an injected fault only shows in the log and the handle is closed all the
// same. Actions set for this call still run.
void Close(os::Handle h) {
  Error ignored;
  F().Enter(Op::Close, &ignored);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  // The name and the ID are taken before CloseHandle, which destroys the record that `of` points
  // to.
  std::string name = of ? (of->volume ? of->path : (FileOf(of) ? NameOf(FileOf(of), of) : of->path)) : "?";
  f.Note("Close " + name);
  const std::uint64_t id = of ? of->id : 0;
  // A lock taken by LockAt belongs to this handle and ends with it, as does its place in the list
  // of locked files.
  if (auto l = f.lockHandles_.find(h); l != f.lockHandles_.end()) {
    f.locked_.erase(l->second);
    f.lockHandles_.erase(l);
  }
  f.CloseHandle(h);
  // A file marked for deletion goes when its last handle closes.
  if (id != 0) {
    // Another handle on the same file keeps it in place, so the entry is removed only by the last
    // Close.
    for (const auto& [other, o] : f.handles)
      if (o.id == id) return;
    if (FakeOs::Entry* e = f.FindId(id); e && e->deletePending) f.entries.erase(f.KeyOfId(id));
  }
}

// Windows refuses to remove a file that is open, so RemoveEntry asks here. Any handle on the entry
// counts, including one opened only for its identity.
bool HeldOpen(const std::string& path) {
  FakeOs::Entry* e = F().Find(path);
  if (!e) return false;
  for (const auto& [h, of] : F().handles)
    if (!of.volume && of.id == e->id) return true;
  return false;
}

Error RemoveEntry(const std::string& path);

// A removed file gives its room back.
Error Remove(const std::string& path) {
  ENTER(Op::Remove);
  FakeOs& f = F();
  f.Note("Remove " + path);
  const FakeOs::Entry* e = f.Find(path);
  // Key and size are noted first because RemoveEntry destroys the entry that `e` points to.
  const std::string key = e != nullptr ? FakeOs::Key(e->path) : std::string();
  const auto size = static_cast<std::int64_t>(e != nullptr ? e->data.size() : 0);
  Error err = RemoveEntry(path);
  // The room comes back only when the removal worked; a negative growth is what returns it in
  // TakeSpace.
  if (err.ok() && !key.empty()) f.TakeSpace(key, -size);
  return err;
}

Error RemoveEntry(const std::string& path) {
  FakeOs& f = F();
  if (Lx()) return LxRemove(path);
  FakeOs::Entry* e = f.Find(path);
  if (!e) return SysError(f.ParentExists(path) ? os::kErrFileNotFound : os::kErrPathNotFound);
  // Folders are refused here and have to go through RemoveFolderAt, which checks that they are
  // empty.
  if (e->kind == FakeOs::Entry::kDir) return SysError(os::kErrAccessDenied);
  if (e->attributes & os::kAttrReadOnly) return SysError(os::kErrAccessDenied);
  if (e->locked || HeldOpen(path)) return SysError(os::kErrSharingViolation);
  f.entries.erase(f.Resolve(path));
  return {};
}

Error MakeDir(const std::string& path) {
  ENTER(Op::MakeDir);
  FakeOs& f = F();
  f.Note("MakeDir " + path);
  if (Lx()) return LxMakeDir(path);
  if (IsRoot(path) || f.Find(path)) return SysError(os::kErrAlreadyExists);
  if (!f.ParentExists(path)) return SysError(os::kErrPathNotFound);
  // ParentExists follows links and accepts only folders; a folder that is a root has no entry, so
  // a null `parent` is no error.
  FakeOs::Entry* parent = f.Find(Parent(path));
  if (parent && parent->kind != FakeOs::Entry::kDir) return SysError(os::kErrPathNotFound);
  f.AddDir(path);
  return {};
}

Error OpenForExtents(const std::string& path, std::uint32_t flags, os::Handle* out) {
  ENTER(Op::OpenForExtents);
  FakeOs& f = F();
  f.Note("OpenForExtents " + path + FlagText(flags));
  if (Lx()) return LxOpenData(path, flags, false, out);
  FakeOs::Entry* e = f.Find(path);
  if (!e) return SysError(f.ParentExists(path) ? os::kErrFileNotFound : os::kErrPathNotFound);
  if (e->locked) return SysError(os::kErrSharingViolation);
  *out = f.NewHandle(OpenOf(f.Resolve(path), e->id, false, false));
  return {};
}

// Gives the prepared bytes as a whole or not at all: a buffer that is too small gets the more-data
// error and a count of 0, so the caller has to come again with a larger one. Without
// SetRetrievalPointers the request is an invalid function.
Error RetrievalPointers(os::Handle h, void* buf, std::uint32_t size, std::uint32_t* returned) {
  ENTER(Op::RetrievalPointers);
  FakeOs::Entry* e = FileOf(F().FindHandle(h));
  if (!e) return SysError(6);
  F().Note("RetrievalPointers " + e->path + " " + std::to_string(size));
  if (!e->hasRetrieval) return SysError(os::kErrInvalidFunction);
  if (e->retrieval.size() > size) {
    *returned = 0;
    return SysError(os::kErrMoreData);
  }
  if (!e->retrieval.empty()) std::memcpy(buf, e->retrieval.data(), e->retrieval.size());
  *returned = static_cast<std::uint32_t>(e->retrieval.size());
  return {};
}

Error DiskFreeSpace(const std::string& root, std::uint32_t* spc, std::uint32_t* bps) {
  ENTER(Op::DiskFreeSpace);
  F().Note("DiskFreeSpace " + root);
  *spc = F().sectorsPerCluster;
  *bps = F().bytesPerSector;
  return {};
}

Error OpenRawVolume(const std::string& volumePath, os::Handle* out) {
  ENTER(Op::OpenRawVolume);
  FakeOs& f = F();
  f.Note("OpenRawVolume " + volumePath);
  if (Lx()) return LxOpenRawVolume(volumePath, out);
  // The volume must have been added to `volumes`; another name is answered with access denied.
  if (!f.volumes.count(FakeOs::Key(volumePath))) return SysError(os::kErrAccessDenied);
  *out = f.NewHandle(OpenOf(FakeOs::Key(volumePath), 0, true, true));
  return {};
}

Error RetrievalPointerBase(os::Handle h, std::uint64_t* sector) {
  ENTER(Op::RetrievalPointerBase);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || !of->volume) return SysError(6);
  f.Note("RetrievalPointerBase " + of->path);
  auto it = f.retrievalBases.find(of->path);
  *sector = it == f.retrievalBases.end() ? 0 : it->second;
  return {};
}

std::vector<unsigned char>* VolumeOf(FakeOs::OpenFile* of) {
  if (!of || !of->volume) return nullptr;
  auto it = F().volumes.find(of->path);
  return it == F().volumes.end() ? nullptr : &it->second;
}

Error ReadAt(os::Handle h, std::uint64_t offset, void* buf, std::uint32_t n, std::uint32_t* got) {
  ENTER(Op::ReadAt);
  // Files are served first, on both platforms. FileOf is null for a volume's handle, so what
  // remains below is reading from a raw image.
  if (FakeOs::OpenFile* file = F().FindHandle(h); FileOf(file) != nullptr) {
    return FileReadAt(file, offset, buf, n, got);
  }
  if (Lx()) return LxReadAt(h, offset, buf, n, got);
  FakeOs::OpenFile* of = F().FindHandle(h);
  std::vector<unsigned char>* img = VolumeOf(of);
  if (!img) return SysError(6);
  F().Note("ReadAt " + of->path + " " + std::to_string(offset) + " " + std::to_string(n));
  *got = 0;
  if (offset >= img->size()) return SysError(os::kErrHandleEof);
  auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, img->size() - offset));
  std::memcpy(buf, img->data() + offset, k);
  *got = k;
  return {};
}

// Reads issued together, served one after another through the table in
// force, so a test's faults and overrides of ReadAt reach every one of them.
Error ReadAtMany(os::Handle h, os::ReadPiece* pieces, std::size_t count) {
  // Counted and logged as one call of its own; the single reads then count as ReadAt too. A fault
  // set on either operation therefore reaches the caller.
  ENTER(Op::ReadAtMany);
  FakeOs::OpenFile* of = F().FindHandle(h);
  if (!of) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  F().Note("ReadAtMany " + HandleName(of) + " " + std::to_string(count));
  return os::ReadAtInTurn(h, pieces, count);
}

Error WriteAt(os::Handle h, std::uint64_t offset, const void* buf, std::uint32_t n,
              std::uint32_t* wrote) {
  ENTER(Op::WriteAt);
  if (Lx()) return LxWriteAt(h, offset, buf, n, wrote);
  FakeOs::OpenFile* of = F().FindHandle(h);
  std::vector<unsigned char>* img = VolumeOf(of);
  if (!img) return SysError(6);
  F().Note("WriteAt " + of->path + " " + std::to_string(offset) + " " + std::to_string(n));
  *wrote = 0;
  // The offset is compared first, so the subtraction cannot wrap, as a sum of offset and n could.
  // A write that does not fit is refused whole: the image neither grows nor takes a part.
  if (offset > img->size() || img->size() - offset < n) return SysError(27);  // ERROR_SECTOR_NOT_FOUND
  std::memcpy(img->data() + offset, buf, n);
  *wrote = n;
  return {};
}

// Hands out the present time and then moves the clock one step, so successive calls differ by
// exactly clockStep. With a step of 0 time stands still.
os::Instant Now() {
  Error ignored;
  F().Enter(Op::Now, &ignored);
  os::Instant t = F().clock;
  F().clock.UnixNanos += F().clockStep;
  return t;
}

Error Random(void* buf, std::size_t n) {
  ENTER(Op::Random);
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t i = 0;
  while (i < n) {
    std::uint64_t r = F().NextRandom();
    // Takes eight bytes from each number, the lowest first, and drops what is left of the last
    // one. A call for 10 bytes uses two numbers, so two calls for 10 do not give the bytes of one
    // call for 20.
    for (int b = 0; b < 8 && i < n; ++b, ++i) p[i] = static_cast<unsigned char>(r >> (8 * b));
  }
  return {};
}

Error Sha256(const void* data, std::size_t n, std::uint8_t out[32]) {
  ENTER(Op::Sha256);
  // The digest is the real one, so tests can compare it with values computed elsewhere.
  return os::DefaultOps().Sha256(data, n, out);
}

// --- The Linux form. ---

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string JoinKey(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Folders report size 0. The name in the error, stat or lstat, follows the kind of look, as tests
// compare the message.
Error LxStat(const std::string& path, os::EntryStatus* out, bool follow) {
  FakeOs& f = F();
  FakeOs::Entry* e = f.Find(path);
  if (!e) return os::PathError(follow ? "stat" : "lstat", path, f.NotFound(path));
  if (e->kind == FakeOs::Entry::kSpecial) {
    if (follow && !e->followError.ok()) return e->followError;
    *out = follow ? e->follow : e->noFollow;
    return {};
  }
  *out = FakeOs::PosixStatus(f.ModeOf(*e),
                             e->kind == FakeOs::Entry::kFile ? static_cast<std::int64_t>(e->data.size()) : 0);
  return {};
}

// open(2) of a file's data. Opening breaks the write leases others hold on it.
Error LxOpenData(const std::string& path, std::uint32_t flags, bool writable, os::Handle* out) {
  FakeOs& f = F();
  FakeOs::Entry* e = f.Find(path);
  if (!e) return f.NotFound(path);
  if (e->kind == FakeOs::Entry::kDir) return LinuxError(lx::kEISDIR);
  if (e->kind == FakeOs::Entry::kSpecial) {
    const bool link = (e->noFollow.PosixMode & kPosixTypeMask) == kPosixSymlink;
    // A link that may not be followed gives ELOOP; other special entries, such as a device, give
    // ENXIO, since their data is not modelled for this open.
    return LinuxError(link && (flags & os::kOpenNoFollow) ? lx::kELOOP : lx::kENXIO);
  }
  FakeOs::OpenFile of = OpenOf(f.Resolve(path), e->id, false, writable);
  of.visible = f.Visible(path);
  const os::Handle h = f.NewHandle(of);
  // Marks the leases of other handles on the file as broken. The new handle is passed as the one
  // to spare.
  f.BreakLeases(e->id, h);
  *out = h;
  return {};
}

// O_PATH: the entry itself, for its identity, final path and statfs.
Error LxOpenEntry(const std::string& path, bool follow, os::Handle* out) {
  FakeOs& f = F();
  FakeOs::Entry* e = f.Find(path);
  if (!e) return f.NotFound(path);
  if (e->kind == FakeOs::Entry::kSpecial && follow && !e->followError.ok()) return e->followError;
  FakeOs::OpenFile of = OpenOf(f.Resolve(path), e->id, false, false);
  // Marks the handle as good for the entry only. Fiemap, TakeWriteLease and the folder operations
  // refuse it, and it neither breaks a lease nor stands in the way of one.
  of.pathOnly = true;
  of.visible = f.Visible(path);
  *out = f.NewHandle(of);
  return {};
}

os::FileIdentity LxIdentityOf(const FakeOs::Entry& e) {
  os::FileIdentity id;
  id.From = os::FileIdentity::kPosixStat;
  id.VolumeSerial = F().MountOf(F().KeyOfId(e.id)).dev;
  std::memcpy(id.FileId, &e.id, sizeof e.id);
  id.Links = e.links;
  id.PosixMode = F().ModeOf(e);
  id.ModifiedNanos = e.mtime;
  return id;
}

Error LxIdentify(os::Handle h, os::FileIdentity* out) {
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || of->volume) return LinuxError(lx::kEBADF);
  FakeOs::Entry* e = nullptr;
  if (of->dirId != 0) {
    // fstatat(folder, name, AT_SYMLINK_NOFOLLOW): whatever has the name now.
    const std::string dir = f.KeyOfId(of->dirId);
    // The name is looked up anew in the folder's present place, so after a swap the caller sees
    // the entry that has the name now, not the one from the time of the open.
    auto it = dir.empty() ? f.entries.end() : f.entries.find(JoinKey(dir, of->name));
    if (it == f.entries.end()) return LinuxError(lx::kENOENT);
    e = &it->second;
  } else {
    e = f.FindId(of->id);
  }
  if (!e) return LinuxError(lx::kEBADF);
  f.Note("Identify " + e->path);
  *out = LxIdentityOf(*e);
  return {};
}

// readlink of /proc/self/fd/N: the path the file has now, links resolved, as
// seen through the mount it was opened by.
Error LxFinalPath(os::Handle h, std::string* out) {
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || of->volume) return LinuxError(lx::kEBADF);
  FakeOs::Entry* e = of->id ? f.FindId(of->id) : nullptr;
  std::string path;
  // A handle from LxOpenForDelete answers with its folder's path, not with the file's.
  if (of->dirId != 0) {
    path = f.KeyOfId(of->dirId);
  } else if (e && e->hasFinalPath) {
    if (e->finalPath.empty()) return LinuxError(lx::kENOENT);
    path = e->finalPath;
  } else if (e) {
    const std::string now = f.KeyOfId(e->id);
    // A file still under its old key keeps the spelling it was opened by, with a bind mount in it.
    // After a move that spelling would be wrong, so the present key is given.
    path = now == of->path ? of->visible : now;
  } else {
    path = of->path + " (deleted)";
  }
  f.Note("FinalPath " + path);
  *out = path;
  return {};
}

// The folder opened (O_PATH | O_DIRECTORY), the name kept: renames and the
// deletion go by name within it.
Error LxOpenForDelete(const std::string& path, std::uint32_t, os::Handle* out) {
  // Only the folder has to exist. A missing file is not noticed here but by the first call that
  // uses the name, with ENOENT.
  FakeOs& f = F();
  const std::string abs = f.Absolute(path);
  const std::string parent = Parent(abs);
  FakeOs::Entry* dir = f.Find(parent);
  if (!dir) return f.NotFound(parent);
  if (dir->kind != FakeOs::Entry::kDir) return LinuxError(lx::kENOTDIR);
  // The ID is left at 0 and the folder goes into dirId, so operations on file data find no entry
  // and refuse this handle.
  FakeOs::OpenFile of = OpenOf(f.Resolve(parent), 0, false, false);
  of.pathOnly = true;
  of.dirId = dir->id;
  of.name = BaseName(abs);
  *out = f.NewHandle(of);
  return {};
}

// renameat2(folder, name, folder, basename(to), RENAME_NOREPLACE).
Error LxRenameOpen(os::Handle h, const std::string&, const std::string& to) {
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || of->dirId == 0) return LinuxError(lx::kEBADF);
  const std::string dir = f.KeyOfId(of->dirId);
  if (dir.empty()) return LinuxError(lx::kENOENT);
  const std::string from = JoinKey(dir, of->name);
  const std::string name = BaseName(to);
  const std::string dest = JoinKey(dir, name);
  auto it = f.entries.find(from);
  if (it == f.entries.end()) return LinuxError(lx::kENOENT);
  // Links count as taken names as well as entries do, so the rename never replaces anything.
  if (f.entries.count(dest) || f.junctions.count(dest)) return LinuxError(lx::kEEXIST);
  FakeOs::Entry moved = std::move(it->second);
  moved.path = JoinKey(Parent(moved.path), name);
  f.entries.erase(it);
  f.entries[dest] = std::move(moved);
  // The handle has to learn the new name; the next rename, identity or deletion looks the file up
  // by it and would otherwise fail with ENOENT.
  of->name = name;
  return {};
}

// unlinkat(folder, name, 0): the name goes at once, whoever holds the file.
Error LxDeleteOpen(os::Handle h, const std::string&, bool) {
  // Open handles do not delay the removal. They stay valid, but their ID no longer leads to an
  // entry.
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || of->dirId == 0) return LinuxError(lx::kEBADF);
  const std::string dir = f.KeyOfId(of->dirId);
  auto it = dir.empty() ? f.entries.end() : f.entries.find(JoinKey(dir, of->name));
  if (it == f.entries.end()) return LinuxError(lx::kENOENT);
  if (it->second.kind == FakeOs::Entry::kDir) return LinuxError(lx::kEISDIR);
  f.entries.erase(it);
  return {};
}

// The folder a new name goes into must be there, and be a folder.
Error LxParentForNew(const std::string& path) {
  FakeOs& f = F();
  const std::string parent = Parent(f.Absolute(path));
  FakeOs::Entry* dir = f.Find(parent);
  if (!dir) return f.NotFound(parent);
  if (dir->kind != FakeOs::Entry::kDir) return LinuxError(lx::kENOTDIR);
  return {};
}

Error LxCreateNew(const std::string& path, os::Handle* out) {
  FakeOs& f = F();
  // The second argument replaces the usual code of EEXIST, so that this failure carries the same
  // code as the Windows CreateNew.
  if (f.Find(path)) return LinuxError(lx::kEEXIST, os::kErrFileExists);
  if (Error e = LxParentForNew(path); !e.ok()) return e;
  FakeOs::Entry e;
  e.path = f.Absolute(path);
  e.id = f.nextId++;
  e.mode = 0644;
  e.mtime = f.NextMtime();
  const std::string key = f.Resolve(path);
  f.entries[key] = e;
  *out = f.NewHandle(OpenOf(key, e.id, false, true));
  return {};
}

// Has no test for open handles, unlike the Windows form, because Linux lets an open file be
// unlinked.
Error LxRemove(const std::string& path) {
  FakeOs& f = F();
  FakeOs::Entry* e = f.Find(path);
  if (!e) return f.NotFound(path);
  if (e->kind == FakeOs::Entry::kDir) return LinuxError(lx::kEISDIR);
  f.entries.erase(f.Resolve(path));
  return {};
}

Error LxMakeDir(const std::string& path) {
  FakeOs& f = F();
  if (f.Find(path)) return LinuxError(lx::kEEXIST);
  if (Error e = LxParentForNew(path); !e.ok()) return e;
  f.AddDir(f.Absolute(path));
  return {};
}

Error LxOpenRawVolume(const std::string& path, os::Handle* out) {
  FakeOs& f = F();
  FakeOs::Entry* e = f.Find(path);
  if (!e) return f.NotFound(path);
  const std::string key = f.Resolve(path);
  // No medium behind the node (or no device at all): ENXIO, as for an empty drive.
  if (!e->blockDevice || !f.volumes.count(key)) return LinuxError(lx::kENXIO);
  *out = f.NewHandle(OpenOf(key, 0, true, true));
  return {};
}

// O_DIRECT: buffer, offset and size on the device's 512-byte blocks.
bool Aligned(const void* buf, std::uint64_t offset, std::uint32_t n) {
  // All three must be multiples of 512, the address of the buffer included, so a test that reads a
  // raw device has to supply an aligned buffer.
  return reinterpret_cast<std::uintptr_t>(buf) % 512 == 0 && offset % 512 == 0 && n % 512 == 0;
}

Error LxReadAt(os::Handle h, std::uint64_t offset, void* buf, std::uint32_t n, std::uint32_t* got) {
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || !of->volume || !f.volumes.count(of->path)) return LinuxError(lx::kEBADF);
  std::vector<unsigned char>& img = f.volumes[of->path];
  f.Note("ReadAt " + of->path + " " + std::to_string(offset) + " " + std::to_string(n));
  *got = 0;
  if (!Aligned(buf, offset, n)) return LinuxError(lx::kEINVAL);
  if (offset >= img.size()) return {};  // pread at the end: 0 bytes
  const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, img.size() - offset));
  std::memcpy(buf, img.data() + offset, k);
  *got = k;
  return {};
}

Error LxWriteAt(os::Handle h, std::uint64_t offset, const void* buf, std::uint32_t n,
                std::uint32_t* wrote) {
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || !of->volume || !f.volumes.count(of->path)) return LinuxError(lx::kEBADF);
  std::vector<unsigned char>& img = f.volumes[of->path];
  f.Note("WriteAt " + of->path + " " + std::to_string(offset) + " " + std::to_string(n));
  *wrote = 0;
  if (!Aligned(buf, offset, n)) return LinuxError(lx::kEINVAL);
  auto node = f.entries.find(of->path);
  // A device marked by SetDeviceMounted can still be opened and read; just the write fails, and
  // before the bounds are looked at.
  if (node != f.entries.end() && node->second.deviceMounted) return LinuxError(lx::kEBUSY);
  if (offset > img.size() || img.size() - offset < n) return LinuxError(lx::kENOSPC);
  std::memcpy(img.data() + offset, buf, n);
  *wrote = n;
  return {};
}

// Writes the number in the machine's own byte order. The buffer must already be large enough, as
// nothing is grown or checked.
void PutU32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}
void PutU64(std::vector<unsigned char>& out, std::size_t at, std::uint64_t v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}

// One FS_IOC_FIEMAP with FIEMAP_FLAG_SYNC: dirty data goes to the device
// first, then up to `maxExtents` extents that end after `start`.
Error Fiemap(os::Handle h, std::uint64_t start, std::uint32_t maxExtents,
             std::vector<unsigned char>* out) {
  ENTER(Op::Fiemap);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e || of->pathOnly) return LinuxError(lx::kEBADF);
  f.Note("Fiemap " + e->path + " " + std::to_string(start) + " " + std::to_string(maxExtents));
  if (!e->hasExtents) return LinuxError(lx::kEOPNOTSUPP);
  // Done before the extents are listed, so the device image holds the file's present bytes when
  // the caller goes to the places reported.
  f.WriteBack(*e);
  std::vector<std::pair<Extent, bool>> mapped;  // extent, is the file's last
  for (std::size_t k = 0; k < e->extents.size() && mapped.size() < maxExtents; ++k) {
    const Extent& x = e->extents[k];
    // An extent that ends exactly at `start` is left out: with start 4096 the one from 0 to 4096
    // does not count. One that spans the start is given whole, with its own offset.
    if (x.LogicalOffset + x.Length > start) mapped.emplace_back(x, k + 1 == e->extents.size());
  }
  // The reply is sized for the extents found and zeroed, so the fields that are not set below read
  // as 0.
  out->assign(kFiemapHeaderSize + mapped.size() * kFiemapExtentSize, 0);
  PutU64(*out, 0, start);
  PutU64(*out, 8, ~std::uint64_t{0} - start);
  PutU32(*out, 16, kFiemapFlagSync);
  PutU32(*out, 20, static_cast<std::uint32_t>(mapped.size()));
  PutU32(*out, 24, maxExtents);
  for (std::size_t k = 0; k < mapped.size(); ++k) {
    const std::size_t at = kFiemapHeaderSize + k * kFiemapExtentSize;
    const Extent& x = mapped[k].first;
    PutU64(*out, at, x.LogicalOffset);
    PutU64(*out, at + 8, x.PhysicalOffset);
    PutU64(*out, at + 16, x.Length);
    // The last-extent flag goes on the file's final extent alone. When maxExtents cuts the list
    // short no extent carries it, which tells the caller to ask again from where the list ended.
    PutU32(*out, at + 40, x.Flags | (mapped[k].second ? kFiemapExtentLast : 0));
  }
  return {};
}

// fstatf of the file system that holds the handle's file or folder.
Error FileSystem(os::Handle h, os::FileSystemInfo* out) {
  ENTER(Op::FileSystem);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of) return LinuxError(lx::kEBADF);
  // A raw device's handle has no entry, so its file system is taken as that of /dev; a handle for
  // deletion is judged by its folder.
  const std::string key =
      of->volume ? std::string("/dev") : f.KeyOfId(of->dirId != 0 ? of->dirId : of->id);
  f.Note("FileSystem " + key);
  const FakeOs::MountInfo& m = f.MountOf(key);
  out->Magic = m.magic;
  out->BlockSize = m.blockSize;
  return {};
}

Error DeviceName(std::uint64_t dev, std::string* out) {
  ENTER(Op::DeviceName);
  FakeOs& f = F();
  f.Note("DeviceName " + std::to_string(linuxMajor(dev)) + ":" + std::to_string(linuxMinor(dev)));
  for (const auto& [key, e] : f.entries) {
    // Finds the node by its device number and returns the name without the folder: "/dev/sda3"
    // gives "sda3". A number without a node under /dev gives ENOENT.
    if (e.blockDevice && e.rdev == dev && key.rfind("/dev/", 0) == 0) {
      *out = key.substr(5);
      return {};
    }
  }
  return LinuxError(lx::kENOENT);
}

Error Device(const std::string& path, os::DeviceInfo* out) {
  ENTER(Op::Device);
  FakeOs& f = F();
  f.Note("Device " + path);
  FakeOs::Entry* e = f.Find(path);
  if (!e) return f.NotFound(path);
  out->Block = e->blockDevice;
  // Rdev is the device the node stands for, Dev the one that holds the node. For an entry that is
  // no block device Rdev is 0.
  out->Rdev = e->blockDevice ? e->rdev : 0;
  out->Dev = f.MountOf(f.Resolve(path)).dev;
  return {};
}

Error ReadSmallFile(const std::string& path, std::string* out) {
  ENTER(Op::ReadSmallFile);
  FakeOs& f = F();
  f.Note("ReadSmallFile " + path);
  if (!Lx()) return SysError(os::kErrNotSupported);
  FakeOs::Entry* e = f.Find(path);
  if (!e) return f.NotFound(path);
  if (e->kind != FakeOs::Entry::kFile) return LinuxError(lx::kEINVAL);
  *out = e->data;
  return {};
}

Error RealPath(const std::string& path, std::string* out) {
  ENTER(Op::RealPath);
  FakeOs& f = F();
  f.Note("RealPath " + path);
  if (!Lx()) return SysError(os::kErrNotSupported);
  if (!f.Find(path)) return f.NotFound(path);
  *out = f.Resolve(path);
  return {};
}

Error ListNames(const std::string& path, std::vector<std::string>* out) {
  ENTER(Op::ListNames);
  FakeOs& f = F();
  f.Note("ListNames " + path);
  if (!Lx()) return SysError(os::kErrNotSupported);
  FakeOs::Entry* e = f.Find(path);
  if (!e) return f.NotFound(path);
  if (e->kind != FakeOs::Entry::kDir) return LinuxError(lx::kENOTDIR);
  *out = f.Names(path);
  return {};
}

bool IsDriveVolume(const std::string& p) {
  // Accepts exactly six characters such as "\\.\C:", with a letter of either case. A trailing
  // backslash makes it too long and is refused.
  return p.size() == 6 && p.compare(0, 4, "\\\\.\\") == 0 && p[5] == ':' &&
         ((p[4] >= 'A' && p[4] <= 'Z') || (p[4] >= 'a' && p[4] <= 'z'));
}

Error OpenVolumeForQuery(const std::string& volumePath, os::Handle* out) {
  ENTER(Op::OpenVolumeForQuery);
  FakeOs& f = F();
  f.Note("OpenVolumeForQuery " + volumePath);
  if (Lx()) return LinuxError(lx::kEOPNOTSUPP);
  if (!IsDriveVolume(volumePath)) return SysError(os::kErrFileNotFound);
  FakeOs::OpenFile of = OpenOf(FakeOs::Key(volumePath), 0, false, false);
  // Such a handle serves StorageProperty only. It is no volume handle, so reads and writes of the
  // raw image refuse it.
  of.query = true;
  *out = f.NewHandle(of);
  return {};
}

Error StorageProperty(os::Handle h, std::uint32_t property, std::vector<unsigned char>* out) {
  ENTER(Op::StorageProperty);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || !of->query) return SysError(6);
  f.Note("StorageProperty " + of->path + " " + std::to_string(property));
  auto vol = f.storage.find(of->path);
  // A volume without any property and a property that was not set give the same error, as from a
  // driver that does not know the request.
  if (vol == f.storage.end()) return SysError(os::kErrInvalidFunction);
  auto it = vol->second.find(property);
  if (it == vol->second.end()) return SysError(os::kErrInvalidFunction);
  *out = it->second;
  return {};
}

Error ProgramFile(std::string* out) {
  ENTER(Op::ProgramFile);
  FakeOs& f = F();
  f.Note("ProgramFile " + f.programFile);
  if (f.programFile.empty()) {
    return Lx() ? LinuxError(lx::kENOENT) : SysError(os::kErrFileNotFound);
  }
  *out = f.programFile;
  return {};
}

Error UserAttributes(os::Handle h, std::vector<std::string>* out) {
  ENTER(Op::UserAttributes);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  FakeOs::Entry* e = of && !of->volume && of->id ? f.FindId(of->id) : nullptr;
  if (!e) return LinuxError(lx::kEBADF);
  f.Note("UserAttributes " + e->path);
  *out = e->xattrs;
  return {};
}

// F_SETLEASE F_WRLCK: only while no other descriptor has the file open.
Error TakeWriteLease(os::Handle h) {
  ENTER(Op::TakeWriteLease);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  FakeOs::Entry* e = of && !of->pathOnly ? FileOf(of) : nullptr;
  if (!e) return LinuxError(lx::kEBADF);
  f.Note("TakeWriteLease " + e->path);
  // The answer prepared by SetLease comes first; the other open handles matter only when it grants
  // the lease.
  switch (e->lease) {
    case FakeOs::Lease::Unsupported:
      return LinuxError(lx::kEINVAL);
    case FakeOs::Lease::Busy:
      return LinuxError(lx::kEAGAIN);
    case FakeOs::Lease::Granted:
      break;
  }
  for (const auto& [other, o] : f.handles) {
    // Handles that reach the entry only, and raw volumes, do not count as having the file open.
    if (other != h && o.id == e->id && !o.pathOnly && !o.volume) return LinuxError(lx::kEAGAIN);
  }
  of->leased = true;
  // A lease taken again starts unbroken, whatever happened to the earlier one on this handle.
  of->leaseBroken = false;
  return {};
}

Error HoldsWriteLease(os::Handle h, bool* held) {
  ENTER(Op::HoldsWriteLease);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return LinuxError(lx::kEBADF);
  f.Note("HoldsWriteLease " + e->path);
  *held = of->leased && !of->leaseBroken;
  return {};
}

// --- Folders, walked from handle to handle. A folder handle reaches its
// folder by ID, wherever it has been moved since; a name inside it is looked
// up there and never followed when it is a link, a junction or a bind mount.

std::string SepJoin(const std::string& dir, const std::string& name) {
  if (Lx()) return JoinKey(dir, name);
  // The root of a drive already ends in a separator, so "c:\" and "a" give "c:\a" and not a
  // doubled one.
  return dir.size() == 3 && dir[1] == ':' ? dir + name : dir + "\\" + name;
}

// Folds ASCII letters only, exactly as Key does. The two must agree, or names looked up inside a
// folder would miss their entries.
std::string LowerName(std::string s) {
  if (Lx()) return s;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The key of the folder an open handle holds; empty when it is gone.
std::string FolderKeyOf(const FakeOs::OpenFile& of) {
  // ID 0 stands for a drive root, which has no entry and keeps its path in the handle. Otherwise
  // the key is looked up now, so a moved folder is found where it is.
  if (of.id == 0) return of.path;  // a drive root
  return F().KeyOfId(of.id);
}

Error NotAFolder() { return Lx() ? LinuxError(lx::kENOTDIR) : SysError(os::kErrDirectory); }

// One step of a walk through folders. With dir 0 the name is a path, whose parent is resolved
// through links; with a folder's handle it must be a single name. In both cases a link at the name
// itself is noticed and not followed, apart from those AddHiddenLink made.
Error OpenAt(os::Handle dir, const std::string& name, bool folder, os::Handle* out) {
  ENTER(Op::OpenAt);
  FakeOs& f = F();
  f.Note("OpenAt " + name + (folder ? " folder" : ""));
  std::string parentKey;
  std::string childKey;
  if (dir == 0) {
    const std::string abs = f.Absolute(name);
    const std::string key = FakeOs::Key(abs);
    if (IsRoot(key) || (!Lx() && key.size() == 3 && key[1] == ':')) {
      childKey = key;
      if (!Lx()) {
        *out = f.NewHandle(OpenOf(childKey, 0, false, false));
        return {};
      }
    } else {
      // Only the parent is resolved. Resolving the full path would follow a link at the last name,
      // and the walk could not report it.
      parentKey = f.Resolve(Parent(abs));
      childKey = SepJoin(parentKey, LowerName(abs.substr(abs.find_last_of(f.Sep()) + 1)));
    }
  } else {
    FakeOs::OpenFile* of = f.FindHandle(dir);
    if (!of || of->volume || !of->link.empty()) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
    // Separators, "." and ".." would lead out of the folder the handle holds, and on Windows a
    // colon would name a stream, so such names are refused before any lookup.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(Lx() ? "/" : "\\/:") != std::string::npos) {
      return Lx() ? LinuxError(lx::kEINVAL) : SysError(os::kErrInvalidParameter);
    }
    parentKey = FolderKeyOf(*of);
    if (parentKey.empty()) return f.NotFound(name);
    childKey = SepJoin(parentKey, LowerName(name));
  }
  if (f.hiddenLinks.count(childKey)) {
    // Nothing tells the walk: it reaches what the link leads to.
    childKey = f.Resolve(childKey);
  } else if (f.junctions.count(childKey)) {
    // A link (or junction, or bind mount) at the name itself.
    if (Lx() && f.binds.count(childKey)) return LinuxError(lx::kEXDEV);
    // A caller that asked for a folder gets an error in place of the link; one that did not gets a
    // handle on the link itself.
    if (folder) return Lx() ? LinuxError(lx::kELOOP) : NotAFolder();
    FakeOs::OpenFile of = OpenOf(childKey, 0, false, false);
    of.pathOnly = true;
    // The link's key marks the handle: LinkIdentity answers for it, and OpenAt refuses to use it
    // as a folder to go on from.
    of.link = childKey;
    *out = f.NewHandle(of);
    return {};
  }
  auto it = f.entries.find(childKey);
  if (it == f.entries.end()) {
    return Lx() ? LinuxError(lx::kENOENT) : SysError(os::kErrFileNotFound);
  }
  FakeOs::Entry& e = it->second;
  // By path (dir 0) a mount is entered as the system would; from a folder's
  // handle it is not.
  if (Lx() && dir != 0 && f.mounts.count(childKey)) return LinuxError(lx::kEXDEV);
  // A file or special entry was found where a folder was wanted. Linux answers ELOOP for a link
  // and ENOTDIR for the rest.
  if (folder && e.kind != FakeOs::Entry::kDir) {
    const bool link = Lx() ? (f.ModeOf(e) & kPosixTypeMask) == kPosixSymlink
                           : (e.noFollow.Attributes & os::kAttrReparsePoint) != 0;
    return link && Lx() ? LinuxError(lx::kELOOP) : NotAFolder();
  }
  FakeOs::OpenFile of = OpenOf(childKey, e.id, false, false);
  // Without `folder` the handle serves for identity only, and ListFolder, CreateAt and the other
  // calls on a folder refuse it, even when the entry is a folder.
  of.pathOnly = !folder;
  of.visible = childKey;
  *out = f.NewHandle(of);
  return {};
}

Error ListFolder(os::Handle dir, std::vector<std::string>* names) {
  ENTER(Op::ListFolder);
  names->clear();
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(dir);
  if (!of || of->pathOnly) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  const std::string key = FolderKeyOf(*of);
  f.Note("ListFolder " + key);
  std::set<std::string> seen;
  for (const auto& [k, e] : f.entries) {
    // Entries in `hidden` are left out of the listing and yet can be opened by name, so a caller
    // cannot take the list as proof that a folder is empty.
    if (f.hidden.count(k)) continue;
    // The key of a drive root is "c:\", but Parent of "c:\a" gives "c:", so for a root the
    // comparison uses the first two characters.
    if (k != key && Parent(k) == (IsRoot(key) && !Lx() ? key.substr(0, 2) : key)) {
      const std::string shown = e.path.substr(e.path.find_last_of(f.Sep()) + 1);
      // A name is given once, compared as Key would compare it but shown in its own spelling.
      if (seen.insert(LowerName(shown)).second) names->push_back(shown);
    }
  }
  // Links live in their own map, so they are added here; their shown name is taken from the key.
  for (const auto& [k, to] : f.junctions) {
    if (Parent(k) == key) {
      const std::string shown = k.substr(k.find_last_of(f.Sep()) + 1);
      if (seen.insert(LowerName(shown)).second) names->push_back(shown);
    }
  }
  return {};
}

Error RenameAt(os::Handle dir, const std::string& from, const std::string& to) {
  ENTER(Op::RenameAt);
  FakeOs& f = F();
  f.Note("RenameAt " + from + " " + to);
  FakeOs::OpenFile* of = f.FindHandle(dir);
  if (!of || of->pathOnly) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  const std::string key = FolderKeyOf(*of);
  auto src = f.entries.find(SepJoin(key, LowerName(from)));
  if (src == f.entries.end()) return Lx() ? LinuxError(lx::kENOENT) : SysError(os::kErrFileNotFound);
  // Refuses to replace an entry. Both names are taken within the one folder, so this call cannot
  // move anything elsewhere.
  if (f.entries.count(SepJoin(key, LowerName(to)))) {
    return Lx() ? LinuxError(lx::kEEXIST) : SysError(os::kErrAlreadyExists);
  }
  const std::string shownFrom = src->second.path;
  // Move gets the path as shown, with the last name exchanged, and takes the entries below a
  // renamed folder along.
  f.Move(shownFrom, shownFrom.substr(0, shownFrom.find_last_of(f.Sep()) + 1) + to);
  return {};
}

Error RemoveFolderAt(os::Handle dir, const std::string& name) {
  ENTER(Op::RemoveFolderAt);
  FakeOs& f = F();
  f.Note("RemoveFolderAt " + name);
  FakeOs::OpenFile* of = f.FindHandle(dir);
  if (!of || of->pathOnly) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  const std::string key = SepJoin(FolderKeyOf(*of), LowerName(name));
  auto it = f.entries.find(key);
  if (it == f.entries.end()) return Lx() ? LinuxError(lx::kENOENT) : SysError(os::kErrFileNotFound);
  if (it->second.kind != FakeOs::Entry::kDir) return NotAFolder();
  // Looks at all entries, hidden ones included, so a folder that lists as empty may still be
  // refused.
  for (const auto& [k, e] : f.entries) {
    if (Parent(k) == key) return Lx() ? LinuxError(lx::kENOTEMPTY) : SysError(145);
  }
  for (const auto& [k, t] : f.junctions) {
    if (Parent(k) == key) return Lx() ? LinuxError(lx::kENOTEMPTY) : SysError(145);
  }
  // The iterator is still valid here, since the loops above only read the maps.
  f.entries.erase(it);
  return {};
}

Error IsEmptyFolderAt(os::Handle dir, const std::string& name, bool* empty) {
  ENTER(Op::IsEmptyFolderAt);
  FakeOs& f = F();
  f.Note("IsEmptyFolderAt " + name);
  FakeOs::OpenFile* of = f.FindHandle(dir);
  if (!of || of->pathOnly) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  const std::string key = SepJoin(FolderKeyOf(*of), LowerName(name));
  auto it = f.entries.find(key);
  if (it == f.entries.end()) return Lx() ? LinuxError(lx::kENOENT) : SysError(os::kErrFileNotFound);
  if (it->second.kind != FakeOs::Entry::kDir) return NotAFolder();
  // Entries hidden from listings count: the system itself sees them.
  *empty = true;
  for (const auto& [k, e] : f.entries) {
    if (Parent(k) == key) *empty = false;
  }
  for (const auto& [k, t] : f.junctions) {
    if (Parent(k) == key) *empty = false;
  }
  return {};
}

// Roots of drives and shares count, and on Linux the folders in `mounts`. A bind mount is not in
// that map; OpenAt has already refused to enter it from a folder's handle.
Error IsMountRoot(os::Handle dir, bool* root) {
  ENTER(Op::IsMountRoot);
  FakeOs& f = F();
  FakeOs::OpenFile* of = f.FindHandle(dir);
  if (!of || of->volume) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  const std::string key = FolderKeyOf(*of);
  *root = IsRoot(key) || (!Lx() && key.size() == 3 && key[1] == ':') || (Lx() && f.mounts.count(key));
  return {};
}

Error HomeFolders(std::vector<std::string>* out) {
  ENTER(Op::HomeFolders);
  *out = F().homes_;
  return {};
}

Error MountTable(std::string* out) {
  ENTER(Op::MountTable);
  F().Note("MountTable /proc/self/mountinfo");
  *out = F().MountTableText();
  return {};
}

// The ID of the mount an open file is on: SetMountId's, else the table's
// deepest mount over its path.
Error MountIdOf(FakeOs::OpenFile* of, std::uint64_t* out) {
  FakeOs& f = F();
  if (!of || of->volume) return LinuxError(lx::kEBADF);
  // Kept by the ID of the file, so the answer set by SetMountId stays with the file when it is
  // renamed and does not pass to a new one under the old name.
  if (auto it = f.mountIds.find(of->id); it != f.mountIds.end()) {
    *out = it->second;
    return {};
  }
  std::vector<MountEntry> table;
  if (!ParseMountInfo(f.MountTableText(), &table).ok()) return LinuxError(lx::kEINVAL);
  // The spelling with bind mounts left in is preferred, since the resolved path would lead to the
  // mount of the target.
  const std::string path = of->visible.empty() ? of->path : of->visible;
  const MountEntry* best = nullptr;
  for (const MountEntry& m : table) {
    const std::string& at = m.MountPoint;
    const bool under = at == "/" || path == at ||
                       (path.size() > at.size() && path.compare(0, at.size(), at) == 0 &&
                        path[at.size()] == '/');
    // With equal length the later line wins, as a mount made on top of another at the same place
    // hides the earlier one.
    if (under && (!best || at.size() >= best->MountPoint.size())) best = &m;
  }
  if (!best) return LinuxError(lx::kEINVAL);
  *out = best->Id;
  return {};
}

Error MountId(os::Handle h, std::uint64_t* out) {
  ENTER(Op::MountId);
  FakeOs::OpenFile* of = F().FindHandle(h);
  if (Error e = MountIdOf(of, out); !e.ok()) return e;
  F().Note("MountId " + (of->visible.empty() ? of->path : of->visible) + " " +
           std::to_string(*out));
  return {};
}

// The kernel's word on the file's mount: the table's entry for its ID, or
// what SetMountFacts says.
Error MountOf(os::Handle h, os::MountFacts* out) {
  ENTER(Op::MountOf);
  FakeOs& f = F();
  if (!Lx()) return SysError(os::kErrNotSupported);
  FakeOs::OpenFile* of = f.FindHandle(h);
  if (!of || of->volume) return LinuxError(lx::kEBADF);
  f.Note("MountOf " + (of->visible.empty() ? of->path : of->visible));
  if (auto it = f.mountFacts.find(of->id); it != f.mountFacts.end()) {
    *out = it->second;
    return {};
  }
  // The ID is found first and then looked up in the same table. When SetMountId gave a number that
  // no line has, the result is ENOENT.
  std::uint64_t id = 0;
  if (Error e = MountIdOf(of, &id); !e.ok()) return e;
  std::vector<MountEntry> table;
  if (!ParseMountInfo(f.MountTableText(), &table).ok()) return LinuxError(lx::kEINVAL);
  for (const MountEntry& m : table) {
    if (m.Id != id) continue;
    *out = os::MountFacts{m.Id, m.Major, m.Minor, m.Root, m.MountPoint};
    return {};
  }
  return LinuxError(lx::kENOENT);
}

Error Truncate(os::Handle h, std::int64_t size) {
  ENTER(Op::Truncate);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);
  F().Note("Truncate " + NameOf(e, of) + " " + std::to_string(size));
  if (!of->writable) return SysError(os::kErrAccessDenied);
  std::string& data = DataOf(e, of);
  // Growth has to find room and shrinking gives it back, before the data is touched, so a refused
  // call leaves the file as it was.
  if (!F().TakeSpace(FakeOs::Key(e->path), size - static_cast<std::int64_t>(data.size()))) {
    return Lx() ? LinuxError(lx::kENOSPC) : SysError(112);
  }
  data.resize(static_cast<std::size_t>(size), '\0');
  return {};
}

// --- Free space.

Error SpaceOf(os::Handle h, const std::string& path, os::SpaceInfo* out) {
  ENTER(Op::SpaceOf);
  FakeOs& f = F();
  f.Note("SpaceOf " + path);
  // The handle only has to be open; the figures come from the model and not from the file behind
  // it.
  if (!f.FindHandle(h)) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  *out = os::SpaceInfo{};
  out->BlockSize = kFakeUnit;
  if (Lx()) out->Magic = f.MountOf(f.Resolve(path)).magic;
  // Without a space model the call succeeds with totals left at their defaults, and just the block
  // size and, on Linux, the magic are set.
  if (!f.hasSpace_) return {};
  const std::uint64_t used = f.SpaceUsed();
  const std::uint64_t free = f.space_.Capacity > used ? f.space_.Capacity - used : 0;
  // With capacity 100, 40 used, 10 reserved and 5 beyond, the total is 110, free is 60 + 10 + 5 =
  // 75 and available is 65: the reserve counts as free but is not available to the caller.
  out->Total = f.space_.Capacity + f.space_.Reserved;
  out->Free = free + f.space_.Reserved + f.space_.Beyond;
  out->Available = free + f.space_.Beyond;
  out->ReadOnly = f.space_.ReadOnly;
  return {};
}

Error AllocatedSize(os::Handle h, std::uint64_t* out) {
  ENTER(Op::AllocatedSize);
  FakeOs::Entry* e = FileOf(F().FindHandle(h));
  if (!e) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  *out = Taken(e->data);
  return {};
}

Error CreateAt(os::Handle dir, const std::string& name, os::Handle* out) {
  ENTER(Op::CreateAt);
  FakeOs& f = F();
  f.Note("CreateAt " + name);
  FakeOs::OpenFile* of = f.FindHandle(dir);
  if (!of || of->pathOnly) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  // A single name only, so that the file cannot land outside the folder of the handle.
  if (name.empty() || name.find_first_of(Lx() ? "/" : "\\/:") != std::string::npos) {
    return Lx() ? LinuxError(lx::kEINVAL) : SysError(os::kErrInvalidParameter);
  }
  const std::string key = SepJoin(FolderKeyOf(*of), LowerName(name));
  if (f.entries.count(key) || f.junctions.count(key)) {
    return Lx() ? LinuxError(lx::kEEXIST, os::kErrFileExists) : SysError(os::kErrFileExists);
  }
  FakeOs::Entry e;
  e.path = key;
  e.id = f.nextId++;
  // Readable and writable by the owner alone, unlike files from CreateNew, which get 0644.
  e.mode = 0600;
  e.mtime = f.NextMtime();
  f.entries[key] = e;
  *out = f.NewHandle(OpenOf(key, e.id, false, true));
  return {};
}

Error RemoveAt(os::Handle dir, const std::string& name) {
  ENTER(Op::RemoveAt);
  FakeOs& f = F();
  f.Note("RemoveAt " + name);
  FakeOs::OpenFile* of = f.FindHandle(dir);
  if (!of || of->pathOnly) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  const std::string key = SepJoin(FolderKeyOf(*of), LowerName(name));
  // Removes the link itself and never what it leads to, so links are tried before entries.
  if (f.junctions.erase(key) > 0) return {};
  auto it = f.entries.find(key);
  if (it == f.entries.end()) return Lx() ? LinuxError(lx::kENOENT) : SysError(os::kErrFileNotFound);
  if (it->second.kind == FakeOs::Entry::kDir) return Lx() ? LinuxError(lx::kEISDIR) : SysError(os::kErrAccessDenied);
  f.entries.erase(it);
  return {};
}

// Held while the handle that took it stays open (Close releases it).
Error LockAt(os::Handle dir, const std::string& name, bool create, os::Handle* out) {
  ENTER(Op::LockAt);
  FakeOs& f = F();
  f.Note("LockAt " + name + (create ? " create" : ""));
  FakeOs::OpenFile* of = f.FindHandle(dir);
  if (!of || of->pathOnly) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  const std::string key = SepJoin(FolderKeyOf(*of), LowerName(name));
  if (create) {
    // Goes through CreateAt, which counts and logs as a call of its own and can fail by its own
    // fault. A name that exists already is an error, also when nobody holds it.
    if (Error e = CreateAt(dir, name, out); !e.ok()) return e;
  } else {
    auto it = f.entries.find(key);
    if (it == f.entries.end()) return Lx() ? LinuxError(lx::kENOENT) : SysError(os::kErrFileNotFound);
    // A second lock fails at once and does not wait. The lock goes by the file's ID, so another
    // path to the same file meets it too.
    if (f.locked_.count(it->second.id)) {
      return Lx() ? LinuxError(lx::kEAGAIN, os::kErrSharingViolation) : SysError(os::kErrSharingViolation);
    }
    *out = f.NewHandle(OpenOf(key, it->second.id, false, true));
  }
  const std::uint64_t id = f.entries.at(key).id;
  f.locked_.insert(id);
  // Remembers which handle holds the lock, as Close needs this to release it.
  f.lockHandles_[*out] = id;
  return {};
}

Error OwnedByCaller(os::Handle h, bool* mine) {
  ENTER(Op::OwnedByCaller);
  FakeOs::OpenFile* of = F().FindHandle(h);
  // Files belong to the caller unless SetForeign said otherwise.
  if (!of) return Lx() ? LinuxError(lx::kEBADF) : SysError(6);
  *mine = F().foreign_.count(of->id) == 0;
  return {};
}

Error NotSupportedHere() { return Lx() ? LinuxError(lx::kEOPNOTSUPP) : SysError(os::kErrNotSupported); }

// Starts from the real table and replaces entries one by one. An operation that is not assigned
// here would reach the host's own system, so a new one in os::Ops needs a line here, an Op and a
// name in OpName.
os::Ops FakeTable(os::Platform flavor) {
  os::Ops ops = os::DefaultOps();
  ops.FullPath = &FullPath;
  ops.StatNoFollow = &StatNoFollow;
  ops.StatFollow = &StatFollow;
  ops.OpenEntry = &OpenEntry;
  ops.Identify = &Identify;
  ops.FinalPath = &FinalPath;
  ops.Streams = &Streams;
  ops.FileSystemName = &FileSystemName;
  ops.SystemFolders = &SystemFolders;
  ops.OpenRead = &OpenRead;
  ops.OpenReadWrite = &OpenReadWrite;
  ops.CreateNew = &CreateNew;
  ops.FileSize = &FileSize;
  ops.Seek = &Seek;
  ops.Read = &Read;
  ops.Write = &Write;
  ops.Flush = &Flush;
  ops.StartWriteback = &StartWriteback;
  ops.WaitWriteback = &WaitWriteback;
  ops.DropCache = &DropCache;
  ops.CachedPages = &CachedPages;
  ops.OpenReadDirect = &OpenReadDirect;
  ops.DirectAlignment = &DirectAlignment;
  ops.Close = &Close;
  ops.AllocatedRanges = &AllocatedRanges;
  ops.OpenForDelete = &OpenForDelete;
  ops.RenameOpen = &RenameOpen;
  ops.DeleteOpen = &DeleteOpen;
  ops.Remove = &Remove;
  ops.MakeDir = &MakeDir;
  ops.OpenForExtents = &OpenForExtents;
  ops.RetrievalPointers = &RetrievalPointers;
  ops.DiskFreeSpace = &DiskFreeSpace;
  ops.OpenRawVolume = &OpenRawVolume;
  ops.RetrievalPointerBase = &RetrievalPointerBase;
  ops.ReadAt = &ReadAt;
  ops.ReadAtMany = &ReadAtMany;
  ops.WriteAt = &WriteAt;
  ops.Now = &Now;
  ops.Random = &Random;
  ops.Sha256 = &Sha256;
  ops.OpenAt = &OpenAt;
  ops.ListFolder = &ListFolder;
  ops.RenameAt = &RenameAt;
  ops.RemoveFolderAt = &RemoveFolderAt;
  ops.IsEmptyFolderAt = &IsEmptyFolderAt;
  ops.IsMountRoot = &IsMountRoot;
  ops.HomeFolders = &HomeFolders;
  ops.Truncate = &Truncate;
  ops.ReadSmallFile = &ReadSmallFile;
  ops.RealPath = &RealPath;
  ops.ListNames = &ListNames;
  ops.OpenVolumeForQuery = &OpenVolumeForQuery;
  ops.StorageProperty = &StorageProperty;
  ops.ProgramFile = &ProgramFile;
  ops.SpaceOf = &SpaceOf;
  ops.VolumeOf = [](const std::string&, os::VolumeFacts*) {
    ENTER(Op::VolumeOf);
    return NotSupportedHere();
  };
  ops.AllocatedSize = &AllocatedSize;
  ops.CreateAt = &CreateAt;
  ops.RemoveAt = &RemoveAt;
  ops.LockAt = &LockAt;
  ops.NoCompression = [](os::Handle, const std::string&) {
    ENTER(Op::NoCompression);
    return NotSupportedHere();
  };
  ops.OwnedByCaller = &OwnedByCaller;
  // Reports that no quota limits the caller. A quota in the space model shows itself only as the
  // error of a write.
  ops.QuotaRoom = [](os::Handle, const std::string&, bool* limited, std::uint64_t* room) {
    ENTER(Op::QuotaRoom);
    *limited = false;
    *room = 0;
    return Error();
  };
  ops.SyncFileSystem = [](os::Handle) {
    ENTER(Op::SyncFileSystem);
    F().Note("SyncFileSystem");
    return Error();
  };
  ops.GetReserve = [](os::Handle, std::uint64_t*, std::uint64_t*) {
    ENTER(Op::GetReserve);
    return NotSupportedHere();
  };
  ops.SetReserve = [](os::Handle, std::uint64_t) {
    ENTER(Op::SetReserve);
    return NotSupportedHere();
  };
  ops.TrueFree = [](os::Handle, std::uint64_t*) {
    ENTER(Op::TrueFree);
    return NotSupportedHere();
  };
  ops.CheckpointJournal = [](os::Handle) {
    ENTER(Op::CheckpointJournal);
    return NotSupportedHere();
  };
  ops.PagingFiles = [](std::vector<std::string>* out) {
    ENTER(Op::PagingFiles);
    out->clear();
    return Error();
  };
  // A Windows-like machine, whatever the host, unless made as a Linux one.
  ops.Flavor = os::Platform::Windows;
  // Put in place for the Linux flavour alone; a Windows-like table keeps what DefaultOps had for
  // these.
  if (flavor == os::Platform::Linux) {
    ops.Fiemap = &Fiemap;
    ops.FileSystem = &FileSystem;
    ops.DeviceName = &DeviceName;
    ops.Device = &Device;
    ops.UserAttributes = &UserAttributes;
    ops.TakeWriteLease = &TakeWriteLease;
    ops.HoldsWriteLease = &HoldsWriteLease;
    ops.MountTable = &MountTable;
    ops.MountId = &MountId;
    ops.MountOf = &MountOf;
    ops.Flavor = os::Platform::Linux;
  }
  return ops;
}

#undef ENTER

}  // namespace

// The names must stand in the order of the Op values, because the value is the index. The
// assertion catches a missing or extra name, but not two that have been swapped.
const char* OpName(Op op) {
  static const char* const kNames[] = {
      "FullPath", "StatNoFollow", "StatFollow", "OpenEntry", "Identify", "FinalPath", "Streams",
      "FileSystemName", "SystemFolders", "OpenRead", "OpenReadWrite", "CreateNew", "FileSize",
      "Seek", "Read", "Write", "Flush", "Close", "AllocatedRanges", "OpenForDelete",
      "RenameOpen", "DeleteOpen", "Remove", "MakeDir", "OpenForExtents", "RetrievalPointers",
      "DiskFreeSpace", "OpenRawVolume", "RetrievalPointerBase", "ReadAt", "ReadAtMany", "WriteAt", "Now",
      "Random", "Sha256", "Fiemap", "FileSystem", "DeviceName", "Device", "UserAttributes",
      "TakeWriteLease", "HoldsWriteLease", "StartWriteback", "WaitWriteback", "DropCache",
      "CachedPages",
      "OpenReadDirect", "DirectAlignment", "OpenAt", "ListFolder", "RenameAt",
      "RemoveFolderAt", "IsEmptyFolderAt", "IsMountRoot", "HomeFolders", "MountTable", "MountId",
      "MountOf", "Truncate",
      "ReadSmallFile", "RealPath", "ListNames", "OpenVolumeForQuery", "StorageProperty",
      "ProgramFile", "SpaceOf", "VolumeOf", "AllocatedSize", "CreateAt", "RemoveAt", "LockAt",
      "NoCompression", "OwnedByCaller", "QuotaRoom", "SyncFileSystem", "GetReserve", "SetReserve",
      "TrueFree", "CheckpointJournal", "PagingFiles"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == kOpCount);
  return kNames[static_cast<int>(op)];
}

// Takes the text from the host's message for the code, so tests build their expected messages the
// same way and do not write them out.
Error SysError(std::uint32_t code) { return Error::Sys(os::SystemMessage(code), code); }

// Builds a Linux error with its fixed text. The code is the caller's when it is not 0, otherwise
// the one from the table, and failing that a number made from the errno.
Error LinuxError(int err, std::uint32_t code) {
  struct Known {
    int err;
    const char* text;
    std::uint32_t code;
  };
  static const Known kKnown[] = {
      {lx::kEPERM, "Operation not permitted", os::kErrAccessDenied},
      {lx::kENOENT, "No such file or directory", os::kErrFileNotFound},
      {lx::kEIO, "Input/output error", 0},
      {lx::kENXIO, "No such device or address", 0},
      {lx::kEBADF, "Bad file descriptor", 0},
      {lx::kEAGAIN, "Resource temporarily unavailable", 0},
      {lx::kEACCES, "Permission denied", os::kErrAccessDenied},
      {lx::kEBUSY, "Device or resource busy", 0},
      {lx::kEEXIST, "File exists", os::kErrAlreadyExists},
      {lx::kENOTDIR, "Not a directory", os::kErrPathNotFound},
      {lx::kEISDIR, "Is a directory", 0},
      {lx::kEINVAL, "Invalid argument", os::kErrInvalidParameter},
      {lx::kENOTTY, "Inappropriate ioctl for device", os::kErrNotSupported},
      {lx::kENOSPC, "No space left on device", os::kErrDiskFull},
      {lx::kEDQUOT, "Disk quota exceeded", os::kErrDiskQuota},
      {lx::kENOSYS, "Function not implemented", os::kErrNotSupported},
      {lx::kELOOP, "Too many levels of symbolic links", 0},
      {lx::kEOPNOTSUPP, "Operation not supported", os::kErrNotSupported},
      {lx::kEXDEV, "Invalid cross-device link", os::kErrNotSameDevice},
      {lx::kENOTEMPTY, "Directory not empty", 0},
  };
  // The high bits keep these numbers apart from the small system codes: errno 5 becomes
  // 0xE0000005.
  const auto rest = 0xE0000000u | static_cast<std::uint32_t>(err);
  for (const Known& k : kKnown) {
    if (k.err == err) return Error::Sys(k.text, code != 0 ? code : k.code != 0 ? k.code : rest);
  }
  return Error::Sys("Unknown error " + std::to_string(err), code != 0 ? code : rest);
}

FakeOs::FakeOs() : FakeOs(os::Platform::Windows) {}

FakeOs::FakeOs(os::Platform flavor) : override_(FakeTable(flavor)), previous_(g_current) {
  // Set before anything is added, because Key and Lx consult the current instance. The previous
  // one was saved in the initialiser list and comes back in the destructor.
  g_current = this;
  // Has to be known before AddDir and AddBlockDevice below, which make their keys by the rules of
  // the platform.
  linux_ = flavor == os::Platform::Linux;
  homes_ = linux_ ? std::vector<std::string>{"/root", "/home/user"}
                  : std::vector<std::string>{"C:\\Users", "C:\\Users\\user"};
  if (linux_) {
    directAlign = 4096;
    cwd = "/home/user";
    Entry root;
    root.path = "/";
    root.kind = Entry::kDir;
    root.id = nextId++;
    root.mode = 0755;
    root.mtime = mtimeClock;
    entries["/"] = root;
    // Device number 0x803 is major 8, minor 3, the number given to /dev/sda3 below. This match is
    // how WriteBack and DeviceName get from a file on the root mount to its device. The node has
    // no size, hence no image, until a test adds one.
    mounts["/"] = MountInfo{0x803, kMagicExt4, 4096};
    AddDir(cwd);
    AddBlockDevice("/dev/sda3", 0x803);
  }
}

FakeOs::~FakeOs() { g_current = previous_; }

FakeOs* FakeOs::Current() { return g_current; }

// The form under which an entry is stored. On Windows slashes are turned, ASCII letters lowered
// and closing separators dropped, so "C:/Dir/" and "c:\dir" are one key. Links are not followed
// here; that is for Resolve.
std::string FakeOs::Key(const std::string& path) {
  // Linux names keep their case; the key is the cleaned absolute path.
  if (g_current != nullptr && g_current->linux_) return g_current->Absolute(path);
  // Relative names ("reports") are taken against the current folder, as the
  // system would take them.
  bool absolute = (path.size() >= 2 && path[1] == ':') ||
                  (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
                   (path[1] == '\\' || path[1] == '/'));
  std::string k = (!absolute && g_current) ? g_current->Absolute(path) : path;
  for (char& c : k) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (k.size() > 3 && k.back() == '\\') k.pop_back();
  return k;
}

std::string FakeOs::Absolute(const std::string& path) const {
  if (linux_) {
    const std::string p = (!path.empty() && path[0] == '/') ? path : cwd + "/" + path;
    // Paths without ".." need no walk. This return is also what normally ends the recursion, as
    // the walk below calls Resolve, which comes back here through Key.
    if (p.find("..") == std::string::npos) return CleanPosixPath(p);
    // As the kernel walks: ".." is the parent of the folder reached so far,
    // so after a link the parent of its target (a bind mount keeps its own
    // spelling: its ".." is the folder it is mounted in).
    std::string at = "/";
    std::size_t pos = 0;
    while (pos <= p.size()) {
      std::size_t slash = p.find('/', pos);
      if (slash == std::string::npos) slash = p.size();
      const std::string part = p.substr(pos, slash - pos);
      pos = slash + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // Only a folder that exists has a parent; the rest names nothing.
        auto it = entries.find(Resolve(at));
        if (at != "/" && (it == entries.end() || it->second.kind != Entry::kDir)) {
          // The ".." is kept in the text, so the result matches no entry and a lookup fails, where
          // plain cleaning would have made a valid path of it.
          at += "/..";
          continue;
        }
        at = PosixDirPart(Visible(at));
      } else {
        at = at == "/" ? "/" + part : at + "/" + part;
      }
    }
    return at;
  }
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  bool absolute = (p.size() >= 3 && p[1] == ':' && p[2] == '\\') ||
                  (p.size() >= 2 && p[0] == '\\' && p[1] == '\\');
  // The working folder is put in front, so `cwd` has to be an absolute path itself.
  if (!absolute) p = cwd + "\\" + p;
  // Resolve "." and ".." and repeated separators the way the system would.
  bool unc = p[1] != ':';
  std::string out = unc ? "\\\\" : p.substr(0, 2);
  std::vector<std::string> parts;
  std::size_t i = 2;
  while (i <= p.size()) {
    std::size_t j = p.find('\\', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      // Going up stops at the root: "C:\a\..\..\b" becomes "C:\b", and of a share path the host
      // and the share are never removed.
      if (!parts.empty() && !(unc && parts.size() <= 2)) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // The prefix of a share already ends in separators, so the host follows without another one.
    if (!(unc && k == 0)) out += "\\";
    out += parts[k];
  }
  if (!unc && parts.empty()) out += "\\";
  return out;
}

bool FakeOs::ParentExists(const std::string& path) const {
  // Resolves twice, since the folder found by cutting the last name may lie behind a link itself.
  std::string parent = Resolve(Parent(Resolve(path)));
  if (parent.empty()) return false;
  if (IsRoot(parent)) return true;
  auto it = entries.find(parent);
  return it != entries.end() && it->second.kind == Entry::kDir;
}

// Replaces the longest link that starts the path and begins again, until none fits. With "c:\j"
// leading to "d:\t", "c:\j\a.txt" becomes "d:\t\a.txt". The prefix must end at a separator, so
// "c:\jx" is untouched. After 16 turns the key reached so far is returned.
std::string FakeOs::Follow(const std::string& path, bool throughBinds) const {
  std::string key = Key(path);
  // Junctions can lead into other junctions; a loop gives up after a few turns.
  for (int turn = 0; turn < 16; ++turn) {
    const std::string* best = nullptr;
    const std::string* target = nullptr;
    for (const auto& [from, to] : junctions) {
      // With bind mounts left alone the result is the path as a process sees it through the mount;
      // with them followed it is the key of the entry.
      if (!throughBinds && binds.count(from)) continue;
      if ((key == from || (key.size() > from.size() && key.compare(0, from.size(), from) == 0 &&
                           key[from.size()] == Sep())) &&
          (!best || from.size() > best->size())) {
        best = &from;
        target = &to;
      }
    }
    if (!best) break;
    key = *target + key.substr(best->size());
  }
  return key;
}

std::string FakeOs::Resolve(const std::string& path) const { return Follow(path, true); }

std::string FakeOs::Visible(const std::string& path) const { return Follow(path, false); }

// On Linux climbs from the missing path to the nearest ancestor that exists. If "/a.txt" is a
// file, "/a.txt/b" gives ENOTDIR; below a folder it is ENOENT.
Error FakeOs::NotFound(const std::string& path) const {
  if (!linux_) return SysError(ParentExists(path) ? os::kErrFileNotFound : os::kErrPathNotFound);
  // ENOTDIR when something on the way is not a folder.
  for (std::string p = Parent(Resolve(path)); !p.empty(); p = Parent(p)) {
    auto it = entries.find(Resolve(p));
    if (it != entries.end()) {
      return LinuxError(it->second.kind == Entry::kDir ? lx::kENOENT : lx::kENOTDIR);
    }
  }
  return LinuxError(lx::kENOENT);
}

// The deepest mount over the key wins, so a file below "/mnt/x" is not given to "/mnt" when both
// are mounted. An empty key, as for a removed file, falls to the root mount.
const FakeOs::MountInfo& FakeOs::MountOf(const std::string& key) const {
  const std::string* best = nullptr;
  const MountInfo* info = nullptr;
  for (const auto& [at, m] : mounts) {
    const bool under = at == "/" || key == at ||
                       (key.size() > at.size() && key.compare(0, at.size(), at) == 0 &&
                        key[at.size()] == '/');
    if (under && (!best || at.size() > best->size())) {
      best = &at;
      info = &m;
    }
  }
  static const MountInfo kNone;
  return info ? *info : kNone;
}

std::uint32_t FakeOs::ModeOf(const Entry& e) const {
  switch (e.kind) {
    case Entry::kFile:
      return kPosixRegular | e.mode;
    case Entry::kDir:
      return kPosixDir | e.mode;
    case Entry::kSpecial:
      // Special entries carry type and permissions in their own status, so SetMode has no effect
      // on them.
      return e.noFollow.PosixMode;
  }
  return 0;
}

// Copies the file's bytes to the places its extents name in the device images. Without extents, or
// without an image for the device, nothing happens.
void FakeOs::WriteBack(Entry& e) {
  const std::uint64_t dev = MountOf(KeyOfId(e.id)).dev;
  for (const auto& [key, node] : entries) {
    if (!node.blockDevice) continue;
    // Normally the device is the one whose number the file's mount has; after SetDataDevice it is
    // the node named there, whatever the mount says.
    if (e.dataDevice.empty() ? node.rdev != dev : key != e.dataDevice) continue;
    auto img = volumes.find(key);
    if (img == volumes.end()) continue;
    for (const Extent& x : e.extents) {
      // Places that are no blocks of the file's own hold none of its bytes.
      if (x.Flags & (kFiemapExtentUnknown | kFiemapExtentDelalloc | kFiemapExtentDataInline)) continue;
      if (x.LogicalOffset >= e.data.size() || x.PhysicalOffset >= img->second.size()) continue;
      // The smallest of the three limits applies. A file of 5000 bytes with an extent at 4096,
      // 4096 long, copies 904 bytes, and the rest of that extent on the device keeps what it held.
      const std::uint64_t n = std::min<std::uint64_t>(
          {x.Length, e.data.size() - x.LogicalOffset, img->second.size() - x.PhysicalOffset});
      std::memcpy(img->second.data() + x.PhysicalOffset, e.data.data() + x.LogicalOffset,
                  static_cast<std::size_t>(n));
    }
  }
}

void FakeOs::BreakLeases(std::uint64_t id, os::Handle except) {
  // The lease stays recorded and is marked broken, so HoldsWriteLease answers false from then on.
  for (auto& [h, of] : handles) {
    if (h != except && of.id == id && of.leased) of.leaseBroken = true;
  }
}

FakeOs::Entry* FakeOs::Find(const std::string& path) {
  auto it = entries.find(Resolve(path));
  return it == entries.end() ? nullptr : &it->second;
}

// Searches all entries, since the map is ordered by key. The pointer stays good until that entry
// is erased.
FakeOs::Entry* FakeOs::FindId(std::uint64_t id) {
  for (auto& [key, e] : entries)
    if (e.id == id) return &e;
  return nullptr;
}

std::string FakeOs::KeyOfId(std::uint64_t id) const {
  for (const auto& [key, e] : entries)
    if (e.id == id) return key;
  return {};
}

os::Handle FakeOs::NewHandle(OpenFile f) {
  os::Handle h = nextHandle_++;
  handles[h] = std::move(f);
  return h;
}

FakeOs::OpenFile* FakeOs::FindHandle(os::Handle h) {
  auto it = handles.find(h);
  return it == handles.end() ? nullptr : &it->second;
}

bool FakeOs::CloseHandle(os::Handle h) {
  if (handles.erase(h) == 0) {
    // Closing an unknown handle, or one a second time, is counted so that a test can check for it.
    ++badCloses_;
    return false;
  }
  return true;
}

std::uint64_t FakeOs::NextRandom() {
  // splitmix64
  std::uint64_t z = (randomState += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool FakeOs::Enter(Op op, Error* injected) {
  // Calls are counted from 1, failed ones included. An action or a fault for call 2 meets the
  // second call since this FakeOs was made.
  int n = ++calls_[static_cast<int>(op)];
  for (const Action& a : actions_) {
    // Actions run before the faults are looked at, so one of them may set a fault for the very
    // call it runs in.
    if (a.op == op && a.nth == n) a.run();
  }
  for (const Fault& f : faults_) {
    // A fault with number 0 applies to each call of the operation. When several match, the one set
    // first is returned.
    if (f.op == op && (f.nth == 0 || f.nth == n)) {
      log_.push_back(std::string(OpName(op)) + " failed (call " + std::to_string(n) + ")");
      *injected = f.error;
      return false;
    }
  }
  return true;
}

void FakeOs::SetCwd(std::string dir) { cwd = std::move(dir); }

std::uint64_t FakeOs::SpaceUsed() const {
  std::uint64_t used = 0;
  for (const auto& [key, e] : entries) {
    if (e.kind == Entry::kFile && UnderSpace(key)) used += Taken(e.data);
  }
  return used;
}

void FakeOs::SetForeign(const std::string& path, bool foreign) {
  const std::uint64_t id = FileId(path);
  if (foreign) {
    foreign_.insert(id);
  } else {
    foreign_.erase(id);
  }
}

// Adds missing folders above it first; the recursion ends at a root, which needs no entry. Adding
// a path that exists replaces its entry, under a new ID.
void FakeOs::AddDir(const std::string& path) {
  std::string key = Key(path);
  if (IsRoot(key)) return;
  std::string parent = Parent(path);
  if (!parent.empty() && !IsRoot(Key(parent)) && !Find(parent)) AddDir(parent);
  Entry e;
  e.path = path;
  e.kind = Entry::kDir;
  e.id = nextId++;
  e.mode = 0755;
  e.mtime = mtimeClock;
  entries[Resolve(path)] = e;
}

void FakeOs::AddFile(const std::string& path, std::string bytes, std::uint32_t attributes) {
  std::string parent = Parent(path);
  if (!parent.empty() && !IsRoot(Key(parent)) && !Find(parent)) AddDir(parent);
  Entry e;
  // The shown path keeps the spelling given here, while the map key is resolved and, on Windows,
  // lowered.
  e.path = path;
  e.data = std::move(bytes);
  e.attributes = attributes;
  e.id = nextId++;
  e.mode = 0644;
  e.mtime = mtimeClock;
  entries[Resolve(path)] = e;
}

void FakeOs::AddSpecial(const std::string& path, const os::EntryStatus& noFollow,
                        const os::EntryStatus& follow, Error followError) {
  std::string parent = Parent(path);
  if (!parent.empty() && !IsRoot(Key(parent)) && !Find(parent)) AddDir(parent);
  Entry e;
  e.path = path;
  e.kind = Entry::kSpecial;
  e.noFollow = noFollow;
  e.follow = follow;
  e.followError = std::move(followError);
  e.id = nextId++;
  entries[Resolve(path)] = e;
}

void FakeOs::AddJunction(const std::string& path, const std::string& target) {
  // A link takes the place of an entry with that name, since a lookup would follow the link and
  // never find the entry.
  entries.erase(Key(path));
  std::string to = Key(target);
  // Without the closing separator the rest of a path can be added directly: "e:" and "\x" make
  // "e:\x".
  if (!to.empty() && to.back() == '\\') to.pop_back();  // a drive root: "e:"
  junctions[Key(path)] = to;
}

void FakeOs::RemoveJunction(const std::string& path) {
  // Forgets both marks, so the name is free again; the target is left alone.
  junctions.erase(Key(path));
  hiddenLinks.erase(Key(path));
}

void FakeOs::AddHiddenLink(const std::string& path, const std::string& target) {
  AddJunction(path, target);
  hiddenLinks.insert(Key(path));
}

// Moves an entry with all that lies below it. IDs are kept, so open handles follow, and an entry
// already at the new place is replaced.
void FakeOs::Move(const std::string& from, const std::string& to) {
  const std::string a = Resolve(from);
  const std::string b = Resolve(to);
  std::map<std::string, Entry> moved;
  for (auto it = entries.begin(); it != entries.end();) {
    const std::string& key = it->first;
    if (key == a || (key.size() > a.size() && key.compare(0, a.size(), a) == 0 && key[a.size()] == Sep())) {
      Entry e = std::move(it->second);
      const std::string rest = key.substr(a.size());
      // The names below keep their spelling: with "C:\A" moved to "C:\B", the last 10 characters
      // of "C:\A\Sub\x.TXT" are kept and give "C:\B\Sub\x.TXT". This relies on path and key being
      // equally long below the moved folder.
      e.path = to + e.path.substr(e.path.size() - rest.size());
      moved[b + rest] = std::move(e);
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  // Put in only after the loop, or else an entry whose new key still matched `from` could be met
  // and moved again.
  for (auto& [key, e] : moved) entries[key] = std::move(e);
}

std::uint64_t FakeOs::FileId(const std::string& path) {
  Entry* e = Find(path);
  return e ? e->id : 0;
}

os::FileIdentity FakeOs::IdentityOf(const std::string& path) {
  Entry* e = Find(path);
  return e ? IdentityOfEntry(*e) : os::FileIdentity{};
}

// Builds the checked target directly from the entry, without calling an operation, so neither the
// log nor the counters change. For a missing path only AbsPath is set.
CheckedTarget FakeOs::Target(const std::string& path) {
  CheckedTarget t;
  t.AbsPath = path;
  if (linux_) {
    if (Entry* e = Find(path)) {
      t.Identity = IdentityOfEntry(*e);
      t.Status = FileStatusFromEntry(
          PosixStatus(t.Identity.PosixMode, static_cast<std::int64_t>(e->data.size())));
      t.DataFlags = os::kOpenNoFollow;
      const MountInfo& m = MountOf(Resolve(path));
      t.FileSystemMagic = m.magic;
      t.BlockSize = m.blockSize;
      t.FileSystem = os::LinuxFileSystemName(m.magic);
      t.UserAttributes = e->xattrs;
    }
    return t;
  }
  if (Entry* e = Find(path)) {
    t.Status.Size = static_cast<std::int64_t>(e->data.size());
    t.Status.Mode = (e->attributes & os::kAttrReadOnly) ? 0444 : 0666;
    t.Identity = IdentityOfEntry(*e);
    t.DataFlags = (e->attributes & os::kAttrReparsePoint) ? 0 : os::kOpenNoFollow;
    for (const auto& [name, data] : e->streams) {
      t.Streams.push_back({name, static_cast<std::int64_t>(data.size())});
    }
    auto fs = fileSystems.find(DriveKey(Resolve(path)));
    t.FileSystem = fs == fileSystems.end() ? "NTFS" : fs->second;
  }
  return t;
}

os::EntryStatus FakeOs::PosixStatus(std::uint32_t mode, std::int64_t size) {
  os::EntryStatus st;
  st.Posix = true;
  st.PosixMode = mode;
  st.Size = size;
  return st;
}

void FakeOs::Mount(const std::string& path, std::uint64_t dev, std::uint64_t magic,
                   std::uint64_t blockSize) {
  if (!Find(path)) AddDir(path);
  mounts[Resolve(path)] = MountInfo{dev, magic, blockSize};
}

std::string FakeOs::MountTableText() const {
  // A text set by SetMountTable is returned as it stands and need not agree with `mounts`.
  if (hasMountTable) return mountTable;
  struct Line {
    std::uint64_t dev;
    std::string root, at;
  };
  std::vector<Line> lines;
  // The root comes first and so gets ID 20, which the other lines name as their parent. The lookup
  // throws if nothing is mounted at "/", so this is for the Linux form.
  lines.push_back({mounts.at("/").dev, "/", "/"});
  for (const auto& [at, m] : mounts) {
    if (at != "/") lines.push_back({m.dev, "/", at});
  }
  for (const std::string& from : binds) {
    auto j = junctions.find(from);
    // A bind mount whose junction has been taken away again gets no line.
    if (j == junctions.end()) continue;
    const std::string to = Resolve(j->second);
    // The folder within the file system: below the mount point it lies under.
    std::string best = "/";
    for (const auto& [at, m] : mounts) {
      if (to == at || (to.size() > at.size() && to.compare(0, at.size(), at) == 0 && to[at.size()] == '/')) {
        if (at.size() > best.size()) best = at;
      }
    }
    // With /data mounted and a bind to /data/x, the device is that of /data and the root is "/x".
    // A bind to the mount point itself leaves nothing, which is written as "/".
    std::string root = best == "/" ? to : to.substr(best.size());
    if (root.empty()) root = "/";
    lines.push_back({mounts.at(best).dev, root, from});
  }
  // Names as the kernel writes them.
  const auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      // Fields are separated by spaces, so these characters are written in octal: a space becomes
      // \040. Left as they are they would split a path in two when the table is parsed.
      if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
        out += buf;
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string text;
  std::uint64_t id = 20;
  for (const Line& l : lines) {
    text += std::to_string(id) + " " + std::to_string(id == 20 ? 1 : 20) + " " +
            std::to_string(l.dev >> 8) + ":" + std::to_string(l.dev & 0xff) + " " + escape(l.root) +
            " " + escape(l.at) + " rw,relatime shared:1 - fake /dev/fake rw\n";
    ++id;
  }
  return text;
}

void FakeOs::SetMountTable(std::string text) {
  hasMountTable = true;
  mountTable = std::move(text);
}

void FakeOs::SetMountId(const std::string& path, std::uint64_t id) {
  // Without an entry at the path nothing is set and no error is given; the same holds for the
  // other setters that begin with Find.
  if (Entry* e = Find(path)) mountIds[e->id] = id;
}

void FakeOs::SetMountFacts(const std::string& path, os::MountFacts facts) {
  if (Entry* e = Find(path)) mountFacts[e->id] = std::move(facts);
}

void FakeOs::BindMount(const std::string& path, const std::string& target) {
  AddJunction(path, target);
  // The junction makes the path lead to its target; the mark tells Visible to keep the path and
  // OpenAt to answer EXDEV.
  binds.insert(Key(path));
}

void FakeOs::AddBlockDevice(const std::string& path, std::uint64_t rdev, std::size_t size) {
  AddSpecial(path, PosixStatus(kPosixBlockDevice | 0660), PosixStatus(kPosixBlockDevice | 0660));
  Entry* e = Find(path);
  e->blockDevice = true;
  e->rdev = rdev;
  // With size 0 there is a node but no image, and opening it raw gives ENXIO.
  if (size > 0) volumes[Resolve(path)] = std::vector<unsigned char>(size, 0);
}

void FakeOs::SetDeviceMounted(const std::string& path, bool mounted) {
  if (Entry* e = Find(path)) e->deviceMounted = mounted;
}

void FakeOs::SetExtents(const std::string& path, std::vector<Extent> extents) {
  if (Entry* e = Find(path)) {
    e->hasExtents = true;
    e->extents = std::move(extents);
    for (Extent& x : e->extents) x.FlagText = fiemapFlagText(x.Flags);
    // Written out at once, so the image agrees with the file from the start and a test need not
    // flush first.
    WriteBack(*e);
  }
}

void FakeOs::SetDataDevice(const std::string& path, const std::string& device) {
  if (Entry* e = Find(path)) {
    // Stored in resolved form because WriteBack compares it with the keys of the entries.
    e->dataDevice = Resolve(device);
    WriteBack(*e);
  }
}

void FakeOs::SetMode(const std::string& path, std::uint32_t mode) {
  if (Entry* e = Find(path)) e->mode = mode;
}

void FakeOs::SetUserAttributes(const std::string& path, std::vector<std::string> names) {
  if (Entry* e = Find(path)) e->xattrs = std::move(names);
}

void FakeOs::SetLease(const std::string& path, Lease answer) {
  if (Entry* e = Find(path)) e->lease = answer;
}

void FakeOs::BreakLease(const std::string& path) {
  if (Entry* e = Find(path)) BreakLeases(e->id, 0);
}

void FakeOs::Touch(const std::string& path) {
  if (Entry* e = Find(path)) e->mtime = NextMtime();
}

std::int64_t FakeOs::ModifiedNanos(const std::string& path) {
  Entry* e = Find(path);
  return e ? e->mtime : 0;
}

void FakeOs::SetLinks(const std::string& path, std::uint32_t links) {
  if (Entry* e = Find(path)) e->links = links;
}

void FakeOs::SetVolumeSerial(const std::string& drive, std::uint64_t serial) {
  serials[Key(drive).substr(0, 2)] = serial;
}

void FakeOs::SetFinalPath(const std::string& path, std::string finalPath) {
  if (Entry* e = Find(path)) {
    e->hasFinalPath = true;
    // The flag set with it tells an empty path, which makes the call fail, from none having been
    // set.
    e->finalPath = std::move(finalPath);
  }
}

void FakeOs::SetSystemFolders(std::string windows, std::vector<std::string> others) {
  systemWindows = std::move(windows);
  systemFolders = std::move(others);
}

void FakeOs::OnCall(Op op, int nth, std::function<void()> action) {
  // The number must match exactly, so an action for call 0 never runs, unlike a fault with 0.
  actions_.push_back({op, nth, std::move(action)});
}

void FakeOs::Lock(const std::string& path, bool locked) {
  // Concerns the Windows opens and removals; the Linux functions do not look at it.
  if (Entry* e = Find(path)) e->locked = locked;
}

void FakeOs::AddStream(const std::string& path, const std::string& name, std::string bytes) {
  // The name needs the form that SplitStream cuts off, such as ":s:$DATA", or an open by path will
  // not find it.
  if (Entry* e = Find(path)) e->streams[name] = std::move(bytes);
}

std::string FakeOs::StreamContents(const std::string& path, const std::string& name) const {
  auto it = entries.find(Resolve(path));
  if (it == entries.end()) return {};
  auto s = it->second.streams.find(name);
  return s == it->second.streams.end() ? std::string() : s->second;
}

void FakeOs::SetAllocatedRanges(const std::string& path, std::vector<os::ByteRange> ranges) {
  if (Entry* e = Find(path)) {
    e->hasRanges = true;
    e->ranges = std::move(ranges);
  }
}

void FakeOs::SetFileSystem(const std::string& drive, std::string name) {
  fileSystems[Key(drive).substr(0, 2)] = std::move(name);
}

void FakeOs::SetRetrievalBase(const std::string& volumePath, std::uint64_t sector) {
  retrievalBases[Key(volumePath)] = sector;
}

void FakeOs::SetFreeSpace(const std::string& folder, std::uint64_t bytes) {
  spaceLimited = true;
  spaceFolder = Key(folder);
  freeSpace = bytes;
}

// Charges growth to the budget of SetFreeSpace and says whether it fits. Keys outside the folder
// are never charged; a negative growth gives room back and cannot fail.
bool FakeOs::TakeSpace(const std::string& key, std::int64_t grow) {
  if (!spaceLimited || grow == 0) return true;
  // The separator is part of the prefix, so a neighbour whose name merely starts like the folder
  // is not charged.
  if (key != spaceFolder && key.rfind(spaceFolder + Sep(), 0) != 0) return true;
  if (grow < 0) {
    freeSpace += static_cast<std::uint64_t>(-grow);
    return true;
  }
  if (static_cast<std::uint64_t>(grow) > freeSpace) return false;
  freeSpace -= static_cast<std::uint64_t>(grow);
  return true;
}

void FakeOs::SetCacheKept(const std::string& path) {
  if (Entry* e = Find(path)) e->cacheKept = true;
}

void FakeOs::SetMediumKeepsNothing(const std::string& path) {
  if (Entry* e = Find(path)) {
    e->lying = true;
    // Keeps the bytes as they are now for the medium. Later writes change only `data`, so this has
    // to be called before the write whose loss is to be noticed.
    e->medium = e->data;
  }
}

void FakeOs::Append(const std::string& path, const std::string& bytes) {
  if (Entry* e = Find(path)) {
    // Changes the file without a handle, a log line or a charge for space, as another program
    // would from the caller's side. On Linux the time of change moves with it.
    e->data += bytes;
    if (linux_) e->mtime = NextMtime();
  }
}

bool FakeOs::Exists(const std::string& path) const { return entries.count(Resolve(path)) > 0; }

std::string FakeOs::Contents(const std::string& path) const {
  auto it = entries.find(Resolve(path));
  return it == entries.end() ? std::string() : it->second.data;
}

std::vector<std::string> FakeOs::Names(const std::string& dir) const {
  const std::string resolved = Resolve(dir);
  const std::string prefix = resolved == "/" ? resolved : resolved + Sep();
  std::vector<std::string> out;
  for (const auto& [key, e] : entries) {
    // Takes direct children only: the rest after the prefix may hold no further separator. Links
    // are kept in `junctions` and do not appear.
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
        key.find(Sep(), prefix.size()) == std::string::npos) {
      out.push_back(e.path.substr(e.path.find_last_of(Sep()) + 1));
    }
  }
  // The map is ordered by lowered keys on Windows, which can differ from the order of the names as
  // shown.
  std::sort(out.begin(), out.end());
  return out;
}

// Lays out what Linux shows for one block device: its folder with the number in "dev" and the
// given attribute files, the link by number under /sys/dev/block, and the node in /dev. For 0x803
// the text is "8:3", and a folder ending in "sda3" gives "/dev/sda3".
void FakeOs::AddSysBlock(const std::string& sysPath, std::uint64_t dev,
                         const std::map<std::string, std::string>& attributes) {
  AddDir(sysPath);
  const std::string majMin = std::to_string(linuxMajor(dev)) + ":" + std::to_string(linuxMinor(dev));
  AddFile(sysPath + "/dev", majMin + "\n");
  for (const auto& [rel, text] : attributes) {
    const std::string path = sysPath + "/" + rel;
    if (!Find(Parent(path))) AddDir(Parent(path));
    AddFile(path, text);
  }
  if (!Find("/sys/dev/block")) AddDir("/sys/dev/block");
  AddJunction("/sys/dev/block/" + majMin, sysPath);
  const std::string node = "/dev/" + sysPath.substr(sysPath.find_last_of('/') + 1);
  // An existing node is kept, so its image and its mounted mark survive.
  if (!Find(node)) AddBlockDevice(node, dev);
}

void FakeOs::SetStorageProperty(const std::string& volumePath, std::uint32_t property,
                                std::vector<unsigned char> bytes) {
  storage[Key(volumePath)][property] = std::move(bytes);
}

namespace {
void PutDword(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
}  // namespace

std::vector<unsigned char> FakeOs::StorageDeviceDescriptor(const std::string& vendor,
                                                          const std::string& product,
                                                          const std::string& revision,
                                                          const std::string& serial,
                                                          std::uint32_t busType, bool removable) {
  std::vector<unsigned char> b(40, 0);
  PutDword(b, 0, 1);  // version
  b[8] = 0;           // a direct-access device
  b[10] = removable ? 1 : 0;
  const std::string* strings[] = {&vendor, &product, &revision, &serial};
  for (int i = 0; i < 4; ++i) {
    if (strings[i]->empty()) continue;
    // Records the offset where the string is about to start. Strings follow the 40 bytes of the
    // header, each closed by a zero: vendor "ABC" lies at 40 and the product after it at 44. An
    // empty one is skipped and its offset stays 0.
    PutDword(b, 12 + 4 * i, static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), strings[i]->begin(), strings[i]->end());
    b.push_back(0);
  }
  PutDword(b, 28, busType);
  // The total size can only be written once the strings are appended.
  PutDword(b, 4, static_cast<std::uint32_t>(b.size()));
  return b;
}

std::vector<unsigned char> FakeOs::DescriptorFlag(bool flag) {
  std::vector<unsigned char> b(12, 0);
  PutDword(b, 0, 1);
  PutDword(b, 4, 12);
  b[8] = flag ? 1 : 0;
  return b;
}

void FakeOs::AddVolume(const std::string& volumePath, std::size_t size) {
  volumes[Key(volumePath)] = std::vector<unsigned char>(size, 0);
}

std::vector<unsigned char>& FakeOs::Volume(const std::string& volumePath) {
  // Naming a volume that does not exist creates an empty one, which the Windows OpenRawVolume then
  // accepts.
  return volumes[Key(volumePath)];
}

void FakeOs::SetRetrievalPointers(const std::string& path, std::vector<unsigned char> bytes) {
  if (Entry* e = Find(path)) {
    e->retrieval = std::move(bytes);
    e->hasRetrieval = true;
  }
}

std::vector<unsigned char> FakeOs::RetrievalResponse(
    std::uint32_t runCount, std::int64_t startingVcn,
    const std::vector<std::pair<std::int64_t, std::int64_t>>& runs) {
  // A header of 16 bytes and 16 for each run: two runs make 48 bytes. The count in the header is
  // written as given and need not match the number of runs.
  std::vector<unsigned char> out(16 + 16 * runs.size(), 0);
  auto put = [&out](std::size_t at, const void* v, std::size_t n) { std::memcpy(&out[at], v, n); };
  // Little-endian on every machine the tests run on (x86-64).
  put(0, &runCount, 4);
  put(8, &startingVcn, 8);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    put(16 + 16 * k, &runs[k].first, 8);
    put(24 + 16 * k, &runs[k].second, 8);
  }
  return out;
}

void FakeOs::SetGeometry(std::uint32_t spc, std::uint32_t bps) {
  sectorsPerCluster = spc;
  bytesPerSector = bps;
}

void FakeOs::SetClock(os::Instant start, std::int64_t stepNanos) {
  clock = start;
  clockStep = stepNanos;
}

void FakeOs::SetRandomSeed(std::uint64_t seed) { randomState = seed; }

// A number of 0 fails each call, another number just that one. The error is handed to the caller
// as it is.
void FakeOs::Fail(Op op, int nth, Error error) { faults_.push_back({op, nth, std::move(error)}); }

// Counters, log and actions stay, so numbers for later faults still count from the start.
void FakeOs::ClearFaults() { faults_.clear(); }


int FakeOs::Calls(Op op) const { return calls_[static_cast<int>(op)]; }

// The prefix is compared as plain text: "Read" also finds the lines of ReadAt, while "Read " with
// a space does not.
std::vector<std::string> FakeOs::LogOf(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& l : log_)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

// Zero after an operation shows that it closed what it opened, on its error paths too.
int FakeOs::OpenHandles() const { return static_cast<int>(handles.size()); }

std::vector<std::string> FakeOs::OpenHandlePaths() const {
  std::vector<std::string> out;
  for (const auto& [h, of] : handles) out.push_back(of.path);
  return out;
}

}  // namespace ww::testing
