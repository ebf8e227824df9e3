#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef ANAGRAM_HAVE_XATTR
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "anaprep/replacement.h"
#include "anaprep/temporary_name.h"

namespace {

constexpr int kMostLinksFollowed = 40;  // as many as the kernel follows
constexpr int kNameAttempts = 100;

// Follows the symbolic links from `path` to the file they lead to, which need
// not exist, and writes its path to `target` (PATH_MAX bytes).
int FollowLinks(const char* path, char* target) {
  std::size_t pathLength = std::strlen(path);
  if (pathLength >= PATH_MAX) return ENAMETOOLONG;
  std::memcpy(target, path, pathLength + 1);
  for (int followed = 0;; followed++) {
    char link[PATH_MAX];
    ssize_t length = readlink(target, link, sizeof link);
    if (length < 0) return errno == EINVAL || errno == ENOENT ? 0 : errno;
    if (followed == kMostLinksFollowed) return ELOOP;
    // A relative link starts from the folder that holds it.
    const char* slash = link[0] == '/' ? nullptr : std::strrchr(target, '/');
    std::size_t folderLength = slash == nullptr ? 0 : slash + 1 - target;
    if (folderLength + length >= PATH_MAX) return ENAMETOOLONG;
    std::memcpy(target + folderLength, link, length);
    target[folderLength + length] = '\0';
  }
}

// Writes the folder that holds `path` to `folder` (PATH_MAX bytes).
void FolderOf(const char* path, char* folder) {
  std::size_t withSeparator = FolderPartLength(path);
  if (withSeparator == 0) {
    std::memcpy(folder, ".", 2);
    return;
  }
  // The root keeps its separator; other folders end before theirs.
  std::size_t length = withSeparator == 1 ? 1 : withSeparator - 1;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
}

// While a temporary name is being made or changed, no signal may end the
// process in between; the moment is short.
sigset_t HoldSignals() {
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  return previous;
}

void ReleaseSignals(const sigset_t& previous) { sigprocmask(SIG_SETMASK, &previous, nullptr); }

Replacement* named = nullptr;  // the replacement whose signals are caught

void AbandonAndStop(int signal) {
  AbandonReplacement(named);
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

// Removes the temporary name on every signal that ends a process by default,
// the real-time ones and those of faults included, except those that the
// caller set to be ignored: they stay ignored.
void AbandonOnSignals(Replacement* replacement) {
  named = replacement;
  struct sigaction abandon = {};
  abandon.sa_handler = AbandonAndStop;
  sigfillset(&abandon.sa_mask);
  for (int signal = 1; signal < NSIG; signal++) {
    struct sigaction current;
    // Numbers that the system keeps for itself fail here and are left alone.
    if (LeavesTheProcessRunning(signal) || sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal, &abandon, nullptr);
  }
}

// Gives the new file a name beside the target; `place` creates or links the
// file under the name it is given and returns 0 or an errno.
template <typename Place>
int NameNewFile(Replacement* replacement, Place place) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; attempt++) {
    char name[PATH_MAX];
    if ((error = MakeTemporaryName(replacement->target, replacement->nameLimit, name)) != 0) break;
    sigset_t previous = HoldSignals();
    if ((error = place(name)) == 0) std::memcpy(replacement->temporary, name, sizeof name);
    ReleaseSignals(previous);
  }
  return error;
}

#ifdef ANAGRAM_HAVE_O_TMPFILE
// The name of the file open at `descriptor` in /proc, through which an
// unnamed file is given a name.
void NameInProc(int descriptor, char (&name)[32]) { std::snprintf(name, sizeof name, "/proc/self/fd/%d", descriptor); }

// True where /proc is mounted, as the unnamed file needs to be named; where
// it is not (chroots, small containers), the new file starts with a name.
bool CanNameUnnamedFile(int descriptor) {
  char self[32];
  NameInProc(descriptor, self);
  return access(self, F_OK) == 0;
}

