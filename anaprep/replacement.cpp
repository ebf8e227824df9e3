#include "anaprep/replacement.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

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
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::memcpy(folder, ".", 2);
    return;
  }
  std::size_t length = slash == path ? 1 : slash - path;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
}

// Writes `target`, a dot and six random letters or digits to `name`.
int MakeTemporaryName(const char* target, char* name) {
  static std::uint64_t state = 0;
  if (state == 0) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state = (static_cast<std::uint64_t>(now.tv_sec) << 30) ^ now.tv_nsec ^ getpid();
  }
  std::size_t length = std::strlen(target);
  if (length + 8 > PATH_MAX) return ENAMETOOLONG;
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::memcpy(name, target, length);
  name[length] = '.';
  for (int i = 1; i <= 6; i++) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    name[length + i] = kDigits[(state >> 33) % (sizeof kDigits - 1)];
  }
  name[length + 7] = '\0';
  return 0;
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

// Removes the temporary name on every signal that ends a process by default,
// except those that the caller set to be ignored: they stay ignored.
void AbandonOnSignals(Replacement* replacement) {
  named = replacement;
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF}) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction abandon = {};
    abandon.sa_handler = AbandonAndStop;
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
    if ((error = MakeTemporaryName(replacement->target, name)) != 0) break;
    sigset_t previous = HoldSignals();
    if ((error = place(name)) == 0) std::memcpy(replacement->temporary, name, sizeof name);
    ReleaseSignals(previous);
  }
  return error;
}

// Creates the new file: without a name where the filesystem allows it, else
// under a temporary one.
int CreateNewFile(Replacement* replacement) {
#ifdef ANAGRAM_HAVE_O_TMPFILE
  char folder[PATH_MAX];
  FolderOf(replacement->target, folder);
  replacement->descriptor = open(folder, O_TMPFILE | O_WRONLY, 0666);
  if (replacement->descriptor >= 0) return 0;
  // Only a filesystem or kernel without unnamed files falls back.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
  AbandonOnSignals(replacement);
  return NameNewFile(replacement, [replacement](const char* name) {
    replacement->descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    return replacement->descriptor >= 0 ? 0 : errno;
  });
}

#ifdef ANAGRAM_HAVE_O_TMPFILE
int LinkUnnamedFile(Replacement* replacement) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", replacement->descriptor);
  return NameNewFile(replacement, [&](const char* name) {
    if (linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    // Without /proc, privileged processes can still link the file itself.
    if (errno == ENOENT && linkat(replacement->descriptor, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    return errno;
  });
}
#endif

int RewriteInPlace(Replacement* replacement) {
  replacement->descriptor = open(replacement->target, O_WRONLY | O_TRUNC);
  if (replacement->descriptor < 0) return errno;
  replacement->inPlace = true;
  return 0;
}

// Makes a rename in the folder of `path` durable. Folders that cannot be
// opened or synced are left to their filesystem.
int SyncFolder(const char* path) {
  char folder[PATH_MAX];
  FolderOf(path, folder);
  int descriptor = open(folder, O_RDONLY);
  if (descriptor < 0) return 0;
  int error = fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
  close(descriptor);
  return error;
}

}  // namespace

int BeginReplacement(Replacement* replacement, const char* path) {
  replacement->descriptor = -1;
  replacement->inPlace = false;
  replacement->written = 0;
  replacement->temporary[0] = '\0';
  if (int error = FollowLinks(path, replacement->target)) return error;
  struct stat old;
  bool hasOld = stat(replacement->target, &old) == 0;
  if (hasOld && !S_ISREG(old.st_mode)) return RewriteInPlace(replacement);
  int error = CreateNewFile(replacement);
  if ((error == EACCES || error == EPERM) && hasOld && RewriteInPlace(replacement) == 0) return 0;
  if (error == 0 && hasOld && fchmod(replacement->descriptor, old.st_mode & 07777) != 0) {
    error = errno;
    AbandonReplacement(replacement);
    close(replacement->descriptor);
  }
  return error;
}

void StartWriteback(Replacement* replacement, std::size_t size) {
#ifdef ANAGRAM_HAVE_SYNC_FILE_RANGE
  sync_file_range(replacement->descriptor, replacement->written, size, SYNC_FILE_RANGE_WRITE);
#endif
  replacement->written += size;
}

int SyncReplacement(Replacement* replacement) {
  // Devices and pipes, written in place, have nothing to sync.
  return fsync(replacement->descriptor) == 0 || errno == EINVAL ? 0 : errno;
}

int InstallReplacement(Replacement* replacement) {
  if (replacement->inPlace) return close(replacement->descriptor) == 0 ? 0 : errno;
  sigset_t previous = HoldSignals();
  int error = 0;
#ifdef ANAGRAM_HAVE_O_TMPFILE
  if (replacement->temporary[0] == '\0') error = LinkUnnamedFile(replacement);
#endif
  if (close(replacement->descriptor) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(replacement->temporary, replacement->target) != 0) error = errno;
  if (error != 0) AbandonReplacement(replacement);
  replacement->temporary[0] = '\0';
  ReleaseSignals(previous);
  return error != 0 ? error : SyncFolder(replacement->target);
}

void AbandonReplacement(Replacement* replacement) {
  if (replacement->temporary[0] != '\0') unlink(replacement->temporary);
  replacement->temporary[0] = '\0';
}
