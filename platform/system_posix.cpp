/*
 * POSIX versions of the calls of system.h, each a thin wrapper over one system call that returns 0
 * or the errno it set, and goes on after EINTR where a signal can cut the call short. It also
 * gives the helpers for stat results and signal masks: HoldAllSignals returns the mask it
 * replaced, and that same set must be passed to ReleaseSignals to undo it.
 */
#include "platform/system_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/system.h"

const char kLineEnding[] = "\n";
const int kLineEndingLength = 1;
const char kDirectorySeparators[] = "/";

void PrepareStandardStreams() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; descriptor++) {
    // F_GETFD fails with EBADF only for a closed descriptor; any other outcome leaves the
    // descriptor as it is.
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one.
    if (open("/dev/null", O_RDONLY) != descriptor) std::_Exit(1);
  }
  // Ignored, a closed pipe or a file-size limit makes write() fail with EPIPE or EFBIG instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

int OpenToRead(const char* name, int* descriptor) {
  *descriptor = open(name, O_RDONLY);
  return *descriptor >= 0 ? 0 : errno;
}

int ReadSome(int descriptor, char* bytes, std::size_t size, std::size_t* got) {
  ssize_t read;
  do {
    read = ::read(descriptor, bytes, size);
  } while (read < 0 && errno == EINTR);
  *got = read < 0 ? 0 : static_cast<std::size_t>(read);
  return read < 0 ? errno : 0;
}

// lseek returns the new offset on success, so any other value, -1 among them, is its failure.
int Seek(int descriptor, std::int64_t offset) { return lseek(descriptor, offset, SEEK_SET) == offset ? 0 : errno; }

int WriteAll(int descriptor, const char* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    ssize_t written = write(descriptor, bytes + done, size - done);
    if (written < 0 && errno != EINTR) return errno;
    // A write that takes nothing and names no error would be tried for ever:
    // it counts as a full device, as coreutils count it.
    if (written == 0) return ENOSPC;
    if (written > 0) done += written;
  }
  return 0;
}

void CloseFile(int descriptor) { close(descriptor); }

int ReasonOfRuntimeFailure(int runtimeErrno) { return runtimeErrno; }

const char* ReasonText(int error) { return std::strerror(error); }

void TrimTypedLineEnding(char*) {}

std::uint64_t RandomBits() {
  std::uint64_t bits;
#ifdef ANAGRAM_HAVE_GETENTROPY
  if (getentropy(&bits, sizeof bits) == 0) return bits;
#endif
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Without getentropy: nanoseconds since the epoch, with the process number XORed into the upper
  // 32 bits (the shift binds before ^).
  bits = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  return bits ^ static_cast<std::uint64_t>(getpid()) << 32;
}

bool IsConsole(int descriptor) { return isatty(descriptor) == 1; }

// The same device and inode number mean the same file, whatever its names.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

namespace {

flock RangeOf(short type, std::int64_t start, std::int64_t length) {
  flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return range;
}

}  // namespace

int LockRange(int descriptor, bool alone, std::int64_t start, std::int64_t length, bool wait) {
  flock range = RangeOf(alone ? F_WRLCK : F_RDLCK, start, length);
  int locked;
  while ((locked = fcntl(descriptor, wait ? F_SETLKW : F_SETLK, &range)) != 0 && errno == EINTR) {
  }
  if (locked == 0) return 0;
  // A lock in the way can make F_SETLK fail with EACCES or with EAGAIN; both are reported as
  // EAGAIN.
  return errno == EACCES ? EAGAIN : errno;
}

void UnlockRange(int descriptor, std::int64_t start, std::int64_t length) {
  flock range = RangeOf(F_UNLCK, start, length);
  fcntl(descriptor, F_SETLK, &range);
}

long LockHolder(int descriptor, bool alone, std::int64_t start, std::int64_t length) {
  flock range = RangeOf(alone ? F_WRLCK : F_RDLCK, start, length);
  // Open file description locks have no process: -1.
  return fcntl(descriptor, F_GETLK, &range) == 0 && range.l_type != F_UNLCK && range.l_pid > 0 ? range.l_pid : 0;
}

void Pause(int milliseconds) {
  // For example, 1500 milliseconds gives 1 second and 500000000 nanoseconds.
  timespec pause = {milliseconds / 1000, milliseconds % 1000 * 1000000L};
  nanosleep(&pause, nullptr);
}

sigset_t HoldAllSignals() {
  sigset_t all, previous;
  // SIGKILL and SIGSTOP cannot be blocked; every other signal waits until the old mask returns.
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  return previous;
}

void ReleaseSignals(const sigset_t& previous) { sigprocmask(SIG_SETMASK, &previous, nullptr); }

bool SameRegularFile(int descriptor, int other) {
  struct stat a, b;
  return fstat(descriptor, &a) == 0 && fstat(other, &b) == 0 && S_ISREG(a.st_mode) && SameFile(a, b);
}

bool SameFileAsNamed(int descriptor, const char* name) {
  struct stat a, b;
  return fstat(descriptor, &a) == 0 && stat(name, &b) == 0 && !S_ISCHR(a.st_mode) && SameFile(a, b);
}
