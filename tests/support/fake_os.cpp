#include "support/fake_os.h"

#include <algorithm>
#include <cstring>

namespace ww::testing {
namespace {

FakeOs* g_current = nullptr;

constexpr std::uint32_t kErrInvalidFunction = 1;
constexpr std::uint32_t kErrSharingViolation = 32;

FakeOs& F() { return *g_current; }

bool IsRoot(const std::string& path) {
  if (path.size() == 2 && path[1] == ':') return true;
  if (path.size() > 2 && path[0] == '\\' && path[1] == '\\') {
    // \\host\share: two elements after the leading separators.
    std::size_t a = path.find('\\', 2);
    return a != std::string::npos && path.find('\\', a + 1) == std::string::npos;
  }
  return false;
}

std::string Parent(const std::string& path) {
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

#define ENTER(op)                                   \
  do {                                              \
    Error injected_;                                \
    if (!F().Enter(op, &injected_)) return injected_; \
  } while (0)

Error FullPath(const std::string& path, std::string* out) {
  ENTER(Op::FullPath);
  F().Note("FullPath " + path);
  *out = F().Absolute(path);
  return {};
}

Error Stat(const std::string& path, os::EntryStatus* out, bool follow) {
  FakeOs& f = F();
  FakeOs::Entry* e = f.Find(path);
  if (!e) {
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
      if (follow && !e->followError.ok()) return e->followError;
      *out = follow ? e->follow : e->noFollow;
      return {};
  }
  return {};
}

Error StatNoFollow(const std::string& path, os::EntryStatus* out) {
  ENTER(Op::StatNoFollow);
  F().Note("StatNoFollow " + path);
  return Stat(path, out, false);
}

Error StatFollow(const std::string& path, os::EntryStatus* out) {
  ENTER(Op::StatFollow);
  F().Note("StatFollow " + path);
  return Stat(path, out, true);
}

Error OpenExisting(const std::string& path, bool writable, os::Handle* out) {
  FakeOs& f = F();
  FakeOs::Entry* e = f.Find(path);
  if (!e) return SysError(f.ParentExists(path) ? os::kErrFileNotFound : os::kErrPathNotFound);
  if (e->kind != FakeOs::Entry::kFile) return SysError(os::kErrAccessDenied);
  if (e->locked) return SysError(kErrSharingViolation);
  if (writable && (e->attributes & os::kAttrReadOnly)) return SysError(os::kErrAccessDenied);
  *out = f.NewHandle({FakeOs::Key(path), false, writable, 0});
  return {};
}

Error OpenRead(const std::string& path, os::Handle* out) {
  ENTER(Op::OpenRead);
  F().Note("OpenRead " + path);
  return OpenExisting(path, false, out);
}

Error OpenReadWrite(const std::string& path, os::Handle* out) {
  ENTER(Op::OpenReadWrite);
  F().Note("OpenReadWrite " + path);
  return OpenExisting(path, true, out);
}

Error CreateNew(const std::string& path, os::Handle* out) {
  ENTER(Op::CreateNew);
  FakeOs& f = F();
  f.Note("CreateNew " + path);
  if (f.Find(path)) return SysError(os::kErrFileExists);
  if (!f.ParentExists(path)) return SysError(os::kErrPathNotFound);
  FakeOs::Entry* parent = f.Find(Parent(path));
  if (parent && parent->kind != FakeOs::Entry::kDir) return SysError(os::kErrPathNotFound);
  FakeOs::Entry e;
  e.path = path;
  f.entries[FakeOs::Key(path)] = e;
  *out = f.NewHandle({FakeOs::Key(path), false, true, 0});
  return {};
}

FakeOs::Entry* FileOf(FakeOs::OpenFile* h) {
  if (!h || h->volume) return nullptr;
  auto it = F().entries.find(h->path);
  return it == F().entries.end() ? nullptr : &it->second;
}

Error FileSize(os::Handle h, std::int64_t* out) {
  ENTER(Op::FileSize);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);  // ERROR_INVALID_HANDLE
  F().Note("FileSize " + e->path);
  *out = static_cast<std::int64_t>(e->data.size());
  return {};
}

Error Seek(os::Handle h, std::int64_t offset) {
  ENTER(Op::Seek);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);
  F().Note("Seek " + e->path + " " + std::to_string(offset));
  if (offset < 0) return SysError(131);  // ERROR_NEGATIVE_SEEK
  of->pos = offset;
  return {};
}

Error Read(os::Handle h, void* buf, std::uint32_t n, std::uint32_t* got) {
  ENTER(Op::Read);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);
  F().Note("Read " + e->path + " " + std::to_string(n));
  std::int64_t size = static_cast<std::int64_t>(e->data.size());
  std::int64_t avail = of->pos >= size ? 0 : size - of->pos;
  auto k = static_cast<std::uint32_t>(std::min<std::int64_t>(avail, n));
  if (k) std::memcpy(buf, e->data.data() + of->pos, k);
  of->pos += k;
  *got = k;
  return {};
}

