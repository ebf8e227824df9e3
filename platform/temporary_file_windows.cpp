// On Windows the new file has a temporary name from the start, but the system
// removes it as its last handle closes, however the process ends (Ctrl-C, a
// closed window, a kill), until the moment it is renamed by its handle over
// the target: with POSIX semantics where the system has them (readers that
// share deletion go on reading the old file), else by a plain rename, which
// waits while a reader holds the old file. Only in that moment does it take
// the target's attributes, read-only among them, since a read-only file would
// not be removed. The whole temporary path fits MAX_PATH.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "platform/paths.h"
#include "platform/system.h"
#include "platform/system_windows.h"
#include "platform/temporary_file.h"
#include "platform/temporary_name.h"

namespace {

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

// FILE_RENAME_INFO with room for a whole path. Its first member holds the
// flags of FileRenameInfoEx or, in its first byte, ReplaceIfExists of
// FileRenameInfo.
struct RenameRequest {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD nameBytes;
  WCHAR name[MAX_PATH];
};
static_assert(offsetof(RenameRequest, nameBytes) == offsetof(FILE_RENAME_INFO, FileNameLength));
static_assert(offsetof(RenameRequest, name) == offsetof(FILE_RENAME_INFO, FileName));

// Has the system remove the file when its last handle closes, or no longer.
bool RemoveOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool SetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic = {};  // times of zero are left as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Renames the file open at `file` over the whole path `target`. Returns 0 or
// the system's error.
DWORD RenameOver(HANDLE file, const WCHAR* target) {
  RenameRequest request = {};
  std::size_t characters = std::wcslen(target);
  std::memcpy(request.name, target, (characters + 1) * sizeof(WCHAR));
  request.nameBytes = characters * sizeof(WCHAR);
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
  DWORD old = GetFileAttributesW(target);
  if (error != ERROR_ACCESS_DENIED || old == INVALID_FILE_ATTRIBUTES || (old & FILE_ATTRIBUTE_READONLY) == 0) {
    return error;
  }
  // The old file is read-only for all but the moment of the rename; the new
  // one is read-only already.
  SetFileAttributesW(target, old & ~FILE_ATTRIBUTE_READONLY);
  if (SetFileInformationByHandle(file, FileRenameInfo, &request, sizeof request)) return 0;
  error = GetLastError();
  SetFileAttributesW(target, old);
  return error;
}

// Takes the target's attributes and renames the file over it; where that
// fails, the file is again one that the system removes.
DWORD TryRename(HANDLE file, const WCHAR* target, DWORD attributes) {
  DWORD error =
      RemoveOnClose(file, false) && SetAttributes(file, attributes) ? RenameOver(file, target) : GetLastError();
  if (error == 0) return 0;
  SetAttributes(file, 0);
  RemoveOnClose(file, true);
  return error;
}

// Who refused a rename over the file at `path` as access denied: a plain
// rename over a file that another program holds is refused so, as one that
// the file's own rights refuse, but only the hold passes with time. An open
// for deletion that shares nothing is refused by the rights alone (access
// denied), by a hold as a sharing violation; where it succeeds, nothing that
// the look can see refused it.
DWORD WhoRefused(const WCHAR* path) {
  HANDLE probe = CreateFileW(path, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(probe);
  return 0;
}

}  // namespace

int CreateTemporaryFile(TemporaryFile* file, const char* target) {
  *file = TemporaryFile{};
  file->descriptor = -1;
  WCHAR whole[MAX_PATH];
  if (DWORD error = FullWidePath(target, whole)) return ErrnoOf(error);
  // A temporary name, as every path, fits MAX_PATH with its terminator.
  file->nameLimit =
      std::min<long>(kMostNameBytes, MAX_PATH - 1 - static_cast<long>(DirectoryPartLength(whole, std::wcslen(whole))));
  char name[PATH_MAX];
  HANDLE handle = INVALID_HANDLE_VALUE;
  int error = PlaceUnderTemporaryName(target, file->nameLimit, name, [&](const char* candidate) {
    if (DWORD error = FullWidePath(candidate, whole)) return ErrnoOf(error);
    handle = CreateFileW(whole, GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
    if (RemoveOnClose(handle, true)) return 0;
    int error = ErrnoOf(GetLastError());
    CloseHandle(handle);
    DeleteFileW(whole);
    return error;
  });
  if (error != 0) return error;
  file->descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  std::memcpy(file->name, name, sizeof name);
  return 0;
}

int CreateScratchFile(TemporaryFile* file, const char*) {
  *file = TemporaryFile{};
  file->descriptor = -1;
  WCHAR directory[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, directory);
  if (length == 0 || length >= MAX_PATH) return ErrnoOf(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
  // Named as a folder is, without the separator that ends it.
  int folderLength = length > 1 ? static_cast<int>(length) - 1 : static_cast<int>(length);
  int converted =
      WideCharToMultiByte(CP_ACP, 0, directory, folderLength, file->folder, sizeof file->folder - 1, nullptr, nullptr);
  file->folder[converted] = '\0';
  for (int attempt = 0; attempt < kTemporaryNameAttempts; attempt++) {
    WCHAR name[MAX_PATH];
    int written =
        _snwprintf(name, MAX_PATH, L"%lsanaprep-%016llx.tmp", directory, static_cast<unsigned long long>(RandomBits()));
    if (written < 0 || written >= MAX_PATH) return ENAMETOOLONG;
    // The system removes the file as its handle closes, however the process
    // ends.
    HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (handle == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
    file->descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    return 0;
  }
  return EEXIST;
}

// Scratch files are made in the temporary folder alone.
int LinkScratchFile(TemporaryFile*, const char*) { return EXDEV; }

// The system removes the file as it closes.
int TakeNameAway(TemporaryFile*) { return 0; }

// The file has its name from the start.
int NameTemporaryFile(TemporaryFile*, const char*) { return 0; }

// The system would remove the file as it closes: it is closed after the
// rename.
int FinishWriting(TemporaryFile*) { return 0; }

int CloseTemporaryFile(TemporaryFile* file) {
  int descriptor = file->descriptor;
  file->descriptor = -1;
  return _close(descriptor) == 0 ? 0 : errno;
}

int RenameTemporaryFile(TemporaryFile* file, const char* target) {
  WCHAR whole[MAX_PATH];
  if (DWORD error = FullWidePath(target, whole)) return ErrnoOf(error);
  DWORD old = GetFileAttributesW(whole);
  DWORD kept = old == INVALID_FILE_ATTRIBUTES ? 0 : old & kKeptAttributes;
  HANDLE handle = HandleOf(file->descriptor);
  // A refusal that a hold may explain, or one that has just ended, is tried
  // again; the reason given in the end is the rename's own unless a hold was
  // seen.
  bool holdSeen = false;
  DWORD error = RetryWhileHeld([&] {
    DWORD refused = TryRename(handle, whole, kept);
    if (refused == ERROR_SHARING_VIOLATION) holdSeen = true;
    if (refused != ERROR_ACCESS_DENIED) return refused;
    DWORD who = WhoRefused(whole);
    if (who == ERROR_ACCESS_DENIED) return refused;
    holdSeen = holdSeen || who == ERROR_SHARING_VIOLATION;
    return static_cast<DWORD>(ERROR_SHARING_VIOLATION);
  });
  if (error == ERROR_SHARING_VIOLATION && !holdSeen) error = ERROR_ACCESS_DENIED;
  if (error != 0) return ErrnoOf(error);
  file->name[0] = '\0';
  return 0;
}

void DeleteTemporaryFile(TemporaryFile* file) {
  // The system removes the file as it closes.
  if (file->descriptor >= 0) _close(file->descriptor);
  file->descriptor = -1;
  file->name[0] = '\0';
}
