// Safe replacement of a tool's output file on Windows (see output_file.h).
//
// Invariant: while TempActive is set, TempName holds the name of a
// temporary file this process created and still owns, and TempHandle is
// its open handle (opened with DELETE access and no sharing of it, so no
// other process can rename or remove it) or INVALID_HANDLE_VALUE once it
// is closed. TempLock is held whenever these change, and by the console
// handler (which runs on a thread of its own) while it removes the file, so
// the handler sees either no file or one it may remove, and the file is
// moved into place only while still active.
#include "tool/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tool/output_shared.h"

namespace {

using output_shared::Reason;
using output_shared::RunWriter;
using output_shared::WriteDirect;

constexpr size_t kNameMax = 255;  // characters in one file name

SRWLOCK TempLock = SRWLOCK_INIT;
std::wstring TempName;
HANDLE TempHandle = INVALID_HANDLE_VALUE;
bool TempActive = false;

// The errno value closest to a system error code.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return EINVAL;
    default: return EIO;
  }
}

int LastReason() { return ErrnoOf(GetLastError()); }

// Names come in the code page of the command line and of fopen; the
// system's calls below take them as UTF-16.
std::wstring Wide(const std::string &s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Marks the open file for removal when its last handle closes.
bool RemoveOnClose(HANDLE h) {
  FILE_DISPOSITION_INFO remove = {};
  remove.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove) != 0;
}

// Ctrl-C, Ctrl-Break, the console window closing, logoff and shutdown:
// the temporary file goes, and the next handler runs (the system's ends the
// process). Should one before it let the process go on, the writing thread
// finds TempActive clear and never moves the file into place.
BOOL WINAPI RemoveTempOnEvent(DWORD) {
  AcquireSRWLockExclusive(&TempLock);
  if (TempActive) {
    if (TempHandle == INVALID_HANDLE_VALUE || !RemoveOnClose(TempHandle))
      DeleteFileW(TempName.c_str());
    TempActive = false;
  }
  ReleaseSRWLockExclusive(&TempLock);
  return FALSE;
}

// The console handler of one call: installed on construction, removed on
// destruction.
class ConsoleGuard {
 public:
  ConsoleGuard() : installed_(SetConsoleCtrlHandler(RemoveTempOnEvent, TRUE) != 0) {}
  ~ConsoleGuard() {
    if (installed_) SetConsoleCtrlHandler(RemoveTempOnEvent, FALSE);
  }
  ConsoleGuard(const ConsoleGuard &) = delete;
  ConsoleGuard &operator=(const ConsoleGuard &) = delete;

 private:
  bool installed_;
};

class Locked {
 public:
  Locked() { AcquireSRWLockExclusive(&TempLock); }
  ~Locked() { ReleaseSRWLockExclusive(&TempLock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

// The folder part of name with its separator ("" for a bare name) and the
// last component; both separators and a drive's colon count.
void SplitName(const std::wstring &name, std::wstring &dir, std::wstring &base) {
  const size_t cut = name.find_last_of(L"/\\:");
  dir = cut == std::wstring::npos ? L"" : name.substr(0, cut + 1);
  base = cut == std::wstring::npos ? name : name.substr(cut + 1);
}

// Six letters or digits, different from call to call and process to process.
std::string RandomSuffix() {
  LARGE_INTEGER now = {};
  QueryPerformanceCounter(&now);
  FILETIME wall = {};
  GetSystemTimeAsFileTime(&wall);
  return output_shared::RandomSuffix(
      static_cast<uint64_t>(now.QuadPart) ^
      (static_cast<uint64_t>(wall.dwHighDateTime) << 32 | wall.dwLowDateTime) << 7 ^
      static_cast<uint64_t>(GetCurrentProcessId()) << 40);
}

// The attributes a replaced file hands to the new one: its permission (read
// only) and whether it is shown.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// What stands under a name: nothing, a file on a disk, something else (a
// folder, a device such as NUL or CON, a pipe) or a link to a file (whose
// final path is then put in *final).
enum class Kind { None, File, Other, Link };

Kind KindOf(const std::wstring &name, std::wstring *final, DWORD *kept) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A device name has no attributes but opens; a link to nothing has
    // attributes but does not.
    return attributes == INVALID_FILE_ATTRIBUTES ? Kind::None : Kind::Other;
  }
  Kind kind = Kind::Other;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    kind = Kind::File;
    *kept = info.dwFileAttributes & kKeptAttributes;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      kind = Kind::Other;  // written through unless its final path can be had
      wchar_t path[32768];
      const DWORD n = GetFinalPathNameByHandleW(h, path, 32768, FILE_NAME_NORMALIZED);
      if (n > 0 && n < 32768) {
        *final = path;
        kind = Kind::Link;
      }
    }
  }
  CloseHandle(h);
  return kind;
}

