// What the POSIX implementations (system_posix.cpp and those of the
// replacement) share.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

// True when the two are the same file.
bool SameFile(const struct stat& a, const struct stat& b);

// Locks `length` bytes of the file from `start` (F_RDLCK, F_WRLCK), waiting
// until no other process holds a lock that conflicts. Returns 0, or the errno
// of the failure: ENOLCK where the filesystem keeps no locks.
int LockBytes(int descriptor, short type, off_t start, off_t length);

// Holds every signal that can be held, for a moment that no signal may cut
// in two; returns the mask to give back.
sigset_t HoldAllSignals();
void ReleaseSignals(const sigset_t& previous);
