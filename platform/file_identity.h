// What makes a file the one its users know, beyond its bytes: who owns it and
// who may do what with it. A replacement carries it whole from the old file
// to the new one, as `cp -p` does, so that a rebuild grants and takes away
// nothing. What each system counts in it is said in file_identity_posix.cpp
// and file_identity_windows.cpp.
#pragma once

// Gives the new file open at `descriptor` the identity of the file at `old`,
// as far as the caller may give it, and nothing of what the new file took
// from its directory. Returns 0, or the errno of a failure to give what the
// caller may give.
int TakeOverIdentity(int descriptor, const char* old);

// Gives the new file open at `descriptor`, which was created with rights for
// its owner alone, the rights that any new file created in `directory`
// gets, where there is no old file to take them from. Returns 0, or the
// errno of the failure.
int TakeNewFileRights(int descriptor, const char* directory);
