// What the Windows implementations (system_windows.cpp and those of the
// replacement) share: the system's errors as errno values, whole paths in
// UTF-16, and the bounded wait for a file that another program holds.
#pragma once

#include <windows.h>

// Errors of the system that no errno value names stand as this plus their
// code, so that ReasonText can print the system's own text for them.
constexpr int kSystemErrorBase = 1 << 16;

// The errno value for a Windows error code, as the reasons POSIX systems
// print for the same situation; or kSystemErrorBase plus the code.
int ErrnoOf(DWORD error);

// The system's handle of the file open at `descriptor`.
HANDLE HandleOf(int descriptor);

// Writes the whole path of `path` (in the ANSI code page, relative to the
// current directory or whole) to `full` in UTF-16, so that directories named in
// any script, not only in the ANSI code page, keep their names. Returns 0 or
// the system's error: ERROR_FILENAME_EXCED_RANGE for a path that does not fit
// MAX_PATH with its terminator.
DWORD FullWidePath(const char* path, WCHAR (&full)[MAX_PATH]);

// A file that another program holds open, or has locked, is tried again for
// five seconds: as long as a lookup or a scanner holds it, and no longer.
constexpr int kHeldAttempts = 100;
constexpr DWORD kHeldWaitMilliseconds = 50;

// Calls `attempt`, which returns 0 or the system's error, until it succeeds,
// fails for another reason than another program's hold on the file, or five
// seconds have passed. Returns its last result.
template <typename Attempt>
DWORD RetryWhileHeld(Attempt attempt) {
  DWORD error = 0;
  for (int tries = 1;; tries++) {
    error = attempt();
    bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!held || tries == kHeldAttempts) return error;
    Sleep(kHeldWaitMilliseconds);
  }
}
