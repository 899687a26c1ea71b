// SPDX-License-Identifier: Apache-2.0
// The Win32 form of the OS seam: one system call per operation, paths widened
// at this boundary only, failures captured with GetLastError() before anything
// else can overwrite it.
#include <windows.h>
#include <bcrypt.h>
#include <winioctl.h>

#include <shlobj.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/os/os.h"

namespace ww::os {
namespace {

HANDLE ToWin(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle FromWin(HANDLE h) { return reinterpret_cast<Handle>(h); }

// The system error for a last-error code, without context.
Error SysError(DWORD code) { return Error::Sys(SystemMessage(code), code); }
Error LastError() { return SysError(GetLastError()); }

// A function of ntdll, which has the native calls without an import library;
// null when it has none of that name.
template <typename Fn>
Fn NtProc(const char* name) {
  Fn f = nullptr;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    if (FARPROC p = GetProcAddress(ntdll, name)) {
      f = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
    }
  }
  return f;
}

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// CreateDirectoryW refuses plain paths from 248 characters on (room for an
// 8.3 name below MAX_PATH), other calls from 260: past the lower limit every
// path goes to the system in its \\?\ form.
constexpr std::size_t kLongFormFrom = 248;

// A call that writes a path into a buffer and, when the buffer is too small,
// answers the size it needs (the terminating NUL counted): asked again with a
// buffer that size until the answer fits. An answer that keeps growing between
// calls means the path is changing under us.
template <typename Call>
Error PathIntoBuffer(Call call, std::wstring* out) {
  std::wstring buf(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD n = call(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return LastError();
    if (n < buf.size()) {
      buf.resize(n);
      *out = std::move(buf);
      return {};
    }
    buf.assign(n, L'\0');
  }
  return SysError(ERROR_FILENAME_EXCED_RANGE);
}

Error FullPathW(const std::wstring& in, std::wstring* out) {
  return PathIntoBuffer(
      [&in](wchar_t* buf, DWORD size) { return GetFullPathNameW(in.c_str(), size, buf, nullptr); },
      out);
}

// \\?\..., \\.\... (and their forward-slash spellings) are already in the
// system's device form and go through untouched.
bool IsDevicePath(const std::wstring& w) {
  return w.size() >= 4 && IsSep(w[0]) && IsSep(w[1]) && (w[2] == L'?' || w[2] == L'.') &&
         IsSep(w[3]);
}

bool IsDriveAbsolute(const std::wstring& w) {
  return w.size() >= 3 && ((w[0] >= L'A' && w[0] <= L'Z') || (w[0] >= L'a' && w[0] <= L'z')) &&
         w[1] == L':' && IsSep(w[2]);
}

bool IsUnc(const std::wstring& w) { return w.size() >= 2 && IsSep(w[0]) && IsSep(w[1]); }

Error StatError(const char* call, const std::string& path, DWORD code) {
  return PathError(call, path, SysError(code));
}

// What the system reports about an open entry. Devices and pipes have no file
// information to read; their type is all there is.
Error DescribeHandle(HANDLE h, const std::string& path, EntryStatus* out) {
  SetLastError(NO_ERROR);
  DWORD type = GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN) {
    DWORD code = GetLastError();
    if (code != NO_ERROR) return StatError("GetFileType", path, code);
  }
  EntryStatus st;
  st.FileType = type;
  st.FromHandle = true;
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
      return StatError("GetFileInformationByHandle", path, GetLastError());
    }
    st.Attributes = info.dwFileAttributes;
    st.Size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                        info.nFileSizeLow);
    if (st.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      FILE_ATTRIBUTE_TAG_INFO tag;
      if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        return StatError("GetFileInformationByHandleEx", path, GetLastError());
      }
      st.ReparseTag = tag.ReparseTag;
    }
  }
  *out = st;
  return {};
}

// A file that someone holds open without sharing (the paging file, say) cannot
// be opened even to read its attributes; its directory entry still tells them.
Error DescribeFromDirectory(const std::wstring& wpath, const std::string& path,
                            EntryStatus* out) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(wpath.c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return StatError("FindFirstFile", path, GetLastError());
  FindClose(find);
  EntryStatus st;
  st.Attributes = fd.dwFileAttributes;
  st.Size = static_cast<std::int64_t>((static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) |
                                      fd.nFileSizeLow);
  if (st.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) st.ReparseTag = fd.dwReserved0;
  *out = st;
  return {};
}

// Opens the entry for its attributes only and describes it. With `entryItself`
// a reparse point at the last element is opened as itself, not followed.
Error Describe(const std::wstring& wpath, const std::string& path, bool entryItself,
               EntryStatus* out) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (entryItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return DescribeFromDirectory(wpath, path, out);
    return StatError("CreateFile", path, code);
  }
  Error e = DescribeHandle(h, path, out);
  CloseHandle(h);
  return e;
}

bool IsNameSurrogate(const EntryStatus& st) {
  return (st.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (st.ReparseTag & 0x20000000u);
}

Error StatNoFollow(const std::string& path, EntryStatus* out) {
  std::wstring w;
  if (Error e = SystemPathForm(path, &w); !e.ok()) return PathError("CreateFile", path, e);
  return Describe(w, path, true, out);
}

// Only links and mount points are followed; any other reparse point (a
// de-duplicated file, a socket, a kind no filter here knows) is described as
// itself, which is also what opening it could not do reliably.
Error StatFollow(const std::string& path, EntryStatus* out) {
  std::wstring w;
  if (Error e = SystemPathForm(path, &w); !e.ok()) return PathError("CreateFile", path, e);
  EntryStatus self;
  if (Error e = Describe(w, path, true, &self); !e.ok()) return e;
  if (!IsNameSurrogate(self)) {
    *out = self;
    return {};
  }
  return Describe(w, path, false, out);
}

Error FullPath(const std::string& path, std::string* out) {
  std::wstring w;
  // An empty path stands for the current directory, as elsewhere in the system.
  if (Error e = text::ToSystemPath(path.empty() ? std::string_view(".") : path, &w); !e.ok()) {
    return e;
  }
  std::wstring full;
  if (Error e = FullPathW(w, &full); !e.ok()) return e;
  *out = text::Narrow(full);
  return {};
}

Error OpenWith(const std::string& path, DWORD access, DWORD share, DWORD disposition,
               DWORD flags, Handle* out) {
  std::wstring w;
  if (Error e = SystemPathForm(path, &w); !e.ok()) return e;
  HANDLE h = CreateFileW(w.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  *out = FromWin(h);
  return {};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD OpenFlags(std::uint32_t flags) {
  return FILE_ATTRIBUTE_NORMAL | ((flags & kOpenNoFollow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
}

Error OpenEntry(const std::string& path, bool follow, Handle* out) {
  return OpenWith(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), out);
}

Error Identify(Handle h, FileIdentity* out) {
  FileIdentity id;
  FILE_ID_INFO fid;
  BY_HANDLE_FILE_INFORMATION info;
  DWORD code = NO_ERROR;
  const bool haveFid = GetFileInformationByHandleEx(ToWin(h), FileIdInfo, &fid, sizeof fid) != 0;
  if (!haveFid) code = GetLastError();
  const bool haveInfo = GetFileInformationByHandle(ToWin(h), &info) != 0;
  if (!haveInfo) code = GetLastError();
  if (haveFid) {
    id.From = FileIdentity::kFileIdInfo;
    id.VolumeSerial = fid.VolumeSerialNumber;
    static_assert(sizeof fid.FileId.Identifier == sizeof id.FileId);
    std::memcpy(id.FileId, fid.FileId.Identifier, sizeof id.FileId);
  } else if (haveInfo) {
    // Some network file systems know no 128-bit IDs; the 64-bit index serves.
    id.From = FileIdentity::kHandleInfo;
    id.VolumeSerial = info.dwVolumeSerialNumber;
    const std::uint64_t index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    std::memcpy(id.FileId, &index, sizeof index);
  } else {
    return SysError(code);
  }
  if (haveInfo) {
    id.Links = info.nNumberOfLinks;
    id.Attributes = info.dwFileAttributes;
  } else {
    FILE_STANDARD_INFO std;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(ToWin(h), FileStandardInfo, &std, sizeof std) ||
        !GetFileInformationByHandleEx(ToWin(h), FileBasicInfo, &basic, sizeof basic)) {
      return LastError();
    }
    id.Links = std.NumberOfLinks;
    id.Attributes = basic.FileAttributes;
  }
  if (id.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(ToWin(h), FileAttributeTagInfo, &tag, sizeof tag)) {
      return LastError();
    }
    id.ReparseTag = tag.ReparseTag;
  }
  *out = id;
  return {};
}

Error NtError(NTSTATUS status);

// The object name of an open file as the kernel keeps it ("\Device\HarddiskVolume3\..."
// on Windows, "\??\Z:\..." under Wine): NtQueryObject(ObjectNameInformation),
// from ntdll, which has it without an import library.
Error NtObjectName(Handle h, std::wstring* out) {
  using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const NtQueryObjectFn query = NtProc<NtQueryObjectFn>("NtQueryObject");
  if (query == nullptr) return SysError(ERROR_PROC_NOT_FOUND);
  struct NameInfo {  // OBJECT_NAME_INFORMATION: a UNICODE_STRING, the text after it
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
  };
  constexpr int kObjectNameInformation = 1;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);
  constexpr LONG kBufferTooSmall = static_cast<LONG>(0xC0000023);
  std::vector<unsigned char> buf(4096 + sizeof(NameInfo));
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG need = 0;
    const LONG status = query(ToWin(h), kObjectNameInformation, buf.data(),
                              static_cast<ULONG>(buf.size()), &need);
    if (status >= 0) {
      NameInfo info;
      std::memcpy(&info, buf.data(), sizeof info);
      if (info.Buffer == nullptr) return SysError(ERROR_FILE_NOT_FOUND);
      out->assign(info.Buffer, info.Length / sizeof(wchar_t));
      return {};
    }
    if ((status != kInfoLengthMismatch && status != kBufferOverflow && status != kBufferTooSmall) ||
        need <= buf.size()) {
      return NtError(status);
    }
    buf.assign(need, 0);
  }
  return SysError(ERROR_FILENAME_EXCED_RANGE);
}

