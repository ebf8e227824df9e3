// On POSIX systems symbolic links are followed: the file they lead to is
// replaced, and the links stay. The old file is rewritten in place when it is
// no regular file (a device, a pipe); when the directory takes no new file, or
// takes new names but gives none up (append-only); when the directory's sticky
// bit keeps us from renaming over another user's file; and when the rename is
// refused because the old file is mounted over its name (a bind mount of one
// file, as containers give them). In that last case the new file is complete
// by then: the old one is rewritten from it, and it goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "anaprep/file_identity.h"
#include "anaprep/replacement.h"
#include "anaprep/system.h"
#include "anaprep/temporary_name.h"

namespace {

constexpr int kMostLinksFollowed = 40;  // as many as the kernel follows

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
    // A relative link starts from the directory that holds it.
    const char* slash = link[0] == '/' ? nullptr : std::strrchr(target, '/');
    std::size_t directoryLength = slash == nullptr ? 0 : slash + 1 - target;
    if (directoryLength + length >= PATH_MAX) return ENAMETOOLONG;
    std::memcpy(target + directoryLength, link, length);
    target[directoryLength + length] = '\0';
  }
}

// True when `directory` takes new names but never gives one up, so that neither
// a rename over the old file nor the removal of a temporary name would work.
bool AppendOnly([[maybe_unused]] const char* directory) {
#ifdef ANAGRAM_HAVE_STATX
  struct statx info;
  return statx(AT_FDCWD, directory, 0, 0, &info) == 0 && (info.stx_attributes & STATX_ATTR_APPEND) != 0;
#else
  return false;
#endif
}

// True when the old regular file at `target` cannot be replaced by a rename
// that we may foresee: its directory is append-only, or the directory's sticky
// bit lets only the owners of the file or the directory, and root, rename over
// it.
bool MustRewriteInPlace(const char* directory, const struct stat& old) {
  struct stat info;
  if (stat(directory, &info) != 0) return false;
  uid_t self = geteuid();
  return AppendOnly(directory) ||
         ((info.st_mode & S_ISVTX) != 0 && self != 0 && old.st_uid != self && info.st_uid != self);
}

// Opens the old file to rewrite it, or creates it where `create` says there
// is none: a run that another has just beaten to it opens what that run
// created, but never a link put there meanwhile. A regular file is locked and
// then emptied: a second run waits until the first has written the whole
// file, so that their records never mix.
ReplacementError RewriteInPlace(Replacement* replacement, bool create) {
  replacement->inPlace = true;
  int descriptor = open(replacement->target, create ? O_WRONLY | O_CREAT | O_NOFOLLOW : O_WRONLY, 0666);
  if (descriptor < 0) return {create ? ReplacementStep::kCreate : ReplacementStep::kRewrite, errno};
  struct stat info;
  if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int locked;
    while ((locked = fcntl(descriptor, F_SETLKW, &lock)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || ftruncate(descriptor, 0) != 0) {
      int error = errno;
      close(descriptor);
      return {ReplacementStep::kRewrite, error};
    }
  }
  replacement->descriptor = descriptor;
  return {};
}

// Syncs and closes the file written at the replacement's descriptor.
ReplacementError Complete(Replacement* replacement) {
  int descriptor = replacement->descriptor;
  replacement->descriptor = -1;
  // Devices and pipes, written in place, have nothing to sync.
  if (fsync(descriptor) != 0 && errno != EINVAL) {
    int error = errno;
    close(descriptor);
    return {ReplacementStep::kWrite, error};
  }
  if (close(descriptor) != 0) return {ReplacementStep::kClose, errno};
  return {};
}

// Copies what is left to read at `from` to `to`. Returns 0 or an errno.
int CopyRest(int from, int to) {
  static char bytes[1 << 17];
  for (long got; (got = ReadSome(from, bytes, sizeof bytes)) != 0;) {
    if (got < 0) return errno;
    if (int error = WriteAll(to, bytes, got)) return error;
  }
  return 0;
}

