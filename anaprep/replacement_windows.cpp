// On Windows links are not followed. The old file is rewritten in place where
// the directory takes no new file. A file that another program holds against
// sharing is waited for, as every open and rename here waits (RetryWhileHeld).
// The new file stays open from its rename until it has been flushed once more,
// which puts the rename on the disk: while it is open, no other build can
// rename over it.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "anaprep/file_identity.h"
#include "anaprep/replacement.h"
#include "anaprep/system_windows.h"

namespace {

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// A byte far past any dictionary's data, locked by a build that rewrites the
// file in place: a second such build waits for it, while readers, which
// never read there, read on.
constexpr DWORD kLockOffsetHigh = 0x40000000;

ReplacementError RewriteInPlace(Replacement* replacement) {
  replacement->inPlace = true;
  WCHAR whole[MAX_PATH];
  if (DWORD error = FullWidePath(replacement->target, whole)) return {ReplacementStep::kRewrite, ErrnoOf(error)};
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = RetryWhileHeld([&] {
    file = CreateFileW(whole, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  });
  if (error != 0) return {ReplacementStep::kRewrite, ErrnoOf(error)};
  if (GetFileType(file) == FILE_TYPE_DISK) {
    OVERLAPPED beyondTheData = {};
    beyondTheData.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &beyondTheData) || !SetEndOfFile(file)) {
      error = GetLastError();
      CloseHandle(file);
      return {ReplacementStep::kRewrite, ErrnoOf(error)};
    }
  }
  replacement->descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  return {};
}

int Flush(int descriptor) {
  HANDLE file = HandleOf(descriptor);
  // Devices written in place have nothing to flush.
  if (GetFileType(file) != FILE_TYPE_DISK) return 0;
  return FlushFileBuffers(file) ? 0 : ErrnoOf(GetLastError());
}

}  // namespace

ReplacementError BeginReplacement(Replacement* replacement, const char* path) {
  *replacement = Replacement{};
  replacement->descriptor = -1;
  replacement->newFile.descriptor = -1;
  std::size_t length = std::strlen(path);
  if (length >= sizeof replacement->target) return {ReplacementStep::kCreate, ENAMETOOLONG};
  std::memcpy(replacement->target, path, length + 1);
  WCHAR whole[MAX_PATH];
  if (DWORD error = FullWidePath(path, whole)) return {ReplacementStep::kCreate, ErrnoOf(error)};
  DWORD attributes = GetFileAttributesW(whole);
  bool hasOld = attributes != INVALID_FILE_ATTRIBUTES;
  if (hasOld && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {ReplacementStep::kCreate, EISDIR};
  int error = CreateTemporaryFile(&replacement->newFile, path);
  if (error == EACCES && hasOld) return RewriteInPlace(replacement);
  if (error == 0 && hasOld && (error = TakeOverIdentity(replacement->newFile.descriptor, path)) != 0) {
    DeleteTemporaryFile(&replacement->newFile);
  }
  replacement->descriptor = replacement->newFile.descriptor;
  return {ReplacementStep::kCreate, error};
}

void StartWriteback(Replacement* replacement, std::size_t size) { replacement->written += size; }

ReplacementError FinishReplacement(Replacement* replacement) {
  if (replacement->inPlace) {
    int error = Flush(replacement->descriptor);
    if (_close(replacement->descriptor) != 0 && error == 0) return {ReplacementStep::kClose, errno};
    return {ReplacementStep::kWrite, error};
  }
  TemporaryFile* newFile = &replacement->newFile;
  if (int error = Flush(newFile->descriptor)) {
    DeleteTemporaryFile(newFile);
    return {ReplacementStep::kWrite, error};
  }
  if (int error = RenameTemporaryFile(newFile, replacement->target)) {
    DeleteTemporaryFile(newFile);
    return {ReplacementStep::kRename, error};
  }
  // Flushing the file puts the filesystem's record of the rename on the disk
  // too.
  int error = Flush(newFile->descriptor);
  CloseTemporaryFile(newFile);
  return {ReplacementStep::kDirectorySync, error};
}

void AbandonReplacement(Replacement* replacement) { DeleteTemporaryFile(&replacement->newFile); }