// Each drive letter in use with the NT device it names (QueryDosDeviceW's
// first answer).
std::vector<std::pair<char, std::string>> DriveDevices() {
  std::vector<std::pair<char, std::string>> out;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const wchar_t name[3] = {static_cast<wchar_t>(L'A' + i), L':', 0};
    std::wstring target(1024, L'\0');
    const DWORD n = QueryDosDeviceW(name, target.data(), static_cast<DWORD>(target.size()));
    if (n == 0) continue;
    target.resize(std::wcslen(target.c_str()));
    out.emplace_back(static_cast<char>('A' + i), text::Narrow(target));
  }
  return out;
}

Error FinalPath(Handle h, std::string* out) {
  std::wstring w;
  Error e = PathIntoBuffer(
      [h](wchar_t* buf, DWORD size) {
        return GetFinalPathNameByHandleW(ToWin(h), buf, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      },
      &w);
  if (e.ok()) {
    *out = text::Narrow(w);
    return {};
  }
  // Wine refuses past about 268 characters whatever the buffer; the kernel's
  // own name of the same handle, mapped to its drive by the device each
  // drive letter names, is as exact. A name that maps to no drive is no answer.
  std::wstring nt;
  if (!NtObjectName(h, &nt).ok()) return e;
  if (!DosPathFromNtName(text::Narrow(nt), DriveDevices(), out)) return e;
  return {};
}

Error Streams(Handle h, std::vector<StreamInfo>* out) {
  out->clear();
  // The answer is a chain of variable-length records; grow until it fits.
  std::vector<unsigned char> buf(64 * 1024);
  for (;;) {
    if (GetFileInformationByHandleEx(ToWin(h), FileStreamInfo, buf.data(),
                                     static_cast<DWORD>(buf.size()))) {
      break;
    }
    const DWORD code = GetLastError();
    if ((code != ERROR_MORE_DATA && code != ERROR_INSUFFICIENT_BUFFER) || buf.size() >= (64u << 20)) {
      // A file with no stream at all (a folder) answers "handle EOF".
      if (code == ERROR_HANDLE_EOF) return {};
      return SysError(code);
    }
    buf.resize(buf.size() * 4);
  }
  std::size_t at = 0;
  for (;;) {
    if (at + sizeof(FILE_STREAM_INFO) > buf.size()) break;
    const auto* info = reinterpret_cast<const FILE_STREAM_INFO*>(buf.data() + at);
    const std::size_t nameChars = info->StreamNameLength / sizeof(wchar_t);
    std::string name = text::Narrow(std::wstring(info->StreamName, nameChars));
    // "::$DATA" is the file's own data.
    if (name != "::$DATA") {
      StreamInfo s;
      s.Name = std::move(name);
      s.Size = info->StreamSize.QuadPart;
      out->push_back(std::move(s));
    }
    if (info->NextEntryOffset == 0) break;
    at += info->NextEntryOffset;
  }
  return {};
}

Error FileSystemName(Handle h, std::string* out) {
  // Every buffer is passed: Wine's implementation does not accept null ones.
  wchar_t label[MAX_PATH + 1], fs[MAX_PATH + 1];
  DWORD serial = 0, maxComponent = 0, flags = 0;
  if (!GetVolumeInformationByHandleW(ToWin(h), label, MAX_PATH + 1, &serial, &maxComponent, &flags,
                                     fs, MAX_PATH + 1)) {
    return LastError();
  }
  *out = text::Narrow(fs);
  return {};
}

Error AllocatedRanges(Handle h, std::uint64_t size, std::vector<ByteRange>* out) {
  out->clear();
  FILE_ALLOCATED_RANGE_BUFFER query;
  query.FileOffset.QuadPart = 0;
  query.Length.QuadPart = static_cast<LONGLONG>(size);
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges(512);
  while (query.Length.QuadPart > 0) {
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(ToWin(h), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query,
                                    ranges.data(),
                                    static_cast<DWORD>(ranges.size() * sizeof ranges[0]), &got,
                                    nullptr);
    const DWORD code = ok ? NO_ERROR : GetLastError();
    if (!ok && code != ERROR_MORE_DATA) return SysError(code);
    const std::size_t n = got / sizeof ranges[0];
    for (std::size_t i = 0; i < n; ++i) {
      out->push_back({static_cast<std::uint64_t>(ranges[i].FileOffset.QuadPart),
                      static_cast<std::uint64_t>(ranges[i].Length.QuadPart)});
    }
    if (ok) break;
    // ERROR_MORE_DATA: ask again from the end of the last range returned.
    if (n == 0) return SysError(code);
    const LONGLONG next = ranges[n - 1].FileOffset.QuadPart + ranges[n - 1].Length.QuadPart;
    const LONGLONG end = static_cast<LONGLONG>(size);
    if (next <= query.FileOffset.QuadPart || next >= end) break;
    query.FileOffset.QuadPart = next;
    query.Length.QuadPart = end - next;
  }
  return {};
}

// Known folder IDs, written out so that no import library is needed for them.
constexpr GUID kFolderProgramFiles = {
    0x905e63b6, 0xc1bf, 0x494e, {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}};
constexpr GUID kFolderProgramFilesX86 = {
    0x7c5a40ef, 0xa0fb, 0x4bfc, {0x87, 0x4a, 0xc0, 0xf2, 0xe0, 0xb9, 0xfa, 0x8e}};
constexpr GUID kFolderProgramData = {
    0x62ab5d82, 0xfdc1, 0x4dc3, {0xa9, 0xdd, 0x07, 0x0d, 0x1d, 0x49, 0x5d, 0x97}};
constexpr GUID kFolderPublic = {
    0xdfdf76a2, 0xc82a, 0x4d63, {0x90, 0x6a, 0x56, 0x44, 0xac, 0x45, 0x73, 0x85}};

template <typename Fn>
Fn SystemProc(const wchar_t* dll, const char* name) {
  HMODULE m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m == nullptr) return nullptr;
  // Through void(*)(): the one function pointer type every other converts to quietly.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

// The shell and profile libraries are loaded only when a target is checked, so
// the other commands do not pay for them at start-up.
Error SystemFolders(std::string* windows, std::vector<std::string>* out) {
  windows->clear();
  out->clear();
  wchar_t dir[MAX_PATH + 1];
  UINT n = GetSystemWindowsDirectoryW(dir, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return LastError();
  *windows = text::Narrow(std::wstring(dir, n));

  using KnownFolderFn = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  using TaskFreeFn = void(WINAPI*)(LPVOID);
  static const KnownFolderFn knownFolder = SystemProc<KnownFolderFn>(L"shell32.dll", "SHGetKnownFolderPath");
  static const TaskFreeFn taskFree = SystemProc<TaskFreeFn>(L"ole32.dll", "CoTaskMemFree");
  if (knownFolder != nullptr && taskFree != nullptr) {
    for (const GUID* id : {&kFolderProgramFiles, &kFolderProgramFilesX86, &kFolderProgramData,
                           &kFolderPublic}) {
      PWSTR path = nullptr;
      if (SUCCEEDED(knownFolder(*id, 0, nullptr, &path)) && path != nullptr) {
        out->push_back(text::Narrow(path));
      }
      taskFree(path);
    }
  }

  using DefaultProfileFn = BOOL(WINAPI*)(LPWSTR, LPDWORD);
  static const DefaultProfileFn defaultProfile =
      SystemProc<DefaultProfileFn>(L"userenv.dll", "GetDefaultUserProfileDirectoryW");
  if (defaultProfile != nullptr) {
    wchar_t profile[MAX_PATH + 1];
    DWORD size = MAX_PATH + 1;
    if (defaultProfile(profile, &size)) out->push_back(text::Narrow(profile));
  }
  return {};
}

Error OpenRead(const std::string& path, std::uint32_t flags, Handle* out) {
  return OpenWith(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                  OpenFlags(flags), out);
}

// Shared for reading only: a program that holds the file open for writing makes
// this open fail, and none can start writing while the overwrite runs.
Error OpenReadWrite(const std::string& path, std::uint32_t flags, Handle* out) {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                  OpenFlags(flags), out);
}

// Wine runs Windows programs on Linux files, through Linux's page cache.
bool UnderWine() {
  static const bool wine =
      SystemProc<void (*)()>(L"ntdll.dll", "wine_get_version") != nullptr;
  return wine;
}

Error OpenReadDirect(const std::string& path, std::uint32_t flags, Handle* out) {
  // Measured with Wine 8: the flag is accepted and changes nothing. Wine
  // opens the Linux file without O_DIRECT, a read fills Linux's page cache
  // (fincore: 64 MiB resident after reading a 64 MiB file that had none), an
  // unaligned read succeeds, and FileStorageInfo is not implemented (120).
  // Under Wine there is no read past the cache to be had.
  if (UnderWine()) return SysError(ERROR_NOT_SUPPORTED);
  return OpenWith(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                  OpenFlags(flags) | FILE_FLAG_NO_BUFFERING, out);
}

// Unbuffered I/O takes offsets, lengths and buffers in whole sectors of the volume.
Error DirectAlignment(Handle h, std::uint32_t* out) {
  *out = 0;
  FILE_STORAGE_INFO info{};
  if (!GetFileInformationByHandleEx(ToWin(h), FileStorageInfo, &info, sizeof info)) {
    return LastError();
  }
  *out = info.LogicalBytesPerSector;
  return {};
}

Error OpenForDelete(const std::string& path, std::uint32_t flags, Handle* out) {
  return OpenWith(path, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                  OpenFlags(flags), out);
}

// No replacing: a rename must never destroy a file that happens to carry the new name.
Error RenameOpen(Handle h, const std::string&, const std::string& to) {
  std::wstring w;
  if (Error e = SystemPathForm(to, &w); !e.ok()) return e;
  const std::size_t nameBytes = w.size() * sizeof(wchar_t);
  std::vector<unsigned char> blob(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(blob.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, w.data(), nameBytes);
  if (!SetFileInformationByHandle(ToWin(h), FileRenameInfo, info, static_cast<DWORD>(blob.size()))) {
    return LastError();
  }
  return {};
}

// Not every SDK names these yet.
constexpr int kFileDispositionInfoEx = 21;
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;

Error DeleteOpen(Handle h, const std::string&, bool posix) {
  if (posix) {
    DWORD flags = kDispositionDelete | kDispositionPosixSemantics;
    if (!SetFileInformationByHandle(ToWin(h), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx),
                                    &flags, sizeof flags)) {
      return LastError();
    }
    return {};
  }
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(ToWin(h), FileDispositionInfo, &info, sizeof info)) {
    return LastError();
  }
  return {};
}

