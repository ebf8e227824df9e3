/*
 * Serves system.h on Windows through the C runtime's descriptors and the system handles beneath
 * them. Two open files are the same when GetFileInformationByHandle gives them the same volume
 * serial number and file index. Reads and writes go in pieces of at most INT_MAX bytes, since the
 * runtime counts them in an int. A closed standard stream gets the NUL device.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "anaprep/system.h"

const char kLineEnding[] = "\r\n";
const int kLineEndingLength = 2;

namespace {

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// The file's identity: its volume and its index there.
bool IdentityOf(HANDLE file, BY_HANDLE_FILE_INFORMATION* identity) {
  return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, identity) != 0;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

void PrepareStandardStreams() {
  for (int descriptor = 0; descriptor <= 2; descriptor++) {
    // A closed stream has no handle, or one that is no longer valid.
    HANDLE handle = HandleOf(descriptor);
    // GetFileType gives FILE_TYPE_UNKNOWN both for a handle of no known type and for a failure;
    // only a last error other than NO_ERROR marks the stream as closed.
    if (handle != INVALID_HANDLE_VALUE && reinterpret_cast<intptr_t>(handle) != -2 &&
        (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR)) {
      continue;
    }
    int nul = _open("NUL", _O_RDONLY | _O_BINARY);
    // _dup2 puts NUL on the closed descriptor itself, so that later opens land above 2.
    if (nul < 0 || _dup2(nul, descriptor) != 0) std::_Exit(1);
    _close(nul);
  }
}

int OpenToRead(const char* name) { return _open(name, _O_RDONLY | _O_BINARY); }

long ReadSome(int descriptor, char* bytes, std::size_t size) {
  // A larger request is cut to INT_MAX bytes and comes back as a short read, which callers already
  // take.
  return _read(descriptor, bytes, size > INT_MAX ? INT_MAX : static_cast<unsigned>(size));
}

int WriteAll(int descriptor, const char* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    // A write of 3 GiB, say, goes as one piece of INT_MAX bytes and then the rest.
    std::size_t part = size - done > INT_MAX ? INT_MAX : size - done;
    int written = _write(descriptor, bytes + done, static_cast<unsigned>(part));
    if (written < 0) return errno;
    // A write that takes nothing and names no error would be tried for ever.
    if (written == 0) return ENOSPC;
    done += written;
  }
  return 0;
}

void CloseFile(int descriptor) { _close(descriptor); }

bool IsConsole(int descriptor) {
  // _isatty is true for NUL too; only a console has a console mode.
  DWORD mode;
  // GetConsoleMode fails for files, pipes and NUL, so it is false for them.
  return GetConsoleMode(HandleOf(descriptor), &mode) != 0;
}

bool SameRegularFile(int descriptor, int other) {
  BY_HANDLE_FILE_INFORMATION a, b;
  // Only files on disk count; two handles to the same pipe give false.
  return GetFileType(HandleOf(descriptor)) == FILE_TYPE_DISK && IdentityOf(HandleOf(descriptor), &a) &&
         IdentityOf(HandleOf(other), &b) && SameIdentity(a, b);
}

bool SameFileAsNamed(int descriptor, const char* name) {
  // Access 0 only queries the file. FILE_FLAG_BACKUP_SEMANTICS lets a directory open too, and full
  // sharing keeps the open from conflicting with others. A name that cannot be opened leaves
  // INVALID_HANDLE_VALUE, which IdentityOf turns into false.
  HANDLE named = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION a, b;
  bool same = IdentityOf(HandleOf(descriptor), &a) && IdentityOf(named, &b) && SameIdentity(a, b);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return same;
}
