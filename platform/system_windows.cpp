#include "platform/system_windows.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"

const char kLineEnding[] = "\r\n";
const int kLineEndingLength = 2;
const char kDirectorySeparators[] = "\\/";

namespace {

// What tells a file from every other: its volume and its id there
// (FileIdInfo, whose 128 bits ReFS needs), and its size and times, which
// stand in for a volume the system cannot name. Wine names none for a file
// that a POSIX shell opened as a standard stream, and gives it volume 0.
struct Identity {
  FILE_ID_INFO id;
  FILE_BASIC_INFO times;
  LARGE_INTEGER size;
};

bool IdentityOf(HANDLE file, Identity* identity) {
  FILE_STANDARD_INFO standard;
  if (file == INVALID_HANDLE_VALUE ||
      !GetFileInformationByHandleEx(file, FileIdInfo, &identity->id, sizeof identity->id) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &identity->times, sizeof identity->times) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  identity->size = standard.EndOfFile;
  return true;
}

// Two files of which one has volume 0 are the same only if they also share
// their size and three times, which files on two volumes hardly ever do.
bool SameIdentity(const Identity& a, const Identity& b) {
  if (std::memcmp(&a.id.FileId, &b.id.FileId, sizeof a.id.FileId) != 0) return false;
  if (a.id.VolumeSerialNumber != 0 && b.id.VolumeSerialNumber != 0) {
    return a.id.VolumeSerialNumber == b.id.VolumeSerialNumber;
  }
  return a.size.QuadPart == b.size.QuadPart && a.times.CreationTime.QuadPart == b.times.CreationTime.QuadPart &&
         a.times.LastWriteTime.QuadPart == b.times.LastWriteTime.QuadPart &&
         a.times.ChangeTime.QuadPart == b.times.ChangeTime.QuadPart;
}

bool IsDirectory(HANDLE file) {
  FILE_BASIC_INFO basic;
  return file != INVALID_HANDLE_VALUE && GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    // Another program holds the file.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return kSystemErrorBase + static_cast<int>(error);
  }
}

// The C runtime hands a handle as an integer.
HANDLE HandleOf(int descriptor) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));  // NOLINT(performance-no-int-to-ptr)
}

DWORD FullWidePath(const char* path, WCHAR (&full)[MAX_PATH]) {
  WCHAR given[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, given, MAX_PATH) == 0) {
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE : GetLastError();
  }
  DWORD length = GetFullPathNameW(given, MAX_PATH, full, nullptr);
  if (length == 0) return GetLastError();
  return length >= MAX_PATH ? ERROR_FILENAME_EXCED_RANGE : 0;
}

int ReasonOfRuntimeFailure(int runtimeErrno) {
  DWORD error = GetLastError();
  int reason = error == 0 ? runtimeErrno : ErrnoOf(error);
  // The C library's own finding stands where the system's error names no
  // errno value, unless it is its catch-all EINVAL.
  return reason >= kSystemErrorBase && runtimeErrno != EINVAL ? runtimeErrno : reason;
}

void PrepareStandardStreams() {
  for (int descriptor = 0; descriptor <= 2; descriptor++) {
    // A closed stream has no handle, or one that is no longer valid.
    HANDLE handle = HandleOf(descriptor);
    if (handle != INVALID_HANDLE_VALUE && reinterpret_cast<intptr_t>(handle) != -2 &&
        (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR)) {
      continue;
    }
    int nul = _open("NUL", _O_RDONLY | _O_BINARY);
    if (nul < 0 || _dup2(nul, descriptor) != 0) std::_Exit(1);
    _close(nul);
  }
  // In text mode byte 0x1A would end a pipe's input where it stands.
  if (!IsConsole(0)) _setmode(0, _O_BINARY);
}

int OpenToRead(const char* name, int* descriptor) {
  *descriptor = -1;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = RetryWhileHeld([&] {
    file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  });
  if (error != 0) return ErrnoOf(error);
  *descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (*descriptor >= 0) return 0;
  int reason = errno;
  CloseHandle(file);
  return reason;
}