Error CreateNew(const std::string& path, Handle* out) {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL, out);
}

Error FileSize(Handle h, std::int64_t* out) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(ToWin(h), &size)) return LastError();
  *out = size.QuadPart;
  return {};
}

Error Seek(Handle h, std::int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (!SetFilePointerEx(ToWin(h), to, nullptr, FILE_BEGIN)) return LastError();
  return {};
}

// The end of file moves to `size`; the file position is left there.
Error Truncate(Handle h, std::int64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = size;
  if (!SetFilePointerEx(ToWin(h), to, nullptr, FILE_BEGIN)) return LastError();
  if (!SetEndOfFile(ToWin(h))) return LastError();
  return {};
}

Error Read(Handle h, void* buf, std::uint32_t n, std::uint32_t* got) {
  DWORD done = 0;
  BOOL ok = ReadFile(ToWin(h), buf, n, &done, nullptr);
  DWORD code = ok ? NO_ERROR : GetLastError();
  *got = done;
  if (!ok && code != ERROR_HANDLE_EOF) return SysError(code);
  return {};
}

Error Write(Handle h, const void* buf, std::uint32_t n, std::uint32_t* wrote) {
  DWORD done = 0;
  BOOL ok = WriteFile(ToWin(h), buf, n, &done, nullptr);
  DWORD code = ok ? NO_ERROR : GetLastError();
  *wrote = done;
  if (!ok) return SysError(code);
  return {};
}

Error Flush(Handle h) {
  if (!FlushFileBuffers(ToWin(h))) return LastError();
  return {};
}

void Close(Handle h) { CloseHandle(ToWin(h)); }

