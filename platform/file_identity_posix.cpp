// On POSIX systems a file's identity is its owner, its group, its whole mode
// (set-ID and sticky bits included), its access control list, or the
// absence of one, and its user's extended attributes (user.*). What only the
// system may set (security.*, trusted.*) is left as the system gives it.
#include <sys/stat.h>
#ifdef ANAGRAM_HAVE_XATTR
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_identity.h"

namespace {

// Gives the owner and the group where we may: root both, a member of the old
// file's group that group alone. A filesystem without owners takes neither.
int TakeOverOwner(int descriptor, const struct stat& old) {
  if (fchown(descriptor, old.st_uid, old.st_gid) == 0 || errno == EINVAL) return 0;
  if (errno != EPERM) return errno;
  if (fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) == 0 || errno == EPERM) return 0;
  return errno;
}

// Gives the new file the old one's access control list, or takes away the
// one it inherited from its directory's default list where the old file had
// none. Filesystems without lists, and lists that we may not give, are left
// as they are.
int TakeOverAccessControl([[maybe_unused]] int descriptor, [[maybe_unused]] const char* old) {
#ifdef ANAGRAM_HAVE_XATTR
  constexpr char kAccessList[] = "system.posix_acl_access";
  // As large as an extended attribute may be (XATTR_SIZE_MAX), so that no
  // list is too long to copy.
  char list[1 << 16];
  ssize_t size = getxattr(old, kAccessList, list, sizeof list);
  int given = size > 0 ? fsetxattr(descriptor, kAccessList, list, size, 0) : fremovexattr(descriptor, kAccessList);
  if (given != 0 && errno != ENOTSUP && errno != EPERM && errno != ENODATA) return errno;
#endif
  return 0;
}

// Gives the new file the old one's extended attributes of its user (user.*).
// A filesystem that takes none, and attributes that we may not give, are left
// as they are.
int TakeOverUserAttributes([[maybe_unused]] int descriptor, [[maybe_unused]] const char* old) {
#ifdef ANAGRAM_HAVE_XATTR
  constexpr char kUserPrefix[] = "user.";
  // As large as a list of names and a value may be (XATTR_LIST_MAX,
  // XATTR_SIZE_MAX).
  static char names[1 << 16], value[1 << 16];
  ssize_t namesSize = listxattr(old, names, sizeof names);
  for (ssize_t at = 0; at < namesSize; at += std::strlen(names + at) + 1) {
    const char* name = names + at;
    if (std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) != 0) continue;
    ssize_t size = getxattr(old, name, value, sizeof value);
    if (size < 0) continue;
    if (fsetxattr(descriptor, name, value, size, 0) != 0 && errno != ENOTSUP && errno != EPERM) return errno;
  }
#endif
  return 0;
}

// Writes to `mode` the permission bits that the directory's default access
// control list gives a file created with 0666, where it has one.
void TakeDefaultListMode([[maybe_unused]] const char* directory, [[maybe_unused]] mode_t* mode) {
#ifdef ANAGRAM_HAVE_XATTR
  // The list as the kernel hands it over: a 4-byte version, then entries of
  // a 2-byte tag, 2-byte rights and a 4-byte id, each little-endian.
  constexpr std::size_t kHeaderBytes = 4, kEntryBytes = 8;
  constexpr unsigned kOwner = 0x01, kOwningGroup = 0x04, kMask = 0x10, kOthers = 0x20;
  unsigned char list[1 << 16];
  ssize_t size = getxattr(directory, "system.posix_acl_default", list, sizeof list);
  if (size < static_cast<ssize_t>(kHeaderBytes)) return;
  unsigned owner = 0, group = 0, mask = 8, others = 0;
  for (std::size_t at = kHeaderBytes; at + kEntryBytes <= static_cast<std::size_t>(size); at += kEntryBytes) {
    unsigned tag = list[at] | list[at + 1] << 8;
    unsigned rights = (list[at + 2] | list[at + 3] << 8) & 7;
    if (tag == kOwner) owner = rights;
    if (tag == kOwningGroup) group = rights;
    if (tag == kMask) mask = rights;
    if (tag == kOthers) others = rights;
  }
  // Where there is a mask, the group's bits of the mode are the mask.
  *mode = 0666 & (owner << 6 | (mask == 8 ? group : mask) << 3 | others);
#endif
}

}  // namespace

// In this order: a change of owner clears the set-ID bits, and a list sets
// the mode's permission bits, which the whole mode then sets as they were.
int TakeOverIdentity(int descriptor, const char* old) {
  struct stat info;
  if (stat(old, &info) != 0) return errno;
  if (int error = TakeOverOwner(descriptor, info)) return error;
  if (int error = TakeOverAccessControl(descriptor, old)) return error;
  if (int error = TakeOverUserAttributes(descriptor, old)) return error;
  return fchmod(descriptor, info.st_mode & 07777) == 0 ? 0 : errno;
}

int TakeNewFileRights(int descriptor, const char* directory) {
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  TakeDefaultListMode(directory, &mode);
  return fchmod(descriptor, mode) == 0 ? 0 : errno;
}
