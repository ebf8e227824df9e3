// On POSIX systems the new file is opened without a name (O_TMPFILE) where
// the filesystem and the kernel allow it and /proc is mounted, so that even
// SIGKILL or a power cut leaves nothing of it; it is named (linkat through
// /proc) only in the instant before the rename. Elsewhere it starts under a
// temporary name, which every catchable signal that ends the process removes.
// Either way it is created with rights for its owner alone, as another user
// who opened it before it has its rights would keep reading it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/paths.h"
#include "platform/system_posix.h"
#include "platform/temporary_file.h"
#include "platform/temporary_name.h"

namespace {

constexpr mode_t kOwnerOnly = 0600;

TemporaryFile* named = nullptr;  // the file whose name the signals remove

void RemoveAndStop(int signal) {
  if (named != nullptr && named->name[0] != '\0') unlink(named->name);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// True for the signals whose default action does not end the process, and
// for SIGKILL, which cannot be caught.
bool LeavesTheProcessRunning(int signal) {
  for (int other : {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGCHLD, SIGURG, SIGWINCH}) {
    if (signal == other) return true;
  }
  return false;
}

// Removes the file's name on every signal that ends a process by default,
// the real-time ones and those of faults included, except those that the
// caller set to be ignored: they stay ignored.
void RemoveOnSignals(TemporaryFile* file) {
  named = file;
  struct sigaction remove = {};
  remove.sa_handler = RemoveAndStop;
  sigfillset(&remove.sa_mask);
  for (int signal = 1; signal < NSIG; signal++) {
    struct sigaction current;
    // Numbers that the system keeps for itself fail here and are left alone.
    if (LeavesTheProcessRunning(signal) || sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal, &remove, nullptr);
  }
}

// Gives the file a temporary name beside `target`; `place` creates or links
// the file under the name it is given and returns 0 or an errno.
template <typename Place>
int GiveName(TemporaryFile* file, const char* target, Place place) {
  RemoveOnSignals(file);
  char name[PATH_MAX];
  return PlaceUnderTemporaryName(target, file->nameLimit, name, [&](const char* candidate) {
    // No signal may end the process between placing the file and noting the
    // name that the signals remove.
    sigset_t previous = HoldAllSignals();
    int error = place(candidate);
    if (error == 0) std::memcpy(file->name, candidate, sizeof file->name);
    ReleaseSignals(previous);
    return error;
  });
}

// Creates the file under `name`, which must be new. Returns 0 or an errno.
int CreateNamed(TemporaryFile* file, const char* name) {
  file->descriptor = open(name, O_RDWR | O_CREAT | O_EXCL, kOwnerOnly);
  return file->descriptor >= 0 ? 0 : errno;
}

#ifdef ANAGRAM_HAVE_O_TMPFILE
// The name of the file open at `descriptor` in /proc, through which an
// unnamed file is given a name.
void NameInProc(int descriptor, char (&name)[32]) { std::snprintf(name, sizeof name, "/proc/self/fd/%d", descriptor); }

// Opens an unnamed file in `directory` where the system has them and it can
// later be named, which `made` then says. Returns 0, or the errno of the
// failure.
int CreateUnnamed(TemporaryFile* file, const char* directory, bool* made) {
  *made = false;
  file->descriptor = open(directory, O_TMPFILE | O_RDWR, kOwnerOnly);
  if (file->descriptor < 0) {
    // A filesystem or kernel without unnamed files: the file starts with a
    // name.
    return errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP ? 0 : errno;
  }
  // Without /proc (chroots, small containers) it could never be named.
  char self[32];
  NameInProc(file->descriptor, self);
  *made = access(self, F_OK) == 0;
  if (!*made) {
    close(file->descriptor);
    file->descriptor = -1;
  }
  return 0;
}
#else
int CreateUnnamed(TemporaryFile*, const char*, bool* made) {
  *made = false;
  return 0;
}
#endif

}  // namespace

int CreateTemporaryFile(TemporaryFile* file, const char* target) {
  *file = TemporaryFile{};
  file->descriptor = -1;
  char directory[PATH_MAX];
  DirectoryOf(target, directory);
  file->nameLimit = pathconf(directory, _PC_NAME_MAX);
  bool unnamed;
  if (int error = CreateUnnamed(file, directory, &unnamed)) return error;
  if (unnamed) return 0;
  return GiveName(file, target, [file](const char* name) { return CreateNamed(file, name); });
}

int CreateScratchFile(TemporaryFile* file, const char* target) {
  *file = TemporaryFile{};
  file->descriptor = -1;
#ifdef ANAGRAM_HAVE_O_TMPFILE
  char directory[PATH_MAX];
  DirectoryOf(target, directory);
  for (const char* place : {static_cast<const char*>(directory), P_tmpdir}) {
    if (place != directory) std::snprintf(file->folder, sizeof file->folder, "%s", P_tmpdir);
    file->descriptor = open(place, O_TMPFILE | O_RDWR, kOwnerOnly);
    if (file->descriptor >= 0) return 0;
  }
#endif
  // Without unnamed files: a file in the system's temporary directory whose
  // name goes as soon as it is made.
  std::snprintf(file->folder, sizeof file->folder, "%s", P_tmpdir);
  char inTemporaryDirectory[PATH_MAX];
  const char* ownName = target + DirectoryPartLength(target);
  if (std::snprintf(inTemporaryDirectory, sizeof inTemporaryDirectory, "%s/%s", P_tmpdir, ownName) >= PATH_MAX) {
    return ENAMETOOLONG;
  }
  file->nameLimit = pathconf(P_tmpdir, _PC_NAME_MAX);
  int error = GiveName(file, inTemporaryDirectory, [file](const char* name) { return CreateNamed(file, name); });
  if (error == 0) error = TakeNameAway(file);
  if (error != 0) DeleteTemporaryFile(file);
  return error;
}

int LinkScratchFile([[maybe_unused]] TemporaryFile* file, [[maybe_unused]] const char* target) {
#ifdef ANAGRAM_HAVE_O_TMPFILE
  char self[32];
  NameInProc(file->descriptor, self);
  return linkat(AT_FDCWD, self, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
#else
  return EOPNOTSUPP;
#endif
}

int TakeNameAway(TemporaryFile* file) {
  sigset_t previous = HoldAllSignals();
  int error = unlink(file->name) == 0 ? 0 : errno;
  if (error == 0) file->name[0] = '\0';
  ReleaseSignals(previous);
  return error;
}

int NameTemporaryFile([[maybe_unused]] TemporaryFile* file, [[maybe_unused]] const char* target) {
#ifdef ANAGRAM_HAVE_O_TMPFILE
  if (file->name[0] != '\0') return 0;
  char self[32];
  NameInProc(file->descriptor, self);
  return GiveName(file, target, [&](const char* name) {
    return linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  });
#else
  return 0;
#endif
}

int FinishWriting(TemporaryFile* file) {
  // A close reports what the filesystem failed to write, though another
  // descriptor stays open to read the file.
  int reader = dup(file->descriptor);
  if (reader < 0) return errno;
  int error = close(file->descriptor) == 0 ? 0 : errno;
  file->descriptor = reader;
  return error;
}

int CloseTemporaryFile(TemporaryFile* file) {
  int descriptor = file->descriptor;
  file->descriptor = -1;
  return close(descriptor) == 0 ? 0 : errno;
}

int RenameTemporaryFile(TemporaryFile* file, const char* target) {
  sigset_t previous = HoldAllSignals();
  int error = std::rename(file->name, target) == 0 ? 0 : errno;
  if (error == 0) file->name[0] = '\0';
  ReleaseSignals(previous);
  return error;
}

void DeleteTemporaryFile(TemporaryFile* file) {
  if (file->descriptor >= 0) close(file->descriptor);
  file->descriptor = -1;
  if (file->name[0] != '\0') unlink(file->name);
  file->name[0] = '\0';
}
