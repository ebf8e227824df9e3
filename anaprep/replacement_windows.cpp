#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "anaprep/replacement.h"
#include "anaprep/temporary_name.h"

namespace {

constexpr int kNameAttempts = 100;
// A file that another program holds open (a lookup in progress, a scanner)
// cannot be replaced; the replacement tries again for five seconds.
constexpr int kReplaceAttempts = 100;
constexpr DWORD kReplaceWaitMilliseconds = 50;

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// Has the system remove the file when its last handle closes, however the
// process ends, or no longer.
bool RemoveOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

int CreateNewFile(Replacement* replacement) {
  for (int attempt = 0; attempt < kNameAttempts; attempt++) {
    char name[PATH_MAX];
    if (int error = MakeTemporaryName(replacement->target, replacement->nameLimit, name)) return error;
    HANDLE file =
        CreateFileA(name, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (file == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
    if (!RemoveOnClose(file, true)) {
      int error = ErrnoOf(GetLastError());
      CloseHandle(file);
      DeleteFileA(name);
      return error;
    }
    replacement->descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    std::memcpy(replacement->temporary, name, sizeof name);
    return 0;
  }
  return EEXIST;
}

int RewriteInPlace(Replacement* replacement) {
  HANDLE file = CreateFileA(replacement->target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  if (GetFileType(file) == FILE_TYPE_DISK) {
    // A second run waits here until the first has written the whole file.
    OVERLAPPED whole = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) || !SetEndOfFile(file)) {
      int error = ErrnoOf(GetLastError());
      CloseHandle(file);
      return error;
    }
  }
  replacement->descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  replacement->inPlace = true;
  return 0;
}

// True when no other program holds the file at `path` open against its
// removal; else false, with the system's error set.
bool MayRemove(const char* path) {
  HANDLE file = CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// Puts the file named `from` in the place of `to`, both full paths, keeping
// a read-only old file read-only. Returns 0 or the system's error.
DWORD PutInPlace(const char* from, const char* to) {
  DWORD attributes = GetFileAttributesA(to);
  bool hasOld = attributes != INVALID_FILE_ATTRIBUTES;
  bool readOnly = hasOld && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) SetFileAttributesA(to, attributes & ~FILE_ATTRIBUTE_READONLY);
  DWORD error = 0;
  for (int attempt = 0; attempt < kReplaceAttempts; attempt++) {
    // ReplaceFile keeps the old file's attributes, security and owner. It is
    // tried only once the old file may be removed: a failed call can leave
    // files of its own behind.
    bool done =
        hasOld ? MayRemove(to) && ReplaceFileA(to, from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
               : MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    error = done ? 0 : GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
    Sleep(kReplaceWaitMilliseconds);
  }
  if (readOnly) SetFileAttributesA(to, attributes);
  return error;
}

}  // namespace

int BeginReplacement(Replacement* replacement, const char* path) {
  *replacement = Replacement{};
  replacement->descriptor = -1;
  replacement->nameLimit = -1;
  // Full paths, which ReplaceFile needs.
  DWORD length = GetFullPathNameA(path, PATH_MAX, replacement->target, nullptr);
  if (length == 0) return ErrnoOf(GetLastError());
  if (length >= PATH_MAX) return ENAMETOOLONG;
  DWORD attributes = GetFileAttributesA(replacement->target);
  bool hasOld = attributes != INVALID_FILE_ATTRIBUTES;
  if (hasOld && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  int error = CreateNewFile(replacement);
  if (error == EACCES && hasOld && RewriteInPlace(replacement) == 0) return 0;
  return error;
}

void StartWriteback(Replacement* replacement, std::size_t size) { replacement->written += size; }

int SyncReplacement(Replacement* replacement) {
  HANDLE file = HandleOf(replacement->descriptor);
  // Devices written in place have nothing to flush.
  if (GetFileType(file) != FILE_TYPE_DISK) return 0;
  return FlushFileBuffers(file) ? 0 : ErrnoOf(GetLastError());
}

int InstallReplacement(Replacement* replacement) {
  if (replacement->inPlace) return _close(replacement->descriptor) == 0 ? 0 : errno;
  // Until here the system removes the new file whenever the process ends.
  int error = RemoveOnClose(HandleOf(replacement->descriptor), false) ? 0 : ErrnoOf(GetLastError());
  _close(replacement->descriptor);
  if (error != 0) return error;
  if (DWORD failure = PutInPlace(replacement->temporary, replacement->target)) {
    DeleteFileA(replacement->temporary);
    error = ErrnoOf(failure);
  }
  replacement->temporary[0] = '\0';
  return error;
}

// ReplaceFile and MOVEFILE_WRITE_THROUGH have written the change through.
int SyncInstalledReplacement(Replacement*) { return 0; }

// The new file, still open, has the system remove it as the process ends.
void AbandonReplacement(Replacement* replacement) { replacement->temporary[0] = '\0'; }