Error Write(os::Handle h, const void* buf, std::uint32_t n, std::uint32_t* wrote) {
  ENTER(Op::Write);
  FakeOs::OpenFile* of = F().FindHandle(h);
  FakeOs::Entry* e = FileOf(of);
  if (!e) return SysError(6);
  F().Note("Write " + e->path + " " + std::to_string(n));
  if (!of->writable) return SysError(os::kErrAccessDenied);
  auto end = static_cast<std::size_t>(of->pos) + n;
  if (e->data.size() < end) e->data.resize(end, '\0');
  if (n) std::memcpy(e->data.data() + of->pos, buf, n);
  of->pos += n;
  *wrote = n;
  return {};
}

Error Flush(os::Handle h) {
  ENTER(Op::Flush);
  FakeOs::OpenFile* of = F().FindHandle(h);
  if (!of) return SysError(6);
  F().Note("Flush " + (of->volume ? of->path : FileOf(of) ? FileOf(of)->path : of->path));
  return {};
}

void Close(os::Handle h) {
  Error ignored;
  F().Enter(Op::Close, &ignored);
  FakeOs::OpenFile* of = F().FindHandle(h);
  std::string name = of ? (of->volume ? of->path : (FileOf(of) ? FileOf(of)->path : of->path)) : "?";
  F().Note("Close " + name);
  F().CloseHandle(h);
}

bool HeldOpen(const std::string& key) {
  for (const auto& [h, of] : F().handles)
    if (!of.volume && of.path == key) return true;
  return false;
}

Error Rename(const std::string& from, const std::string& to) {
  ENTER(Op::Rename);
  FakeOs& f = F();
  f.Note("Rename " + from + " -> " + to);
  FakeOs::Entry* e = f.Find(from);
  if (!e) return SysError(f.ParentExists(from) ? os::kErrFileNotFound : os::kErrPathNotFound);
  if (e->locked || HeldOpen(FakeOs::Key(from))) return SysError(kErrSharingViolation);
  if (f.Find(to)) return SysError(os::kErrAlreadyExists);
  if (!f.ParentExists(to)) return SysError(os::kErrPathNotFound);
  FakeOs::Entry moved = *e;
  moved.path = to;
  f.entries.erase(FakeOs::Key(from));
  f.entries[FakeOs::Key(to)] = std::move(moved);
  return {};
}

Error Remove(const std::string& path) {
  ENTER(Op::Remove);
  FakeOs& f = F();
  f.Note("Remove " + path);
  FakeOs::Entry* e = f.Find(path);
  if (!e) return SysError(f.ParentExists(path) ? os::kErrFileNotFound : os::kErrPathNotFound);
  if (e->kind == FakeOs::Entry::kDir) return SysError(os::kErrAccessDenied);
  if (e->attributes & os::kAttrReadOnly) return SysError(os::kErrAccessDenied);
  if (e->locked || HeldOpen(FakeOs::Key(path))) return SysError(kErrSharingViolation);
  f.entries.erase(FakeOs::Key(path));
  return {};
}

Error MakeDir(const std::string& path) {
  ENTER(Op::MakeDir);
  FakeOs& f = F();
  f.Note("MakeDir " + path);
  if (IsRoot(path) || f.Find(path)) return SysError(os::kErrAlreadyExists);
  if (!f.ParentExists(path)) return SysError(os::kErrPathNotFound);
  FakeOs::Entry* parent = f.Find(Parent(path));
  if (parent && parent->kind != FakeOs::Entry::kDir) return SysError(os::kErrPathNotFound);
  f.AddDir(path);
  return {};
}

