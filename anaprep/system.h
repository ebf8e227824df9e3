// What the two programs need of the operating system beyond the C library,
// the same everywhere: files by descriptor, the console and the standard
// streams. system_posix.cpp serves POSIX systems and system_windows.cpp
// Windows; the build chooses one.
#pragma once

#include <cstddef>

// The line ending of a text file here: a line feed, or on Windows a carriage
// return and a line feed.
extern const char kLineEnding[];
extern const int kLineEndingLength;
constexpr int kMostLineEndingBytes = 2;

// Gets the standard streams ready for a careful program: a closed one is held
// by the null device, opened so that reading it is the end of input and
// writing it fails; a closed pipe or a file-size limit is a failed write
// rather than the end of the process. Ends the process with status 1 when the
// null device cannot be opened.
void PrepareStandardStreams();

// Opens the file `name` to read its bytes as they are (no text translation).
// Returns its descriptor, or -1 with errno set.
int OpenToRead(const char* name);

// Reads up to `size` bytes, going on after interruptions by a signal. Returns
// the count, 0 at the end of the file, or -1 with errno set.
long ReadSome(int descriptor, char* bytes, std::size_t size);

// Writes all `size` bytes, going on after interruptions by a signal. Returns
// 0, or the errno of the write that failed; ENOSPC for a write that took no
// byte.
int WriteAll(int descriptor, const char* bytes, std::size_t size);

// Closes a descriptor from OpenToRead.
void CloseFile(int descriptor);

// True when `descriptor` is a console or terminal that a person watches.
bool IsConsole(int descriptor);

// True when the regular file open at `descriptor` is also open at `other`.
bool SameRegularFile(int descriptor, int other);

// True when the file open at `descriptor` is also the one named `name` (links
// followed).
bool SameFileAsNamed(int descriptor, const char* name);
