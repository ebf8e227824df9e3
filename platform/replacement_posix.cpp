// On POSIX systems symbolic links are followed as the kernel follows them, so
// that its rules apply (fs.protected_symlinks among them): the file they lead
// to is replaced, and the links stay. The old file is rewritten in place when
// its directory takes no new file, or takes new names but gives none up
// (append-only); when the directory's sticky bit keeps us from renaming over
// another user's file; and when the rename is refused because the old file
// is mounted over its name (a bind mount of one file, as containers give
// them). A file that is neither regular nor a directory (a device, a pipe) is
// written as a stream. An immutable or append-only old file is refused at
// once, as neither a rename nor a rewrite could replace it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/replacement_system.h"
#include "platform/system.h"
#include "platform/system_posix.h"

namespace {

constexpr int kMostLinksFollowed = 40;  // as many as the kernel follows

// Follows the symbolic links from `path` to the file they lead to, which need
// not exist, and writes its path to `target`. Only after the kernel has
// followed the same links itself, with its own rules: this finds the path
// that they spell.
int FollowLinks(const char* path, char (&target)[PATH_MAX]) {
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

// Writes to `target` the path that the links of `path` spell, for the file
// `found` that the kernel found at `path`. Builds at once rename new files
// over it meanwhile: the two are looked up again until they agree.
int PathOfFoundFile(const char* path, struct stat* found, char (&target)[PATH_MAX]) {
  constexpr int kMostLookups = 100;
  for (int lookup = 0; lookup < kMostLookups; lookup++) {
    if (int error = FollowLinks(path, target)) return error;
    // Without links the name is the kernel's own.
    if (std::strcmp(target, path) == 0) return 0;
    struct stat named;
    if (stat(target, &named) == 0 && SameFile(named, *found)) return 0;
    if (stat(path, found) != 0) return errno;
  }
  return EAGAIN;
}

// True when the file at `path` from `directory` (a descriptor, or
// AT_FDCWD) can be neither renamed over nor rewritten: immutable, or
// append-only. Where the system tells no flags, the rename finds out.
bool Unreplaceable([[maybe_unused]] int directory, [[maybe_unused]] const char* path, [[maybe_unused]] int flags) {
#ifdef ANAGRAM_HAVE_STATX
  struct statx info;
  return statx(directory, path, flags, 0, &info) == 0 &&
         (info.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
#else
  return false;
#endif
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

// True when the file at `path`, in `directory`, is mounted over its name (a
// bind mount of one file, as containers give them): the root of a mount where
// the system tells, else on another device than its directory.
bool MountedOverItsName([[maybe_unused]] const char* path, const struct stat& old, const struct stat& directory) {
#if defined(ANAGRAM_HAVE_STATX) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx info;
  if (statx(AT_FDCWD, path, 0, 0, &info) == 0 && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
#endif
  return old.st_dev != directory.st_dev;
}

// Tells what of the folder `directory` keeps a rename from replacing the
// regular file `info` at `path` in it.
void LookAtFolder(const char* path, const char* directory, const struct stat& info, OldFile* old) {
  old->folderAppendOnly = AppendOnly(directory);
  struct stat folder;
  if (stat(directory, &folder) != 0) return;
  uid_t self = geteuid();
  old->mountedOverItsName = MountedOverItsName(path, info, folder);
  old->othersInStickyFolder =
      (folder.st_mode & S_ISVTX) != 0 && self != 0 && info.st_uid != self && folder.st_uid != self;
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

sigset_t beforeTheCopy;  // the signals held before the copy

}  // namespace

// The kernel follows the links of `path` itself, so that its rules apply.
int LookAtOldFile(const char* path, char (&target)[PATH_MAX], OldFile* old) {
  *old = OldFile{};
  struct stat info;
  if (stat(path, &info) != 0) {
    if (errno != ENOENT) return errno;
    // No file yet: the kernel has let every link on the way be followed.
    if (int error = FollowLinks(path, target)) return error;
    char directory[PATH_MAX];
    DirectoryOf(target, directory);
    old->folderAppendOnly = AppendOnly(directory);
    return 0;
  }
  old->exists = true;
  old->directory = S_ISDIR(info.st_mode);
  old->regular = S_ISREG(info.st_mode);
  old->mode = info.st_mode & 07777;
  if (!old->regular) {
    // A stream is opened where the system's following of its links leads,
    // which also knows the links of /proc (/dev/stdout) that lead to no path.
    std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) return ENAMETOOLONG;
    std::memcpy(target, path, length + 1);
    return 0;
  }
  old->unreplaceable = Unreplaceable(AT_FDCWD, path, 0);
  if (int error = PathOfFoundFile(path, &info, target)) return error;
  char directory[PATH_MAX];
  DirectoryOf(target, directory);
  LookAtFolder(target, directory, info, old);
  return 0;
}

bool BecameUnreplaceable(int descriptor) { return Unreplaceable(descriptor, "", AT_EMPTY_PATH); }

bool FolderRefusedNewFile(int reason) { return reason == EACCES || reason == EPERM || reason == EROFS; }

int OpenToRewrite(const char* target, bool create, int* descriptor) {
  *descriptor = open(target, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  return *descriptor >= 0 ? 0 : errno;
}

int OpenStream(const char* path, int* descriptor) {
  *descriptor = open(path, O_WRONLY | O_CLOEXEC);
  return *descriptor >= 0 ? 0 : errno;
}

int ReserveRoom([[maybe_unused]] int descriptor, [[maybe_unused]] off_t size) {
#ifdef ANAGRAM_HAVE_FALLOCATE
  if (size == 0) return 0;
  int reserved;
  while ((reserved = fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, size)) != 0 && errno == EINTR) {
  }
  if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
#endif
  return 0;
}

int SizeOf(int descriptor, off_t* size) {
  struct stat info;
  if (fstat(descriptor, &info) != 0) return errno;
  *size = info.st_size;
  return 0;
}

int ResizeFile(int descriptor, off_t size) { return ftruncate(descriptor, size) == 0 ? 0 : errno; }

void StartWritingBack([[maybe_unused]] int descriptor, [[maybe_unused]] off_t offset, [[maybe_unused]] off_t size) {
#ifdef ANAGRAM_HAVE_SYNC_FILE_RANGE
  sync_file_range(descriptor, offset, size, SYNC_FILE_RANGE_WRITE);
#endif
}

int SyncFile(int descriptor) {
  // Devices and pipes have nothing to sync.
  return fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
}

int CloseWritten(int descriptor) { return close(descriptor) == 0 ? 0 : errno; }

int RestoreMode(int descriptor, unsigned mode) {
  // Only the owner and root may set set-ID bits: a builder who is neither
  // leaves them as its writes left them, cleared, as any program would.
  return fchmod(descriptor, mode) == 0 || errno == EPERM ? 0 : errno;
}

bool RefusedByMount(int reason) { return reason == EBUSY; }

int MakeRenameDurable(TemporaryFile* file, const char* target) {
  int error = SyncDirectory(target);
  // What is left open of the file only reads it.
  CloseTemporaryFile(file);
  return error;
}

void HoldEndingSignals() { beforeTheCopy = HoldAllSignals(); }

void ReleaseEndingSignals() { ReleaseSignals(beforeTheCopy); }