Error Remove(const std::string& path) {
  std::wstring w;
  if (Error e = SystemPathForm(path, &w); !e.ok()) return e;
  if (!DeleteFileW(w.c_str())) return LastError();
  return {};
}

Error MakeDir(const std::string& path) {
  std::wstring w;
  if (Error e = SystemPathForm(path, &w); !e.ok()) return e;
  if (!CreateDirectoryW(w.c_str(), nullptr)) return LastError();
  return {};
}

Error OpenForExtents(const std::string& path, std::uint32_t flags, Handle* out) {
  return OpenWith(path, GENERIC_READ, kShareAll, OPEN_EXISTING, OpenFlags(flags), out);
}

Error RetrievalPointers(Handle h, void* buf, std::uint32_t size, std::uint32_t* returned) {
  STARTING_VCN_INPUT_BUFFER in;
  in.StartingVcn.QuadPart = 0;
  DWORD got = 0;
  BOOL ok = DeviceIoControl(ToWin(h), FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, buf, size,
                            &got, nullptr);
  DWORD code = ok ? NO_ERROR : GetLastError();
  *returned = got;
  if (!ok) return SysError(code);
  return {};
}

// GetDiskFreeSpaceW is bound by name on the first query and kept for the life
// of the process; nothing is loaded before that.
using GetDiskFreeSpaceWFn = BOOL(WINAPI*)(LPCWSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD);

struct DiskFreeSpaceBinding {
  GetDiskFreeSpaceWFn fn = nullptr;
  DWORD error = NO_ERROR;
};

const DiskFreeSpaceBinding& BindDiskFreeSpace() {
  static const DiskFreeSpaceBinding binding = [] {
    DiskFreeSpaceBinding b;
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) {
      kernel32 = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    if (kernel32 == nullptr) {
      b.error = GetLastError();
      return b;
    }
    FARPROC proc = GetProcAddress(kernel32, "GetDiskFreeSpaceW");
    if (proc == nullptr) {
      b.error = GetLastError();
      return b;
    }
    // Through void(*)(): the one function pointer type every other converts to quietly.
    b.fn = reinterpret_cast<GetDiskFreeSpaceWFn>(reinterpret_cast<void (*)()>(proc));
    return b;
  }();
  return binding;
}

Error DiskFreeSpace(const std::string& root, std::uint32_t* sectorsPerCluster,
                    std::uint32_t* bytesPerSector) {
  const DiskFreeSpaceBinding& bind = BindDiskFreeSpace();
  if (bind.fn == nullptr) {
    return Error::Sys("cannot bind GetDiskFreeSpaceW in kernel32.dll: " + SystemMessage(bind.error),
                      bind.error);
  }
  std::wstring w;
  if (Error e = SystemPathForm(root, &w); !e.ok()) return e;
  DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  if (!bind.fn(w.c_str(), &spc, &bps, &freeClusters, &totalClusters)) return LastError();
  *sectorsPerCluster = spc;
  *bytesPerSector = bps;
  return {};
}

Error OpenRawVolume(const std::string& volumePath, Handle* out) {
  return OpenWith(volumePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, out);
}

Error RetrievalPointerBase(Handle volume, std::uint64_t* sector) {
  RETRIEVAL_POINTER_BASE base;
  DWORD got = 0;
  if (!DeviceIoControl(ToWin(volume), FSCTL_GET_RETRIEVAL_POINTER_BASE, nullptr, 0, &base,
                       sizeof base, &got, nullptr)) {
    return LastError();
  }
  *sector = static_cast<std::uint64_t>(base.FileAreaOffset.QuadPart);
  return {};
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

Error ReadAt(Handle h, std::uint64_t offset, void* buf, std::uint32_t n, std::uint32_t* got) {
  OVERLAPPED ov = At(offset);
  DWORD done = 0;
  BOOL ok = ReadFile(ToWin(h), buf, n, &done, &ov);
  DWORD code = ok ? NO_ERROR : GetLastError();
  *got = done;
  if (!ok) return SysError(code);
  return {};
}

Error WriteAt(Handle h, std::uint64_t offset, const void* buf, std::uint32_t n,
              std::uint32_t* wrote) {
  OVERLAPPED ov = At(offset);
  DWORD done = 0;
  BOOL ok = WriteFile(ToWin(h), buf, n, &done, &ov);
  DWORD code = ok ? NO_ERROR : GetLastError();
  *wrote = done;
  if (!ok) return SysError(code);
  return {};
}

// Access 0: the handle can be asked about the device, not read or written,
// and the open needs no administrator.
Error OpenVolumeForQuery(const std::string& volumePath, Handle* out) {
  return OpenWith(volumePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, out);
}

Error StorageProperty(Handle volume, std::uint32_t property, std::vector<unsigned char>* out) {
  out->clear();
  STORAGE_PROPERTY_QUERY query;
  std::memset(&query, 0, sizeof query);
  query.PropertyId = static_cast<STORAGE_PROPERTY_ID>(property);
  query.QueryType = PropertyStandardQuery;
  // Every answer starts with its version and the size it needs in all.
  std::vector<unsigned char> buf(1024);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD got = 0;
    if (!DeviceIoControl(ToWin(volume), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                         buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
      return LastError();
    }
    const auto* header = reinterpret_cast<const STORAGE_DESCRIPTOR_HEADER*>(buf.data());
    if (got < sizeof *header || header->Size <= buf.size() || header->Size > (64u << 10)) {
      buf.resize(got);
      *out = std::move(buf);
      return {};
    }
    buf.assign(header->Size, 0);
  }
  return SysError(ERROR_MORE_DATA);
}

Error ProgramFile(std::string* out) {
  std::wstring w;
  if (Error e = PathIntoBuffer(
          [](wchar_t* buf, DWORD size) {
            // A path cut short comes back as `size` characters and tells
            // nothing of the size it needs: ask again with twice the room.
            const DWORD n = GetModuleFileNameW(nullptr, buf, size);
            return n >= size ? size * 2 : n;
          },
          &w);
      !e.ok()) {
    return e;
  }
  *out = text::Narrow(w);
  return {};
}

std::int64_t Ticks(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<std::int64_t>(u.QuadPart);
}

constexpr std::int64_t kTicksPerSecond = 10000000;           // FILETIME counts 100 ns
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;  // 1601-01-01 to 1970-01-01

// The local offset in force at `utc`: the same instant in local time, less
// the instant itself. Both sides go through SYSTEMTIME, so the milliseconds
// that SYSTEMTIME truncates cancel out.
std::int32_t LocalOffsetAt(const FILETIME& utc) {
  SYSTEMTIME u, l;
  FILETIME fu, fl;
  if (!FileTimeToSystemTime(&utc, &u) || !SystemTimeToTzSpecificLocalTime(nullptr, &u, &l) ||
      !SystemTimeToFileTime(&u, &fu) || !SystemTimeToFileTime(&l, &fl)) {
    return 0;
  }
  return static_cast<std::int32_t>((Ticks(fl) - Ticks(fu)) / kTicksPerSecond);
}

Instant Now() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  Instant t;
  t.UnixNanos = (Ticks(ft) - kUnixEpochTicks) * 100;
  t.OffsetSeconds = LocalOffsetAt(ft);
  return t;
}

// CNG speaks NTSTATUS; the rest of the program speaks last-error codes.
Error NtError(NTSTATUS status) {
  using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(NTSTATUS);
  static const RtlNtStatusToDosErrorFn convert =
      NtProc<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  DWORD code = convert ? convert(status) : ERROR_GEN_FAILURE;
  if (code == ERROR_MR_MID_NOT_FOUND) code = ERROR_GEN_FAILURE;  // no Win32 counterpart
  return SysError(code);
}

