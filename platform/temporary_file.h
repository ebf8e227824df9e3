// A new file beside the file it is to replace, the way git keeps its
// tempfile: written whole before it takes the target's name, and gone, with
// nothing beside the target, if the process ends before. It starts without a
// name where the system allows it, else under a temporary name
// (temporary_name.h) that the process removes on its way out. What each
// system does is said in temporary_file_posix.cpp and
// temporary_file_windows.cpp.
#pragma once

#include <climits>

struct TemporaryFile {
  int descriptor;         // open for reading and writing; -1 when there is none
  long nameLimit;         // the longest name the directory takes; 0 or less when unlimited
  char name[PATH_MAX];    // its temporary name; "" while it has none
  char folder[PATH_MAX];  // the system's temporary folder where it is made there; "" beside its target
};

// Creates an empty file beside the file at `target` (which need not exist), in
// its directory, open to no one else until it is given its rights
// (file_identity.h). Returns 0, or the errno of the failure, after which
// there is no file.
int CreateTemporaryFile(TemporaryFile* file, const char* target);

// Gives the file a temporary name beside `target`, if it has none yet, so
// that it can be renamed. Returns 0, or the errno of the failure.
int NameTemporaryFile(TemporaryFile* file, const char* target);

// Ends the writing of the file before its rename, so that a failure to write
// what was left (found as it closes) keeps the old file. On POSIX systems it
// is closed for writing but kept open to read; on Windows, where the system
// removes a temporary file as it closes, it stays open as it is, to be
// closed after the rename. Returns 0, or the errno of the failure.
int FinishWriting(TemporaryFile* file);

// Closes the file. Returns 0, or the errno of the failure.
int CloseTemporaryFile(TemporaryFile* file);

// Renames the complete file over `target` in one step. Returns 0, after which
// the file is no longer temporary, or the errno of the failure, after which it
// is as it was.
int RenameTemporaryFile(TemporaryFile* file, const char* target);

// Creates an empty file without a name, open for reading and writing, to
// hold a new version whole before it is copied over `target` in place: in
// the directory of `target` where the system allows, else in the system's
// temporary directory, which `folder` then names, also where the file could
// not be made there. Nothing of it outlasts the process, and no one else can
// open it. Returns 0, or the errno of the failure, after which there is no
// file.
int CreateScratchFile(TemporaryFile* file, const char* target);

// Gives a file from CreateScratchFile that was made without a name in the
// directory of `target` (its `folder` empty) the name `target`, which must
// not exist yet: EEXIST where it does. Returns 0, or the errno of the
// failure, after which it is as it was.
int LinkScratchFile(TemporaryFile* file, const char* target);

// Takes the file's name away, after a rename that was refused, keeping it
// open, so that nothing of it outlasts the process. Returns 0, or the errno
// of the failure.
int TakeNameAway(TemporaryFile* file);

// Closes the file if it is open and removes it. Safe in a signal handler.
void DeleteTemporaryFile(TemporaryFile* file);
