// On Windows a file's identity is its access control list, whether it
// inherits from its directory or stands on its own, and its attributes. The
// attributes are given by the rename itself (temporary_file_windows.cpp),
// since a read-only file would not be removed as the process ends.
#include <aclapi.h>
#include <io.h>

#include "platform/file_identity.h"
#include "platform/system_windows.h"

int TakeOverIdentity(int descriptor, const char* old) {
  WCHAR whole[MAX_PATH];
  if (DWORD error = FullWidePath(old, whole)) return ErrnoOf(error);
  PACL list;
  PSECURITY_DESCRIPTOR security;
  // Whatever keeps the old file's list from being read (a filesystem without
  // lists, such as FAT; a list the caller may not read; an old file gone
  // meanwhile) leaves the new file its directory's, as any new file there.
  if (GetNamedSecurityInfoW(whole, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                            &security) != ERROR_SUCCESS) {
    return 0;
  }
  SECURITY_DESCRIPTOR_CONTROL control;
  DWORD revision;
  bool own = GetSecurityDescriptorControl(security, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
  SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | (own ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  DWORD error = SetSecurityInfo(HandleOf(descriptor), SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
  LocalFree(security);
  return error == ERROR_SUCCESS ? 0 : ErrnoOf(error);
}

// The new file inherits its directory's list as it is created, as any file
// there does.
int TakeNewFileRights(int, const char*) { return 0; }