Error Random(void* buf, std::size_t n) {
  auto* p = static_cast<PUCHAR>(buf);
  while (n > 0) {
    ULONG piece = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
    NTSTATUS s = BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(s)) return NtError(s);
    p += piece;
    n -= piece;
  }
  return {};
}

Error Sha256(const void* data, std::size_t n, std::uint8_t out[32]) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS s = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(s)) return NtError(s);
  BCRYPT_HASH_HANDLE hash = nullptr;
  s = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  if (BCRYPT_SUCCESS(s)) {
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    std::size_t left = n;
    while (BCRYPT_SUCCESS(s) && left > 0) {
      ULONG piece = left > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(left);
      s = BCryptHashData(hash, p, piece, 0);
      p += piece;
      left -= piece;
    }
    if (BCRYPT_SUCCESS(s)) s = BCryptFinishHash(hash, out, 32, 0);
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!BCRYPT_SUCCESS(s)) return NtError(s);
  return {};
}

// FormatMessageW in one language; false when the system has no text for it.
bool MessageIn(DWORD code, DWORD lang, std::wstring* out) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) {
    if (buf) LocalFree(buf);
    return false;
  }
  out->assign(buf, n);
  LocalFree(buf);
  return true;
}

}  // namespace

namespace {

// --- Folders, walked from handle to handle. NtCreateFile is the one call
// that opens a name relative to an open folder (RootDirectory); it is taken
// from ntdll at run time, so no import library is needed for it.

struct NtUnicodeString {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
struct NtObjectAttributes {
  ULONG Length;
  HANDLE RootDirectory;
  NtUnicodeString* ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
struct NtIoStatusBlock {
  union {
    LONG Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using NtCreateFileFn = LONG(WINAPI*)(PHANDLE, ACCESS_MASK, NtObjectAttributes*, NtIoStatusBlock*,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileFn = LONG(WINAPI*)(HANDLE, NtIoStatusBlock*, PVOID, ULONG, int);
constexpr int kNtFileRenameInformation = 10;

constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kNtFileOpen = 1;
constexpr ULONG kNtDirectoryFile = 0x1;
constexpr ULONG kNtSynchronousIoNonAlert = 0x20;
constexpr ULONG kNtOpenForBackupIntent = 0x4000;
constexpr ULONG kNtOpenReparsePoint = 0x00200000;

NtCreateFileFn NtCreate() {
  static const NtCreateFileFn fn = NtProc<NtCreateFileFn>("NtCreateFile");
  return fn;
}

// One element of a folder: no separators, no stream or drive colon, no "."
// or "..", so the name cannot reach outside the folder it is opened in.
bool IsElementW(const std::wstring& w) {
  if (w.empty() || w == L"." || w == L"..") return false;
  for (wchar_t c : w) {
    if (c == L'\\' || c == L'/' || c == L':' || c == 0) return false;
  }
  return true;
}

// Opens `name` inside the open folder `dir` as itself: a reparse point
// (link, junction, volume mount point) is never followed.
Error OpenRelative(Handle dir, const std::string& name, ACCESS_MASK access, ULONG options,
                   Handle* out) {
  std::wstring w;
  if (Error e = text::ToSystemPath(name, &w); !e.ok()) return e;
  if (!IsElementW(w) || w.size() * sizeof(wchar_t) > 0xFFF0) {
    return SysError(ERROR_INVALID_PARAMETER);
  }
  const NtCreateFileFn create = NtCreate();
  if (create == nullptr) return SysError(ERROR_PROC_NOT_FOUND);
  NtUnicodeString us{static_cast<USHORT>(w.size() * sizeof(wchar_t)),
                     static_cast<USHORT>(w.size() * sizeof(wchar_t)), w.data()};
  NtObjectAttributes attr{sizeof(NtObjectAttributes), ToWin(dir), &us, kObjCaseInsensitive,
                          nullptr, nullptr};
  NtIoStatusBlock io{};
  HANDLE h = nullptr;
  const LONG status = create(&h, access | SYNCHRONIZE, &attr, &io, nullptr, 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen,
                             options | kNtSynchronousIoNonAlert | kNtOpenForBackupIntent |
                                 kNtOpenReparsePoint,
                             nullptr, 0);
  if (status < 0) return NtError(status);
  *out = FromWin(h);
  return {};
}

Error OpenAt(Handle dir, const std::string& name, bool folder, Handle* out) {
  const ACCESS_MASK access = FILE_READ_ATTRIBUTES | (folder ? FILE_LIST_DIRECTORY : 0);
  if (dir == 0) {
    return OpenWith(name, access, kShareAll, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, out);
  }
  return OpenRelative(dir, name, access, folder ? kNtDirectoryFile : 0, out);
}

Error ListFolder(Handle dir, std::vector<std::string>* names) {
  names->clear();
  std::vector<std::uint64_t> buf(64 * 1024 / sizeof(std::uint64_t));
  const DWORD size = static_cast<DWORD>(buf.size() * sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS cls = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(ToWin(dir), cls, buf.data(), size)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) return {};
      names->clear();
      return SysError(code);
    }
    cls = FileFullDirectoryInfo;
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(p);
      const std::wstring w(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (w != L"." && w != L"..") names->push_back(text::Narrow(w));
      if (info->NextEntryOffset == 0) break;
      p += info->NextEntryOffset;
    }
  }
}

Error RenameAt(Handle dir, const std::string& from, const std::string& to) {
  std::wstring w;
  if (Error e = text::ToSystemPath(to, &w); !e.ok()) return e;
  if (!IsElementW(w)) return SysError(ERROR_INVALID_PARAMETER);
  Handle h = 0;
  if (Error e = OpenRelative(dir, from, DELETE, 0, &h); !e.ok()) return e;
  const std::size_t nameBytes = w.size() * sizeof(wchar_t);
  std::vector<unsigned char> blob(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(blob.data());
  info->ReplaceIfExists = FALSE;
  // The new name is taken within the same folder handle, never by path.
  info->RootDirectory = ToWin(dir);
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, w.data(), nameBytes);
  // The native call: the Win32 one takes only full paths on some systems
  // (Wine), while a name relative to RootDirectory is the point here.
  static const NtSetInformationFileFn setInfo =
      NtProc<NtSetInformationFileFn>("NtSetInformationFile");
  if (setInfo == nullptr) {
    CloseHandle(ToWin(h));
    return SysError(ERROR_PROC_NOT_FOUND);
  }
  NtIoStatusBlock io{};
  const LONG status = setInfo(ToWin(h), &io, info, static_cast<ULONG>(blob.size()),
                              kNtFileRenameInformation);
  CloseHandle(ToWin(h));
  if (status < 0) return NtError(status);
  return {};
}

Error RemoveFolderAt(Handle dir, const std::string& name) {
  Handle h = 0;
  if (Error e = OpenRelative(dir, name, DELETE, kNtDirectoryFile, &h); !e.ok()) return e;
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = TRUE;
  const BOOL ok = SetFileInformationByHandle(ToWin(h), FileDispositionInfo, &info, sizeof info);
  const DWORD code = ok ? NO_ERROR : GetLastError();
  CloseHandle(ToWin(h));
  if (!ok) return SysError(code);
  return {};
}

// The system refuses to mark a folder that holds anything for deletion, and
// sees entries a listing may not show; a folder that can be marked is empty,
// and the mark is taken back before the handle closes.
Error IsEmptyFolderAt(Handle dir, const std::string& name, bool* empty) {
  Handle h = 0;
  if (Error e = OpenRelative(dir, name, DELETE, kNtDirectoryFile, &h); !e.ok()) return e;
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(ToWin(h), FileDispositionInfo, &info, sizeof info)) {
    const DWORD code = GetLastError();
    CloseHandle(ToWin(h));
    if (code != ERROR_DIR_NOT_EMPTY) return SysError(code);
    *empty = false;
    return {};
  }
  info.DeleteFile = FALSE;
  const BOOL kept = SetFileInformationByHandle(ToWin(h), FileDispositionInfo, &info, sizeof info);
  const DWORD code = kept ? NO_ERROR : GetLastError();
  CloseHandle(ToWin(h));
  if (!kept) return SysError(code);
  *empty = true;
  return {};
}

// A folder is a volume's root when the volume path of its final path is the
// folder itself: a drive root, or a volume mounted on a folder.
Error IsMountRoot(Handle dir, bool* root) {
  std::wstring final;
  if (Error e = PathIntoBuffer(
          [dir](wchar_t* buf, DWORD size) {
            return GetFinalPathNameByHandleW(ToWin(dir), buf, size,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
          },
          &final);
      !e.ok()) {
    return e;
  }
  if (final.empty() || final.back() != L'\\') final += L'\\';
  std::wstring volume(final.size() + MAX_PATH + 1, L'\0');
  if (!GetVolumePathNameW(final.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return LastError();
  }
  volume.resize(std::wcslen(volume.c_str()));
  if (volume.empty() || volume.back() != L'\\') volume += L'\\';
  *root = CompareStringOrdinal(final.c_str(), -1, volume.c_str(), -1, TRUE) == CSTR_EQUAL;
  return {};
}

// --- Free space.

// NtCreateFile relative to an open folder with the access, sharing and
// disposition given; the name is one element and a reparse point at it is
// opened as itself.
Error CreateRelative(Handle dir, const std::string& name, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options, Handle* out) {
  std::wstring w;
  if (Error e = text::ToSystemPath(name, &w); !e.ok()) return e;
  if (!IsElementW(w) || w.size() * sizeof(wchar_t) > 0xFFF0) {
    return SysError(ERROR_INVALID_PARAMETER);
  }
  const NtCreateFileFn create = NtCreate();
  if (create == nullptr) return SysError(ERROR_PROC_NOT_FOUND);
  NtUnicodeString us{static_cast<USHORT>(w.size() * sizeof(wchar_t)),
                     static_cast<USHORT>(w.size() * sizeof(wchar_t)), w.data()};
  NtObjectAttributes attr{sizeof(NtObjectAttributes), ToWin(dir), &us, kObjCaseInsensitive,
                          nullptr, nullptr};
  NtIoStatusBlock io{};
  HANDLE h = nullptr;
  const LONG status =
      create(&h, access | SYNCHRONIZE, &attr, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
             disposition, options | kNtSynchronousIoNonAlert | kNtOpenReparsePoint, nullptr, 0);
  if (status < 0) {
    Error e = NtError(status);
    // The code the callers look for when a name is taken.
    if (e.code() == ERROR_ALREADY_EXISTS) return SysError(ERROR_FILE_EXISTS);
    return e;
  }
  *out = FromWin(h);
  return {};
}

constexpr ULONG kNtFileCreate = 2;
constexpr ULONG kNtNonDirectoryFile = 0x40;

Error SpaceOf(Handle, const std::string& path, SpaceInfo* out) {
  std::wstring w;
  if (Error e = SystemPathForm(path, &w); !e.ok()) return e;
  if (w.empty() || w.back() != L'\\') w += L'\\';
  ULARGE_INTEGER avail{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(w.c_str(), &avail, &total, &free)) return LastError();
  SpaceInfo s;
  s.Total = total.QuadPart;
  s.Free = free.QuadPart;
  s.Available = avail.QuadPart;
  *out = s;
  return {};
}

// The Linux folder a Windows path is under Wine; empty elsewhere.
std::string UnixNameOf(const std::wstring& path) {
  using UnixNameFn = char*(CDECL*)(LPCWSTR);
  static const UnixNameFn fn = SystemProc<UnixNameFn>(L"kernel32.dll", "wine_get_unix_file_name");
  if (fn == nullptr) return {};
  char* name = fn(path.c_str());
  if (name == nullptr) return {};
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Under Wine: the Linux mount table of this process, read through the DOS
// name Wine gives /proc/self/mountinfo; empty when it cannot be had.
std::string UnixMountTable() {
  using DosNameFn = WCHAR*(CDECL*)(LPCSTR);
  static const DosNameFn fn = SystemProc<DosNameFn>(L"kernel32.dll", "wine_get_dos_file_name");
  if (fn == nullptr) return {};
  WCHAR* dos = fn("/proc/self/mountinfo");
  if (dos == nullptr) return {};
  HANDLE h = CreateFileW(dos, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HeapFree(GetProcessHeap(), 0, dos);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) break;
    text.append(buf, got);
    if (text.size() > (std::size_t{16} << 20)) break;
  }
  CloseHandle(h);
  return text;
}

// A folder's identity as FileIdInfo gives it; false when it cannot be had.
bool FolderId(const std::wstring& path, FILE_ID_INFO* out) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const BOOL ok = GetFileInformationByHandleEx(h, FileIdInfo, out, sizeof *out);
  CloseHandle(h);
  return ok != 0;
}

// A mount point of the Linux mount table (its fifth field, the kernel's
// octal escapes decoded).
std::string MountPointOf(const std::string& line) {
  std::size_t p = 0;
  for (int field = 0; field < 4; ++field) {
    p = line.find(' ', p);
    if (p == std::string::npos) return {};
    ++p;
  }
  const std::size_t end = line.find(' ', p);
  const std::string raw = line.substr(p, end == std::string::npos ? std::string::npos : end - p);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 3 < raw.size()) {
      const char a = raw[i + 1], b = raw[i + 2], c = raw[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

// Under Wine: the mount point of the table whose folder is the volume root
// `root`, compared by identity through the DOS name Wine gives it.
bool MountOfRoot(const std::wstring& root, const std::string& table, std::string* out) {
  using DosNameFn = WCHAR*(CDECL*)(LPCSTR);
  static const DosNameFn dosName = SystemProc<DosNameFn>(L"kernel32.dll", "wine_get_dos_file_name");
  FILE_ID_INFO want{};
  if (dosName == nullptr || !FolderId(root, &want)) return false;
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    const std::string mount = MountPointOf(table.substr(at, end - at));
    at = end + 1;
    if (mount.empty()) continue;
    WCHAR* dos = dosName(mount.c_str());
    if (dos == nullptr) continue;
    FILE_ID_INFO id{};
    const bool have = FolderId(dos, &id);
    HeapFree(GetProcessHeap(), 0, dos);
    if (have && id.VolumeSerialNumber == want.VolumeSerialNumber &&
        std::memcmp(&id.FileId, &want.FileId, sizeof id.FileId) == 0) {
      *out = mount;
      return true;
    }
  }
  return false;
}

Error VolumeOf(const std::string& path, VolumeFacts* out) {
  std::wstring w;
  if (Error e = SystemPathForm(path, &w); !e.ok()) return e;
  std::wstring root(w.size() + MAX_PATH + 1, L'\0');
  if (!GetVolumePathNameW(w.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return LastError();
  }
  root.resize(std::wcslen(root.c_str()));
  if (root.empty() || root.back() != L'\\') root += L'\\';
  VolumeFacts v;
  v.Root = text::Narrow(root);
  v.DriveType = GetDriveTypeW(root.c_str());
  wchar_t fsName[MAX_PATH + 1] = {};
  DWORD serial = 0, maxName = 0, flags = 0;
  // Under Wine a drive on a FUSE mount answers ERROR_INVALID_FUNCTION here:
  // its name and flags are then unknown, not an error of the whole query.
  if (GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, &maxName, &flags, fsName,
                            MAX_PATH + 1)) {
    v.FileSystem = text::Narrow(fsName);
  } else {
    flags = 0;
  }
  v.Flags = flags;
  v.Serial = serial;
  v.UnixRoot = UnixNameOf(root);
  if (!v.UnixRoot.empty()) {
    v.UnixMountTable = UnixMountTable();
    // A drive letter is a link in the prefix's dosdevices folder, and Wine
    // names the root through it: the mount it really is, by identity.
    std::string mount;
    if (MountOfRoot(root, v.UnixMountTable, &mount)) v.UnixRoot = mount;
  }
  *out = v;
  return {};
}

Error AllocatedSize(Handle h, std::uint64_t* out) {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(ToWin(h), FileStandardInfo, &info, sizeof info)) {
    return LastError();
  }
  *out = static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
  return {};
}

Error CreateAt(Handle dir, const std::string& name, Handle* out) {
  return CreateRelative(dir, name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, kNtFileCreate,
                        kNtNonDirectoryFile, out);
}

Error RemoveAt(Handle dir, const std::string& name) {
  Handle h = 0;
  if (Error e = CreateRelative(dir, name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               kNtFileOpen, kNtNonDirectoryFile, &h);
      !e.ok()) {
    return e;
  }
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = TRUE;
  const BOOL ok = SetFileInformationByHandle(ToWin(h), FileDispositionInfo, &info, sizeof info);
  const DWORD code = ok ? NO_ERROR : GetLastError();
  CloseHandle(ToWin(h));
  if (!ok) return SysError(code);
  return {};
}

// Writing asked for, reading shared only: a second lock's open, a writer,
// a deleter and a rename of the folder above all fail while it is held.
Error LockAt(Handle dir, const std::string& name, bool create, Handle* out) {
  // DELETE too: the run marks its lock for deletion on this very handle.
  return CreateRelative(dir, name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                        create ? kNtFileCreate : kNtFileOpen, kNtNonDirectoryFile, out);
}

Error NoCompression(Handle dir, const std::string&) {
  HANDLE h = ReOpenFile(ToWin(dir), FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES |
                                        FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  USHORT format = COMPRESSION_FORMAT_NONE;
  DWORD got = 0;
  const BOOL ok =
      DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &got, nullptr);
  const DWORD code = ok ? NO_ERROR : GetLastError();
  CloseHandle(h);
  if (!ok) {
    return SysError(code == ERROR_INVALID_FUNCTION ? static_cast<DWORD>(ERROR_NOT_SUPPORTED) : code);
  }
  return {};
}

// A token's SID of the kind asked for (TokenUser or TokenOwner), copied.
bool TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<unsigned char>* sid) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token, kind, buf.data(), size, &size)) return false;
  PSID p = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid
                             : reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner;
  const DWORD len = GetLengthSid(p);
  sid->assign(static_cast<unsigned char*>(p), static_cast<unsigned char*>(p) + len);
  return true;
}

