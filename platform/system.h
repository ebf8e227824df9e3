// What the two programs need of the operating system beyond the C library,
// the same everywhere: files by descriptor, the console and the standard
// streams. system_posix.cpp serves POSIX systems and system_windows.cpp
// Windows; the build chooses one.
//
// The platform layer's convention, here and in every header of platform/: a
// call that can fail returns 0 or the errno of its failure (on Windows the
// system's error as an errno value, system_windows.h); a question returns
// bool; results go through pointers.
#pragma once

#include <cstddef>
#include <cstdint>

// The line ending of a text file here: a line feed, or on Windows a carriage
// return and a line feed.
extern const char kLineEnding[];
extern const int kLineEndingLength;
constexpr int kMostLineEndingBytes = 2;

// The bytes that end a directory's name in a path: '/', and on Windows '\' too.
extern const char kDirectorySeparators[];

// Gets the standard streams ready for a careful program: a closed one is held
// by the null device, opened so that reading it is the end of input and
// writing it fails; a closed pipe or a file-size limit is a failed write
// rather than the end of the process. On Windows standard input is read as
// bytes unless it is a console, where Ctrl+Z ends it. Ends the process with
// status 1 when the null device cannot be opened.
void PrepareStandardStreams();

// Opens the file `name` to read its bytes as they are (no text translation),
// and writes its descriptor to `descriptor`. A directory opens too, and
// reading it fails with EISDIR. On Windows the file is shared for reading,
// writing and deletion, so that a reader never keeps a rebuild from putting a
// new dictionary in place, and one that another program holds against
// sharing is tried again for five seconds.
int OpenToRead(const char* name, int* descriptor);

// Locks `length` bytes of the file open at `descriptor` from `start`, alone
// or shared with other readers, for as long as it is open (the primitive that
// file_lock.h builds on). Where another process holds a lock in the way,
// waits for it, or with `wait` false returns EAGAIN at once. Returns 0 or the
// errno of the failure; ENOLCK or EOPNOTSUPP where the filesystem keeps no
// locks. On Windows a file that is not on a disk, or a directory, takes
// every lock at once.
int LockRange(int descriptor, bool alone, std::int64_t start, std::int64_t length, bool wait);
void UnlockRange(int descriptor, std::int64_t start, std::int64_t length);

// The process that holds a lock in the way of LockRange, or 0 where the
// system does not tell (Windows).
long LockHolder(int descriptor, bool alone, std::int64_t start, std::int64_t length);

// Waits `milliseconds`, or less where a signal comes.
void Pause(int milliseconds);

// Reads up to `size` bytes and writes their count to `got`: 0 at the end of
// the file. Goes on after interruptions by a signal; on Windows a range that
// another program has locked is tried again for five seconds.
int ReadSome(int descriptor, char* bytes, std::size_t size, std::size_t* got);

// Sets the file's position for reading and writing to `offset`.
int Seek(int descriptor, std::int64_t offset);

// Writes all `size` bytes, going on after interruptions by a signal. Returns
// 0, or the errno of the write that failed; ENOSPC for a write that took no
// byte.
int WriteAll(int descriptor, const char* bytes, std::size_t size);

// Closes a descriptor from OpenToRead; a failure to close what was only read
// loses nothing, and is ignored.
void CloseFile(int descriptor);

// The reason a call of the C library that just failed gives, as an errno
// value: `runtimeErrno`, the errno it set; on Windows the system's own error
// behind it, where there is one, since the C library there reduces many to
// one.
int ReasonOfRuntimeFailure(int runtimeErrno);

// The text of the reason `error` (an errno value, or one that these services
// set) stands for. The text may be overwritten by the next call.
const char* ReasonText(int error);

// Takes off a line read from standard input whatever is left of the line
// ending: on Windows, where standard input is read as bytes unless it is a
// console, the carriage return of a CR LF; elsewhere nothing, since a carriage
// return is a byte of the line there.
void TrimTypedLineEnding(char* line);

// 64 bits for names that differ from process to process: from the system's
// source of randomness (getentropy), or where it has none, and on Windows,
// from the clock and the process number.
std::uint64_t RandomBits();

// True when `descriptor` is a console or terminal that a person watches.
bool IsConsole(int descriptor);

// True when the regular file open at `descriptor` is also open at `other`.
bool SameRegularFile(int descriptor, int other);

// True when the file open at `descriptor` is also the one named `name`
// (links followed, /dev/stdout among them), unless it is a character device
// (a terminal, the null device), where writes of two kinds may meet. On
// Windows only a file on a disk is compared.
bool SameFileAsNamed(int descriptor, const char* name);