// Volume and file index: the same pair means the same file.
bool SameFile(HANDLE h, const BY_HANDLE_FILE_INFORMATION &mine) {
  BY_HANDLE_FILE_INFORMATION now = {};
  return GetFileInformationByHandle(h, &now) &&
         now.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
         now.nFileIndexHigh == mine.nFileIndexHigh && now.nFileIndexLow == mine.nFileIndexLow;
}

// Writes through the temporary file's handle, gives it the attributes
// `kept` and moves it over target (a read-only target is made writable for
// the move, and made read-only again should the move fail). TempActive is
// set on entry, with TempHandle open; clear, and the file moved or gone, on
// return.
int WriteThroughTemp(HANDLE h, const std::wstring &target, DWORD kept, const OutputWriter &write) {
  // The file is closed through whatever owns its handle by then: the
  // stream, the descriptor or neither.
  auto give_up = [&](int why, FILE *f, int fd) {
    Locked lock;
    RemoveOnClose(h);
    if (f) {
      std::fclose(f);
    } else if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(h);
    }
    if (TempActive) DeleteFileW(TempName.c_str());  // in case the mark did not take
    TempHandle = INVALID_HANDLE_VALUE;
    TempActive = false;
    return why;
  };
  // The descriptor and the stream take over the handle; binary, so every
  // byte is written as it is.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) return give_up(EMFILE, nullptr, -1);
  errno = 0;
  FILE *f = _fdopen(fd, "wb");
  if (!f) return give_up(Reason(), nullptr, fd);
  int why = RunWriter(write, f);
  errno = 0;
  if (why == 0 && std::fflush(f) != 0) why = Reason();
  // On the disk before the move, so a crash soon after leaves the old file
  // or the whole new one.
  if (why == 0 && !FlushFileBuffers(h)) why = LastReason();
  BY_HANDLE_FILE_INFORMATION mine = {};
  if (why == 0 && !GetFileInformationByHandle(h, &mine)) why = LastReason();
  if (why == 0 && kept) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = kept;  // the times stay as they are (0)
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) why = LastReason();
  }
  if (why != 0) return give_up(why, f, fd);

  Locked lock;
  errno = 0;
  TempHandle = INVALID_HANDLE_VALUE;
  if (std::fclose(f) != 0) {
    why = Reason();
    DeleteFileW(TempName.c_str());
    TempActive = false;
    return why;
  }
  if (!TempActive) return EINTR;  // removed by a console event
  // The name must still lead to the file written: had someone put another
  // file there meanwhile, the move would install theirs.
  HANDLE again =
      CreateFileW(TempName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const bool same = again != INVALID_HANDLE_VALUE && SameFile(again, mine);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  if (!same) {
    TempActive = false;
    return again == INVALID_HANDLE_VALUE ? ENOENT : EEXIST;  // not ours any more: left alone
  }
  const DWORD old = GetFileAttributesW(target.c_str());
  const bool read_only = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY);
  if (read_only) SetFileAttributesW(target.c_str(), old & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (!MoveFileExW(TempName.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    why = LastReason();
    if (read_only) SetFileAttributesW(target.c_str(), old);
    SetFileAttributesW(TempName.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(TempName.c_str());
  }
  TempActive = false;
  return why;
}

}  // namespace

int OutputFileWrite(const char *name, const char *program, const OutputWriter &write) {
  ConsoleGuard guard;
  const std::wstring wide = Wide(name);
  std::wstring final, target = wide;
  DWORD kept = 0;
  switch (KindOf(wide, &final, &kept)) {
    case Kind::Other: return WriteDirect(name, write);
    case Kind::Link: target = final; break;
    case Kind::None:
    case Kind::File: break;
  }
  std::wstring dir, base;
  SplitName(target, dir, base);
  // ".<base>.<program>-XXXXXX.tmp" within one file name's 255 characters.
  const std::wstring tail = L"." + Wide(program) + L"-";
  const size_t fixed = 1 + tail.size() + 6 + 4;
  const std::wstring stem = base.substr(0, fixed < kNameMax ? kNameMax - fixed : 0);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int n = 0; n < 100 && h == INVALID_HANDLE_VALUE; ++n) {
    const std::wstring temp = dir + L"." + stem + tail + Wide(RandomSuffix()) + L".tmp";
    Locked lock;
    TempName = temp;
    // CREATE_NEW: a name someone else holds is never reused. DELETE access
    // without sharing it: only this process can move or remove the file.
    h = CreateFileW(TempName.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrnoOf(error);
    }
    TempHandle = h;
    TempActive = h != INVALID_HANDLE_VALUE;
  }
  if (h == INVALID_HANDLE_VALUE) return EEXIST;
  return WriteThroughTemp(h, target, kept, write);
}

void OutputStreamsBinary() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