Error OwnedByCaller(Handle h, bool* mine) {
  *mine = false;
  HANDLE rc = ReOpenFile(ToWin(h), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (rc == INVALID_HANDLE_VALUE) return LastError();
  std::vector<unsigned char> sd;
  DWORD need = 0;
  GetKernelObjectSecurity(rc, OWNER_SECURITY_INFORMATION, nullptr, 0, &need);
  DWORD code = GetLastError();
  if (need > 0) {
    sd.resize(need);
    if (GetKernelObjectSecurity(rc, OWNER_SECURITY_INFORMATION, sd.data(), need, &need)) {
      code = NO_ERROR;
    } else {
      code = GetLastError();
    }
  }
  CloseHandle(rc);
  if (code != NO_ERROR) return SysError(code);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted)) return LastError();
  if (owner == nullptr) return {};
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return LastError();
  std::vector<unsigned char> user, defaultOwner;
  const bool haveUser = TokenSid(token, TokenUser, &user);
  const bool haveOwner = TokenSid(token, TokenOwner, &defaultOwner);
  CloseHandle(token);
  *mine = (haveUser && EqualSid(owner, user.data())) ||
          (haveOwner && EqualSid(owner, defaultOwner.data()));
  return {};
}

// A REG_MULTI_SZ value of the memory manager's key, one text per entry.
std::vector<std::wstring> MemoryManagerList(const wchar_t* value) {
  std::vector<std::wstring> out;
  DWORD size = 0;
  const wchar_t* key = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0) {
    return out;
  }
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, nullptr, buf.data(),
                   &size) != ERROR_SUCCESS) {
    return out;
  }
  for (const wchar_t* p = buf.data(); *p != L'\0'; p += std::wcslen(p) + 1) out.emplace_back(p);
  return out;
}