int LinkUnnamedFile(Replacement* replacement) {
  char self[32];
  NameInProc(replacement->descriptor, self);
  return NameNewFile(replacement, [&](const char* name) {
    return linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  });
}
#endif

// Creates the new file in `folder`, the target's: without a name where the
// filesystem allows it, else under a temporary one.
int CreateNewFile(Replacement* replacement, [[maybe_unused]] const char* folder) {
#ifdef ANAGRAM_HAVE_O_TMPFILE
  replacement->descriptor = open(folder, O_TMPFILE | O_WRONLY, 0666);
  if (replacement->descriptor >= 0 && CanNameUnnamedFile(replacement->descriptor)) return 0;
  if (replacement->descriptor >= 0) {
    close(replacement->descriptor);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    // Only a filesystem or kernel without unnamed files falls back.
    return errno;
  }
#endif
  AbandonOnSignals(replacement);
  return NameNewFile(replacement, [replacement](const char* name) {
    replacement->descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    return replacement->descriptor >= 0 ? 0 : errno;
  });
}

int RewriteInPlace(Replacement* replacement) {
  replacement->inPlace = true;
  int descriptor = open(replacement->target, O_WRONLY);
  if (descriptor < 0) return errno;
  struct stat info;
  if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
    // A second run waits here until the first has written the whole file, so
    // that their records never mix.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int locked;
    while ((locked = fcntl(descriptor, F_SETLKW, &lock)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || ftruncate(descriptor, 0) != 0) {
      int error = errno;
      close(descriptor);
      return error;
    }
  }
  replacement->descriptor = descriptor;
  return 0;
}

// True when the file at `path`, on the device `device`, is mounted over its
// name (a bind mount of one file, as containers give them): it lives on
// another filesystem than `folder`, or is the root of a mount of its own.
bool MountedOverItsName([[maybe_unused]] const char* path, dev_t device, const struct stat& folder) {
  if (device != folder.st_dev) return true;
#ifdef ANAGRAM_HAVE_STATX_MOUNT_ROOT
  struct statx info;
  return statx(AT_FDCWD, path, 0, 0, &info) == 0 && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
  return false;
#endif
}

// True when the old file at `target` cannot be replaced by a rename but may be
// written: it is no regular file (a device, a pipe); it is mounted over its
// name; or it belongs to another user and the folder's sticky bit lets only
// the owners of the file or the folder, and root, rename over it.
bool MustRewriteInPlace(const char* target, const char* folder, const struct stat& old) {
  if (!S_ISREG(old.st_mode)) return true;
  struct stat info;
  if (stat(folder, &info) != 0) return false;
  uid_t self = geteuid();
  return MountedOverItsName(target, old.st_dev, info) ||
         ((info.st_mode & S_ISVTX) != 0 && self != 0 && old.st_uid != self && info.st_uid != self);
}

// Gives the new file the old access control list's entries beyond the mode,
// as `cp -p` keeps them, where the filesystems have them and we may.
int TakeOverAccessControl([[maybe_unused]] int descriptor, [[maybe_unused]] const char* old) {
#ifdef ANAGRAM_HAVE_XATTR
  constexpr char kAccessList[] = "system.posix_acl_access";
  // As large as an extended attribute may be (XATTR_SIZE_MAX), so that no
  // list is too long to copy.
  char list[1 << 16];
  ssize_t size = getxattr(old, kAccessList, list, sizeof list);
  if (size > 0 && fsetxattr(descriptor, kAccessList, list, size, 0) != 0 && errno != ENOTSUP && errno != EPERM) {
    return errno;
  }
#endif
  return 0;
}

// Gives the new file the old one's owner and group where we may, then its
// whole mode, then its access control list; in this order, since a change of
// owner clears the set-ID bits and a change of mode the list's mask.
int TakeOverOwnerAndMode(int descriptor, const char* path, const struct stat& old) {
  if (fchown(descriptor, old.st_uid, old.st_gid) != 0 && errno != EPERM && errno != EINVAL) return errno;
  if (fchmod(descriptor, old.st_mode & 07777) != 0) return errno;
  return TakeOverAccessControl(descriptor, path);
}

