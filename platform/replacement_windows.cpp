// On Windows links are not followed. The old file is rewritten in place where
// the directory takes no new file, from a complete new file in the system's
// temporary directory. A file that another program holds against sharing is
// waited for, as every open and rename here waits (RetryWhileHeld). The new
// file stays open from its rename until it has been flushed once more, which
// puts the rename on the disk: while it is open, no other build can rename
// over it.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/replacement_system.h"
#include "platform/system.h"
#include "platform/system_windows.h"

namespace {

volatile LONG endAsked = 0;  // Ctrl-C or another console event came during the copy

BOOL WINAPI PutOffTheEnd(DWORD) {
  InterlockedExchange(&endAsked, 1);
  return TRUE;
}

}  // namespace

int LookAtOldFile(const char* path, char (&target)[PATH_MAX], OldFile* old) {
  *old = OldFile{};
  std::size_t length = std::strlen(path);
  if (length >= sizeof target) return ENAMETOOLONG;
  std::memcpy(target, path, length + 1);
  WCHAR whole[MAX_PATH];
  if (DWORD error = FullWidePath(path, whole)) return ErrnoOf(error);
  DWORD attributes = GetFileAttributesW(whole);
  old->exists = attributes != INVALID_FILE_ATTRIBUTES;
  old->directory = old->exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  old->regular = old->exists && !old->directory;
  return 0;
}

// Windows keeps no such flags.
bool BecameUnreplaceable(int) { return false; }

// Only the folder's rights refuse a new file there.
bool FolderRefusedNewFile(int reason) { return reason == EACCES; }

int OpenToRewrite(const char* target, bool create, int* descriptor) {
  *descriptor = -1;
  WCHAR whole[MAX_PATH];
  if (DWORD error = FullWidePath(target, whole)) return ErrnoOf(error);
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = RetryWhileHeld([&] {
    file = CreateFileW(whole, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  });
  if (error != 0) return ErrnoOf(error);
  *descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  return 0;
}

int OpenStream(const char* path, int* descriptor) { return OpenToRewrite(path, false, descriptor); }

// Windows reserves no room without also changing what a reader may see.
int ReserveRoom(int, off_t) { return 0; }

int SizeOf(int descriptor, off_t* size) {
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(HandleOf(descriptor), &bytes)) return ErrnoOf(GetLastError());
  *size = bytes.QuadPart;
  return 0;
}

int ResizeFile(int descriptor, off_t size) { return _chsize_s(descriptor, size); }

void StartWritingBack(int, off_t, off_t) {}

int SyncFile(int descriptor) {
  HANDLE file = HandleOf(descriptor);
  // Devices have nothing to flush.
  if (GetFileType(file) != FILE_TYPE_DISK) return 0;
  return FlushFileBuffers(file) ? 0 : ErrnoOf(GetLastError());
}

int CloseWritten(int descriptor) { return _close(descriptor) == 0 ? 0 : errno; }

int RestoreMode(int, unsigned) { return 0; }

bool RefusedByMount(int) { return false; }

// Flushing the file puts the filesystem's record of the rename on the disk
// too.
int MakeRenameDurable(TemporaryFile* file, const char*) {
  int error = SyncFile(file->descriptor);
  CloseTemporaryFile(file);
  return error;
}

// A console's Ctrl-C, Ctrl-Break or closing during the copy ends the process
// as soon as the copy is whole and flushed.
void HoldEndingSignals() { SetConsoleCtrlHandler(PutOffTheEnd, TRUE); }

void ReleaseEndingSignals() {
  SetConsoleCtrlHandler(PutOffTheEnd, FALSE);
  if (endAsked != 0) ExitProcess(STATUS_CONTROL_C_EXIT);
}