// The paging files in use, or where none are listed, those configured
// ("C:\pagefile.sys 0 0": the sizes left out; "?:\pagefile.sys" is on the
// system's own volume).
Error PagingFiles(std::vector<std::string>* out) {
  out->clear();
  for (std::wstring& w : MemoryManagerList(L"ExistingPageFiles")) {
    if (w.rfind(L"\\??\\", 0) == 0) w.erase(0, 4);
    out->push_back(text::Narrow(w));
  }
  if (!out->empty()) return {};
  for (std::wstring& w : MemoryManagerList(L"PagingFiles")) {
    const std::size_t blank = w.find(L' ');
    if (blank != std::wstring::npos) w.resize(blank);
    if (!w.empty()) out->push_back(text::Narrow(w));
  }
  return {};
}

constexpr GUID kFolderProfile = {
    0x5e6c858f, 0x0e22, 0x4760, {0x9a, 0xfe, 0xea, 0x33, 0x17, 0xb6, 0x71, 0x73}};

std::string RegistryText(HKEY key, const wchar_t* value) {
  wchar_t buf[MAX_PATH * 2];
  DWORD size = sizeof buf;
  DWORD type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(wchar_t)) {
    return {};
  }
  std::wstring w(buf, size / sizeof(wchar_t));
  while (!w.empty() && w.back() == L'\0') w.pop_back();
  if (type == REG_EXPAND_SZ) {
    wchar_t expanded[MAX_PATH * 2];
    const DWORD n = ExpandEnvironmentStringsW(w.c_str(), expanded, MAX_PATH * 2);
    if (n == 0 || n > MAX_PATH * 2) return {};
    w = expanded;
  }
  return text::Narrow(w);
}

// The profile folders the system lists (ProfileList in the registry), the
// folder that holds them, and the current user's, as the system reports it.
Error HomeFolders(std::vector<std::string>* out) {
  out->clear();
  using KnownFolderFn = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  using TaskFreeFn = void(WINAPI*)(LPVOID);
  static const KnownFolderFn knownFolder = SystemProc<KnownFolderFn>(L"shell32.dll", "SHGetKnownFolderPath");
  static const TaskFreeFn taskFree = SystemProc<TaskFreeFn>(L"ole32.dll", "CoTaskMemFree");
  if (knownFolder != nullptr && taskFree != nullptr) {
    PWSTR path = nullptr;
    if (SUCCEEDED(knownFolder(kFolderProfile, 0, nullptr, &path)) && path != nullptr) {
      out->push_back(text::Narrow(path));
    }
    taskFree(path);
  }
  HKEY list = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                    KEY_READ, &list) != ERROR_SUCCESS) {
    return {};
  }
  if (std::string dir = RegistryText(list, L"ProfilesDirectory"); !dir.empty()) out->push_back(dir);
  for (DWORD i = 0;; ++i) {
    wchar_t sub[256];
    DWORD n = 256;
    if (RegEnumKeyExW(list, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY profile = nullptr;
    if (RegOpenKeyExW(list, sub, 0, KEY_READ, &profile) != ERROR_SUCCESS) continue;
    if (std::string dir = RegistryText(profile, L"ProfileImagePath"); !dir.empty()) {
      out->push_back(dir);
    }
    RegCloseKey(profile);
  }
  RegCloseKey(list);
  return {};
}

}  // namespace