// Makes a rename in the folder of `target` durable: the folder is synced, or,
// where it may not be read (write and search rights alone), the whole
// filesystem that holds the renamed file. Filesystems that cannot sync
// folders are left to themselves.
int SyncFolder(const char* target) {
  char folder[PATH_MAX];
  FolderOf(target, folder);
  int descriptor = open(folder, O_RDONLY);
  if (descriptor >= 0) {
    int error = fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
    close(descriptor);
    return error;
  }
  int folderError = errno;
  int file = open(target, O_RDONLY | O_NONBLOCK);
  if (file < 0) return folderError;
#ifdef ANAGRAM_HAVE_SYNCFS
  int error = syncfs(file) == 0 ? 0 : errno;
#else
  sync();
  int error = 0;
#endif
  close(file);
  return error;
}

}  // namespace

int BeginReplacement(Replacement* replacement, const char* path) {
  *replacement = Replacement{};
  replacement->descriptor = -1;
  if (int error = FollowLinks(path, replacement->target)) return error;
  char folder[PATH_MAX];
  FolderOf(replacement->target, folder);
  replacement->nameLimit = pathconf(folder, _PC_NAME_MAX);
  struct stat old;
  bool hasOld = stat(replacement->target, &old) == 0;
  if (hasOld && S_ISDIR(old.st_mode)) return EISDIR;
  if (hasOld && MustRewriteInPlace(replacement->target, folder, old)) return RewriteInPlace(replacement);
  int error = CreateNewFile(replacement, folder);
  if ((error == EACCES || error == EPERM) && hasOld) return RewriteInPlace(replacement);
  if (error == 0 && hasOld && (error = TakeOverOwnerAndMode(replacement->descriptor, replacement->target, old)) != 0) {
    AbandonReplacement(replacement);
    close(replacement->descriptor);
  }
  return error;
}

// Each call costs as much as writing a buffer, so writebacks are started a
// mebibyte at a time rather than for every buffer (bench/run).
constexpr off_t kWritebackStepBytes = 1 << 20;

void StartWriteback(Replacement* replacement, std::size_t size) {
  replacement->written += size;
  off_t pending = replacement->written - replacement->writebackStart;
  if (pending < kWritebackStepBytes) return;
#ifdef ANAGRAM_HAVE_SYNC_FILE_RANGE
  sync_file_range(replacement->descriptor, replacement->writebackStart, pending, SYNC_FILE_RANGE_WRITE);
#endif
  replacement->writebackStart = replacement->written;
}

int SyncReplacement(Replacement* replacement) {
  // Devices and pipes, written in place, have nothing to sync.
  return fsync(replacement->descriptor) == 0 || errno == EINVAL ? 0 : errno;
}

int InstallReplacement(Replacement* replacement) {
  if (replacement->inPlace) {
    replacement->closeFailed = close(replacement->descriptor) != 0;
    return replacement->closeFailed ? errno : 0;
  }
  sigset_t previous = HoldSignals();
  int error = 0;
#ifdef ANAGRAM_HAVE_O_TMPFILE
  if (replacement->temporary[0] == '\0') error = LinkUnnamedFile(replacement);
#endif
  if (close(replacement->descriptor) != 0 && error == 0) {
    error = errno;
    replacement->closeFailed = true;
  }
  if (error == 0 && std::rename(replacement->temporary, replacement->target) != 0) error = errno;
  if (error != 0) AbandonReplacement(replacement);
  replacement->temporary[0] = '\0';
  ReleaseSignals(previous);
  return error;
}

int SyncInstalledReplacement(Replacement* replacement) {
  // A file rewritten in place kept its name: its folder has not changed.
  return replacement->inPlace ? 0 : SyncFolder(replacement->target);
}

void AbandonReplacement(Replacement* replacement) {
  if (replacement->temporary[0] != '\0') unlink(replacement->temporary);
  replacement->temporary[0] = '\0';
}