int LockRange(int descriptor, bool alone, std::int64_t start, std::int64_t length, bool wait) {
  HANDLE file = HandleOf(descriptor);
  if (GetFileType(file) != FILE_TYPE_DISK || IsDirectory(file)) return 0;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(start);
  at.OffsetHigh = static_cast<DWORD>(start >> 32);
  DWORD flags = (alone ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(file, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return EAGAIN;
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? ENOLCK : ErrnoOf(error);
}

void UnlockRange(int descriptor, std::int64_t start, std::int64_t length) {
  HANDLE file = HandleOf(descriptor);
  if (GetFileType(file) != FILE_TYPE_DISK || IsDirectory(file)) return;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(start);
  at.OffsetHigh = static_cast<DWORD>(start >> 32);
  UnlockFileEx(file, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

long LockHolder(int, bool, std::int64_t, std::int64_t) { return 0; }

void Pause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

int ReadSome(int descriptor, char* bytes, std::size_t size, std::size_t* got) {
  int read = -1;
  // A range that another program has locked is waited for, as a held file is.
  RetryWhileHeld([&]() -> DWORD {
    SetLastError(0);
    read = _read(descriptor, bytes, size > INT_MAX ? INT_MAX : static_cast<unsigned>(size));
    return read < 0 ? GetLastError() : 0;
  });
  *got = read < 0 ? 0 : static_cast<std::size_t>(read);
  if (read >= 0) return 0;
  return IsDirectory(HandleOf(descriptor)) ? EISDIR : ReasonOfRuntimeFailure(errno);
}

int Seek(int descriptor, std::int64_t offset) { return _lseeki64(descriptor, offset, SEEK_SET) == offset ? 0 : errno; }

int WriteAll(int descriptor, const char* bytes, std::size_t size) {
  // A file in text mode ends its lines in CR LF. They are translated here, not
  // by the C library, which would hand a console the text a kilobyte at a
  // time; and the system's errors tell more than the C library's (a full disk
  // among them).
  int mode = _setmode(descriptor, _O_BINARY);
  if (mode != _O_BINARY) _setmode(descriptor, mode);
  constexpr std::size_t kMostTakenAtOnce = 1 << 16;
  static char translated[2 * kMostTakenAtOnce];
  for (std::size_t done = 0; done < size;) {
    std::size_t taken = size - done < kMostTakenAtOnce ? size - done : kMostTakenAtOnce;
    const char* out = bytes + done;
    std::size_t length = taken;
    if (mode != _O_BINARY) {
      length = 0;
      for (std::size_t at = done; at < done + taken; at++) {
        if (bytes[at] == '\n') translated[length++] = '\r';
        translated[length++] = bytes[at];
      }
      out = translated;
    }
    for (std::size_t sent = 0; sent < length;) {
      DWORD written = 0;
      if (!WriteFile(HandleOf(descriptor), out + sent, static_cast<DWORD>(length - sent), &written, nullptr)) {
        return ErrnoOf(GetLastError());
      }
      // A write that takes nothing and names no error would be tried for ever.
      if (written == 0) return ENOSPC;
      sent += written;
    }
    done += taken;
  }
  return 0;
}

void CloseFile(int descriptor) { _close(descriptor); }

const char* ReasonText(int error) {
  if (error < kSystemErrorBase) return std::strerror(error);
  static char text[256];
  DWORD code = error - kSystemErrorBase;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  // The system's texts end in a full stop and a line break.
  while (length > 0 && std::strchr(".\r\n ", text[length - 1]) != nullptr) length--;
  if (length == 0) {
    std::snprintf(text, sizeof text, "system error %lu", code);
  } else {
    text[length] = '\0';
  }
  return text;
}

void TrimTypedLineEnding(char* line) {
  std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\r') line[length - 1] = '\0';
}

std::uint64_t RandomBits() {
  // The names need only differ between builds that run at once, which the
  // process number makes sure of; the clock varies them from run to run.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart) ^ static_cast<std::uint64_t>(GetCurrentProcessId()) << 32;
}

bool IsConsole(int descriptor) {
  // _isatty is true for NUL too; only a console has a console mode.
  DWORD mode;
  return GetConsoleMode(HandleOf(descriptor), &mode) != 0;
}

bool SameRegularFile(int descriptor, int other) {
  Identity a, b;
  return GetFileType(HandleOf(descriptor)) == FILE_TYPE_DISK && IdentityOf(HandleOf(descriptor), &a) &&
         IdentityOf(HandleOf(other), &b) && SameIdentity(a, b);
}

bool SameFileAsNamed(int descriptor, const char* name) {
  HANDLE named = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  Identity a, b;
  bool same = GetFileType(HandleOf(descriptor)) == FILE_TYPE_DISK && IdentityOf(HandleOf(descriptor), &a) &&
              IdentityOf(named, &b) && SameIdentity(a, b);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return same;
}