// Rewrites the old file in place from the complete new file, which then goes.
ReplacementError RewriteFromNewFile(Replacement* replacement) {
  int from = open(replacement->newFile.name, O_RDONLY);
  ReplacementError error = {ReplacementStep::kRename, from < 0 ? errno : 0};
  if (error.reason == 0) error = RewriteInPlace(replacement, false);
  if (error.reason == 0 && (error.reason = CopyRest(from, replacement->descriptor)) != 0) {
    error.step = ReplacementStep::kWrite;
    close(replacement->descriptor);
    replacement->descriptor = -1;
  } else if (error.reason == 0) {
    error = Complete(replacement);
  }
  if (from >= 0) close(from);
  DeleteTemporaryFile(&replacement->newFile);
  return error;
}

// Makes a rename in the directory of `target` durable: the directory is synced,
// or, where it may not be read (write and search rights alone), the whole
// filesystem that holds the renamed file. Filesystems that cannot sync
// directories are left to themselves.
int SyncDirectory(const char* target) {
  char directory[PATH_MAX];
  DirectoryOf(target, directory);
  int descriptor = open(directory, O_RDONLY);
  if (descriptor >= 0) {
    int error = fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
    close(descriptor);
    return error;
  }
  int directoryError = errno;
  int file = open(target, O_RDONLY | O_NONBLOCK);
  if (file < 0) return directoryError;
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

ReplacementError BeginReplacement(Replacement* replacement, const char* path) {
  *replacement = Replacement{};
  replacement->descriptor = -1;
  replacement->newFile.descriptor = -1;
  // A name that leads to no regular file is written where the system's own
  // following of its links leads, which also knows the links of /proc
  // (/dev/stdout) that lead to no path.
  struct stat old;
  bool hasOld = stat(path, &old) == 0;
  if (hasOld && S_ISDIR(old.st_mode)) return {ReplacementStep::kCreate, EISDIR};
  if (hasOld && !S_ISREG(old.st_mode)) {
    std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) return {ReplacementStep::kRewrite, ENAMETOOLONG};
    std::memcpy(replacement->target, path, length + 1);
    return RewriteInPlace(replacement, false);
  }
  if (int error = FollowLinks(path, replacement->target)) return {ReplacementStep::kCreate, error};
  char directory[PATH_MAX];
  DirectoryOf(replacement->target, directory);
  if (hasOld ? MustRewriteInPlace(directory, old) : AppendOnly(directory)) return RewriteInPlace(replacement, !hasOld);
  int error = CreateTemporaryFile(&replacement->newFile, replacement->target);
  if ((error == EACCES || error == EPERM) && hasOld) return RewriteInPlace(replacement, false);
  if (error == 0 && hasOld && (error = TakeOverIdentity(replacement->newFile.descriptor, replacement->target)) != 0) {
    DeleteTemporaryFile(&replacement->newFile);
  }
  replacement->descriptor = replacement->newFile.descriptor;
  return {ReplacementStep::kCreate, error};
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

ReplacementError FinishReplacement(Replacement* replacement) {
  if (replacement->inPlace) return Complete(replacement);
  TemporaryFile* newFile = &replacement->newFile;
  replacement->descriptor = -1;
  ReplacementError error = {ReplacementStep::kWrite, fsync(newFile->descriptor) == 0 ? 0 : errno};
  if (error.reason == 0) error = {ReplacementStep::kRename, NameTemporaryFile(newFile, replacement->target)};
  if (error.reason == 0) error = {ReplacementStep::kClose, CloseTemporaryFile(newFile)};
  if (error.reason == 0) {
    error = {ReplacementStep::kRename, RenameTemporaryFile(newFile, replacement->target)};
    if (error.reason == EBUSY) return RewriteFromNewFile(replacement);
  }
  if (error.reason != 0) {
    DeleteTemporaryFile(newFile);
    return error;
  }
  return {ReplacementStep::kDirectorySync, SyncDirectory(replacement->target)};
}

void AbandonReplacement(Replacement* replacement) { DeleteTemporaryFile(&replacement->newFile); }
