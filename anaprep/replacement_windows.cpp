#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "anaprep/replacement.h"
#include "anaprep/system_windows.h"
#include "anaprep/temporary_name.h"

namespace {

constexpr int kNameAttempts = 100;
constexpr long kMostNameBytes = 255;

// The rename by handle of Windows 10 1607 and later; mingw-w64 declares these
// only for later systems than it builds for.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kReplaceIfExists = 0x1;
constexpr DWORD kPosixSemantics = 0x2;
constexpr DWORD kIgnoreReadOnlyAttribute = 0x40;

// The attributes that a replaced file keeps, as ReplaceFile keeps them.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// FILE_RENAME_INFO with room for a full path. Its first member holds the
// flags of FileRenameInfoEx or, in its first byte, ReplaceIfExists of
// FileRenameInfo.
struct RenameRequest {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD nameBytes;
  WCHAR name[PATH_MAX];
};
static_assert(offsetof(RenameRequest, nameBytes) == offsetof(FILE_RENAME_INFO, FileNameLength));
static_assert(offsetof(RenameRequest, name) == offsetof(FILE_RENAME_INFO, FileName));

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// Has the system remove the file when its last handle closes, however the
// process ends, or no longer.
bool RemoveOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool SetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic = {};  // times of zero are left as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Gives the new file the old one's access control list, as ReplaceFile
// would; where it cannot be read or given, the new file keeps its folder's.
void TakeOverAccessControl(HANDLE file, const char* old) {
  PACL list;
  PSECURITY_DESCRIPTOR security;
  if (GetNamedSecurityInfoA(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                            &security) != ERROR_SUCCESS) {
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control;
  DWORD revision;
  bool own = GetSecurityDescriptorControl(security, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
  SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | (own ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
  LocalFree(security);
}

int CreateNewFile(Replacement* replacement) {
  for (int attempt = 0; attempt < kNameAttempts; attempt++) {
    char name[PATH_MAX];
    if (int error = MakeTemporaryName(replacement->target, replacement->nameLimit, name)) return error;
    HANDLE file = CreateFileA(name, GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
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
  replacement->inPlace = true;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = RetryWhileHeld([&] {
    file = CreateFileA(replacement->target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  });
  if (error != 0) return ErrnoOf(error);
  if (GetFileType(file) == FILE_TYPE_DISK) {
    // A second run waits here until the first has written the whole file.
    OVERLAPPED whole = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) || !SetEndOfFile(file)) {
      error = GetLastError();
      CloseHandle(file);
      return ErrnoOf(error);
    }
  }
  replacement->descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  return 0;
}

// Renames the file open at `file` to the full path `target`, replacing the
// file there. Returns 0 or the system's error.
DWORD RenameOver(HANDLE file, const char* target) {
  RenameRequest request = {};
  int characters = MultiByteToWideChar(CP_ACP, 0, target, -1, request.name, PATH_MAX);
  if (characters == 0) return GetLastError();
  request.nameBytes = (characters - 1) * sizeof(WCHAR);
  // With POSIX semantics the name changes in one step, and readers that
  // share deletion go on reading the old file.
  request.flags = kReplaceIfExists | kPosixSemantics | kIgnoreReadOnlyAttribute;
  if (SetFileInformationByHandle(file, kFileRenameInfoEx, &request, sizeof request)) return 0;
  DWORD error = GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
    return error;
  }
  // Older systems and filesystems rename in one step too, but not over a
  // file that is open or, on some, read-only.
  request.flags = TRUE;
  if (SetFileInformationByHandle(file, FileRenameInfo, &request, sizeof request)) return 0;
  error = GetLastError();
  DWORD old = GetFileAttributesA(target);
  if (error != ERROR_ACCESS_DENIED || old == INVALID_FILE_ATTRIBUTES || (old & FILE_ATTRIBUTE_READONLY) == 0) {
    return error;
  }
  // The old file is read-only for all but the moment of the rename; the new
  // one is read-only already.
  SetFileAttributesA(target, old & ~FILE_ATTRIBUTE_READONLY);
  if (SetFileInformationByHandle(file, FileRenameInfo, &request, sizeof request)) return 0;
  error = GetLastError();
  SetFileAttributesA(target, old);
  return error;
}

// Puts the new file, open at `file`, in the place of `target`. Only for the
// rename is it no longer removed as the process ends, and only then does it
// take the old file's attributes: a file marked read-only is not removed.
DWORD PutInPlace(HANDLE file, const char* target) {
  DWORD old = GetFileAttributesA(target);
  DWORD kept = old == INVALID_FILE_ATTRIBUTES ? 0 : old & kKeptAttributes;
  return RetryWhileHeld([&]() -> DWORD {
    DWORD error = RemoveOnClose(file, false) && SetAttributes(file, kept) ? RenameOver(file, target) : GetLastError();
    if (error == 0) return 0;
    SetAttributes(file, 0);
    RemoveOnClose(file, true);
    // A plain rename over a file that another program has open is denied.
    return error == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : error;
  });
}

}  // namespace

int BeginReplacement(Replacement* replacement, const char* path) {
  *replacement = Replacement{};
  replacement->descriptor = -1;
  // Full paths, which the rename needs.
  DWORD length = GetFullPathNameA(path, PATH_MAX, replacement->target, nullptr);
  if (length == 0) return ErrnoOf(GetLastError());
  if (length >= PATH_MAX) return ENAMETOOLONG;
  // A temporary name, as every path, fits MAX_PATH with its terminator.
  replacement->nameLimit =
      std::min<long>(kMostNameBytes, MAX_PATH - 1 - static_cast<long>(FolderPartLength(replacement->target)));
  DWORD attributes = GetFileAttributesA(replacement->target);
  bool hasOld = attributes != INVALID_FILE_ATTRIBUTES;
  if (hasOld && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  int error = CreateNewFile(replacement);
  if (error == EACCES && hasOld) return RewriteInPlace(replacement);
  if (error == 0 && hasOld) TakeOverAccessControl(HandleOf(replacement->descriptor), replacement->target);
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
  if (replacement->inPlace) {
    replacement->closeFailed = _close(replacement->descriptor) != 0;
    return replacement->closeFailed ? errno : 0;
  }
  replacement->temporary[0] = '\0';
  DWORD error = PutInPlace(HandleOf(replacement->descriptor), replacement->target);
  if (error == 0) return 0;
  // A file that was not put in place goes with its handle.
  _close(replacement->descriptor);
  return ErrnoOf(error);
}

int SyncInstalledReplacement(Replacement* replacement) {
  if (replacement->inPlace) return 0;
  // Flushing the file puts the file system's record of the rename on the
  // disk too. Closed at once after: while the new file is open, no other
  // build can rename over it.
  int error = FlushFileBuffers(HandleOf(replacement->descriptor)) ? 0 : ErrnoOf(GetLastError());
  _close(replacement->descriptor);
  return error;
}

// The new file, still open, has the system remove it as the process ends.
void AbandonReplacement(Replacement* replacement) { replacement->temporary[0] = '\0'; }