Error OpenForExtents(const std::string& path, os::Handle* out) {
  ENTER(Op::OpenForExtents);
  FakeOs& f = F();
  f.Note("OpenForExtents " + path);
  FakeOs::Entry* e = f.Find(path);
  if (!e) return SysError(f.ParentExists(path) ? os::kErrFileNotFound : os::kErrPathNotFound);
  *out = f.NewHandle({FakeOs::Key(path), false, false, 0});
  return {};
}

Error RetrievalPointers(os::Handle h, void* buf, std::uint32_t size, std::uint32_t* returned) {
  ENTER(Op::RetrievalPointers);
  FakeOs::Entry* e = FileOf(F().FindHandle(h));
  if (!e) return SysError(6);
  F().Note("RetrievalPointers " + e->path + " " + std::to_string(size));
  if (!e->hasRetrieval) return SysError(kErrInvalidFunction);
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
  if (!f.volumes.count(FakeOs::Key(volumePath))) return SysError(os::kErrAccessDenied);
  *out = f.NewHandle({FakeOs::Key(volumePath), true, true, 0});
  return {};
}

std::vector<unsigned char>* VolumeOf(FakeOs::OpenFile* of) {
  if (!of || !of->volume) return nullptr;
  auto it = F().volumes.find(of->path);
  return it == F().volumes.end() ? nullptr : &it->second;
}

Error ReadAt(os::Handle h, std::uint64_t offset, void* buf, std::uint32_t n, std::uint32_t* got) {
  ENTER(Op::ReadAt);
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

Error WriteAt(os::Handle h, std::uint64_t offset, const void* buf, std::uint32_t n,
              std::uint32_t* wrote) {
  ENTER(Op::WriteAt);
  FakeOs::OpenFile* of = F().FindHandle(h);
  std::vector<unsigned char>* img = VolumeOf(of);
  if (!img) return SysError(6);
  F().Note("WriteAt " + of->path + " " + std::to_string(offset) + " " + std::to_string(n));
  *wrote = 0;
  if (offset > img->size() || img->size() - offset < n) return SysError(27);  // ERROR_SECTOR_NOT_FOUND
  std::memcpy(img->data() + offset, buf, n);
  *wrote = n;
  return {};
}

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
    for (int b = 0; b < 8 && i < n; ++b, ++i) p[i] = static_cast<unsigned char>(r >> (8 * b));
  }
  return {};
}

Error Sha256(const void* data, std::size_t n, std::uint8_t out[32]) {
  ENTER(Op::Sha256);
  return os::DefaultOps().Sha256(data, n, out);
}

os::Ops FakeTable() {
  os::Ops ops = os::DefaultOps();
  ops.FullPath = &FullPath;
  ops.StatNoFollow = &StatNoFollow;
  ops.StatFollow = &StatFollow;
  ops.OpenRead = &OpenRead;
  ops.OpenReadWrite = &OpenReadWrite;
  ops.CreateNew = &CreateNew;
  ops.FileSize = &FileSize;
  ops.Seek = &Seek;
  ops.Read = &Read;
  ops.Write = &Write;
  ops.Flush = &Flush;
  ops.Close = &Close;
  ops.Rename = &Rename;
  ops.Remove = &Remove;
  ops.MakeDir = &MakeDir;
  ops.OpenForExtents = &OpenForExtents;
  ops.RetrievalPointers = &RetrievalPointers;
  ops.DiskFreeSpace = &DiskFreeSpace;
  ops.OpenRawVolume = &OpenRawVolume;
  ops.ReadAt = &ReadAt;
  ops.WriteAt = &WriteAt;
  ops.Now = &Now;
  ops.Random = &Random;
  ops.Sha256 = &Sha256;
  return ops;
}

#undef ENTER

}  // namespace

const char* OpName(Op op) {
  static const char* const kNames[] = {
      "FullPath", "StatNoFollow", "StatFollow", "OpenRead", "OpenReadWrite", "CreateNew",
      "FileSize", "Seek", "Read", "Write", "Flush", "Close", "Rename", "Remove", "MakeDir",
      "OpenForExtents", "RetrievalPointers", "DiskFreeSpace", "OpenRawVolume", "ReadAt",
      "WriteAt", "Now", "Random", "Sha256"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == kOpCount);
  return kNames[static_cast<int>(op)];
}

