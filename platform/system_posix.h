// What the POSIX implementations (system_posix.cpp and those of the
// replacement) share.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

// True when the two are the same file.
bool SameFile(const struct stat& a, const struct stat& b);

// Holds every signal that can be held, for a moment that no signal may cut
// in two; returns the mask to give back.
sigset_t HoldAllSignals();
void ReleaseSignals(const sigset_t& previous);