Error SystemPathForm(std::string_view path, std::wstring* out) {
  std::wstring w;
  if (Error e = text::ToSystemPath(path, &w); !e.ok()) return e;
  if (!IsDevicePath(w)) {
    // Relative and drive-less names ("reports", "\\tmp\\x") can be long once
    // the current folder is put in front, so the length test is made on the
    // resolved form. The \\?\ prefix switches the system's own normalisation off, so
    // the long form is built from that resolved path: it names what the plain
    // form would have named.
    std::wstring full;
    if (FullPathW(w, &full).ok() && full.size() >= kLongFormFrom) {
      if (IsDriveAbsolute(full)) {
        w = L"\\\\?\\" + full;
      } else if (IsUnc(full) && !IsDevicePath(full)) {
        w = L"\\\\?\\UNC\\" + full.substr(2);
      }
    }
  }
  *out = std::move(w);
  return {};
}

std::string SystemMessage(std::uint32_t code) {
  std::wstring text;
  if (!MessageIn(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), &text) &&
      !MessageIn(code, 0, &text)) {
    return "winapi error #" + std::to_string(code);
  }
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return text::Narrow(text);
}

namespace {

// The Win32 form of every operation, fixed at compile time.
constexpr Ops kWin32Ops = {
    .FullPath = &FullPath,
    .StatNoFollow = &StatNoFollow,
    .StatFollow = &StatFollow,
    .OpenEntry = &OpenEntry,
    .Identify = &Identify,
    .FinalPath = &FinalPath,
    .Streams = &Streams,
    .FileSystemName = &FileSystemName,
    .SystemFolders = &SystemFolders,
    .OpenRead = &OpenRead,
    .OpenReadWrite = &OpenReadWrite,
    .CreateNew = &CreateNew,
    .FileSize = &FileSize,
    .Seek = &Seek,
    .Read = &Read,
    .Write = &Write,
    .Flush = &Flush,
    .StartWriteback = [](Handle, std::uint64_t, std::uint64_t) { return Error(); },
    .WaitWriteback = [](Handle, std::uint64_t, std::uint64_t) { return Error(); },
    .DropCache = [](Handle, std::uint64_t, std::uint64_t) { return Error(); },
    .CachedPages = [](Handle, std::uint64_t, std::uint64_t, std::uint64_t*) {
      return SysError(ERROR_NOT_SUPPORTED);
    },
    .OpenReadDirect = &OpenReadDirect,
    .DirectAlignment = &DirectAlignment,
    .Close = &Close,
    .AllocatedRanges = &AllocatedRanges,
    .OpenForDelete = &OpenForDelete,
    .RenameOpen = &RenameOpen,
    .DeleteOpen = &DeleteOpen,
    .Remove = &Remove,
    .MakeDir = &MakeDir,
    .OpenForExtents = &OpenForExtents,
    .RetrievalPointers = &RetrievalPointers,
    .DiskFreeSpace = &DiskFreeSpace,
    .OpenRawVolume = &OpenRawVolume,
    .RetrievalPointerBase = &RetrievalPointerBase,
    .ReadAt = &ReadAt,
    // Overlapped reads would need the handle opened for them, which changes
    // every other call on it; the sample's few reads go one after another.
    .ReadAtMany = &ReadAtInTurn,
    .WriteAt = &WriteAt,
    .Now = &Now,
    .Random = &Random,
    .Sha256 = &Sha256,
    .Fiemap = [](Handle, std::uint64_t, std::uint32_t, std::vector<unsigned char>*) {
      return SysError(ERROR_NOT_SUPPORTED);
    },
    .FileSystem = [](Handle, FileSystemInfo*) { return SysError(ERROR_NOT_SUPPORTED); },
    .DeviceName = [](std::uint64_t, std::string*) { return SysError(ERROR_NOT_SUPPORTED); },
    .Device = [](const std::string&, DeviceInfo*) { return SysError(ERROR_NOT_SUPPORTED); },
    .UserAttributes = [](Handle, std::vector<std::string>*) { return SysError(ERROR_NOT_SUPPORTED); },
    .TakeWriteLease = [](Handle) { return SysError(ERROR_NOT_SUPPORTED); },
    .HoldsWriteLease = [](Handle, bool*) { return SysError(ERROR_NOT_SUPPORTED); },
    .MountTable = [](std::string*) { return SysError(ERROR_NOT_SUPPORTED); },
    .MountId = [](Handle, std::uint64_t*) { return SysError(ERROR_NOT_SUPPORTED); },
    .MountOf = [](Handle, MountFacts*) { return SysError(ERROR_NOT_SUPPORTED); },
    .Truncate = &Truncate,
    .OpenAt = &OpenAt,
    .ListFolder = &ListFolder,
    .RenameAt = &RenameAt,
    .RemoveFolderAt = &RemoveFolderAt,
    .IsEmptyFolderAt = &IsEmptyFolderAt,
    .IsMountRoot = &IsMountRoot,
    .HomeFolders = &HomeFolders,
    .ReadSmallFile = [](const std::string&, std::string*) { return SysError(ERROR_NOT_SUPPORTED); },
    .RealPath = [](const std::string&, std::string*) { return SysError(ERROR_NOT_SUPPORTED); },
    .ListNames = [](const std::string&, std::vector<std::string>*) {
      return SysError(ERROR_NOT_SUPPORTED);
    },
    .OpenVolumeForQuery = &OpenVolumeForQuery,
    .StorageProperty = &StorageProperty,
    .ProgramFile = &ProgramFile,
    .SpaceOf = &SpaceOf,
    .VolumeOf = &VolumeOf,
    .AllocatedSize = &AllocatedSize,
    .CreateAt = &CreateAt,
    .RemoveAt = &RemoveAt,
    .LockAt = &LockAt,
    .NoCompression = &NoCompression,
    .OwnedByCaller = &OwnedByCaller,
    .QuotaRoom = [](Handle, const std::string&, bool*, std::uint64_t*) {
      return SysError(ERROR_NOT_SUPPORTED);
    },
    .SyncFileSystem = [](Handle) { return SysError(ERROR_NOT_SUPPORTED); },
    .GetReserve = [](Handle, std::uint64_t*, std::uint64_t*) {
      return SysError(ERROR_NOT_SUPPORTED);
    },
    .SetReserve = [](Handle, std::uint64_t) { return SysError(ERROR_NOT_SUPPORTED); },
    .TrueFree = [](Handle, std::uint64_t*) { return SysError(ERROR_NOT_SUPPORTED); },
    .CheckpointJournal = [](Handle) { return SysError(ERROR_NOT_SUPPORTED); },
    .PagingFiles = &PagingFiles,
    .Flavor = Platform::Windows,
};

}  // namespace

const Ops& DefaultOps() { return kWin32Ops; }

}  // namespace ww::os