Error SysError(std::uint32_t code) { return Error::Sys(os::SystemMessage(code), code); }

FakeOs::FakeOs() : override_(FakeTable()), previous_(g_current) { g_current = this; }

FakeOs::~FakeOs() { g_current = previous_; }

FakeOs* FakeOs::Current() { return g_current; }

std::string FakeOs::Key(const std::string& path) {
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
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  bool absolute = (p.size() >= 3 && p[1] == ':' && p[2] == '\\') ||
                  (p.size() >= 2 && p[0] == '\\' && p[1] == '\\');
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
      if (!parts.empty() && !(unc && parts.size() <= 2)) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (!(unc && k == 0)) out += "\\";
    out += parts[k];
  }
  if (!unc && parts.empty()) out += "\\";
  return out;
}

bool FakeOs::ParentExists(const std::string& path) const {
  std::string parent = Parent(FakeOs::Key(path));
  if (parent.empty()) return false;
  if (IsRoot(parent)) return true;
  auto it = entries.find(parent);
  return it != entries.end() && it->second.kind == Entry::kDir;
}

FakeOs::Entry* FakeOs::Find(const std::string& path) {
  auto it = entries.find(Key(path));
  return it == entries.end() ? nullptr : &it->second;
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
  int n = ++calls_[static_cast<int>(op)];
  for (const Action& a : actions_) {
    if (a.op == op && a.nth == n) a.run();
  }
  for (const Fault& f : faults_) {
    if (f.op == op && (f.nth == 0 || f.nth == n)) {
      log_.push_back(std::string(OpName(op)) + " failed (call " + std::to_string(n) + ")");
      *injected = f.error;
      return false;
    }
  }
  return true;
}

void FakeOs::SetCwd(std::string dir) { cwd = std::move(dir); }

void FakeOs::AddDir(const std::string& path) {
  std::string key = Key(path);
  if (IsRoot(key)) return;
  std::string parent = Parent(path);
  if (!parent.empty() && !IsRoot(Key(parent)) && !Find(parent)) AddDir(parent);
  Entry e;
  e.path = path;
  e.kind = Entry::kDir;
  entries[key] = e;
}

void FakeOs::AddFile(const std::string& path, std::string bytes, std::uint32_t attributes) {
  std::string parent = Parent(path);
  if (!parent.empty() && !IsRoot(Key(parent)) && !Find(parent)) AddDir(parent);
  Entry e;
  e.path = path;
  e.data = std::move(bytes);
  e.attributes = attributes;
  entries[Key(path)] = e;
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
  entries[Key(path)] = e;
}

void FakeOs::Lock(const std::string& path, bool locked) {
  if (Entry* e = Find(path)) e->locked = locked;
}

bool FakeOs::Exists(const std::string& path) const { return entries.count(Key(path)) > 0; }

std::string FakeOs::Contents(const std::string& path) const {
  auto it = entries.find(Key(path));
  return it == entries.end() ? std::string() : it->second.data;
}

std::vector<std::string> FakeOs::Names(const std::string& dir) const {
  std::string prefix = Key(dir) + "\\";
  std::vector<std::string> out;
  for (const auto& [key, e] : entries) {
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
        key.find('\\', prefix.size()) == std::string::npos) {
      out.push_back(e.path.substr(e.path.find_last_of('\\') + 1));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void FakeOs::AddVolume(const std::string& volumePath, std::size_t size) {
  volumes[Key(volumePath)] = std::vector<unsigned char>(size, 0);
}

std::vector<unsigned char>& FakeOs::Volume(const std::string& volumePath) {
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

void FakeOs::Fail(Op op, int nth, Error error) { faults_.push_back({op, nth, std::move(error)}); }

void FakeOs::ClearFaults() { faults_.clear(); }

void FakeOs::At(Op op, int nth, std::function<void()> action) {
  actions_.push_back({op, nth, std::move(action)});
}

int FakeOs::Calls(Op op) const { return calls_[static_cast<int>(op)]; }

std::vector<std::string> FakeOs::LogOf(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& l : log_)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

int FakeOs::OpenHandles() const { return static_cast<int>(handles.size()); }

std::vector<std::string> FakeOs::OpenHandlePaths() const {
  std::vector<std::string> out;
  for (const auto& [h, of] : handles) out.push_back(of.path);
  return out;
}

}  // namespace ww::testing
