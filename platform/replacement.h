// A file replaced whole, the way git replaces a file through its lock file:
// the new version is written beside the old one as a temporary file
// (temporary_file.h), given the old one's identity (file_identity.h), made
// durable, and only then renamed over it, after which the rename is made
// durable too. A reader sees the old file or the new one, never a part of
// either; a run that fails or is stopped leaves the old file as it was and
// nothing beside it.
//
// Where no rename can replace the old regular file but the old file may be
// written, the new version is still written whole first, into a file without
// a name, and only then copied over the old one in place. The copy is the
// only moment the old file is touched: the room for the new version is
// reserved before it where the filesystem can, the signals that would end the
// process are held during it, and the old file stays locked from the start,
// so that a second run waits for the first. A file that is not regular (a
// device, a pipe) is written as a stream, as any program writes it. When each
// road is taken on each system is said in replacement_posix.cpp and
// replacement_windows.cpp; replacement.cpp holds the protocol itself.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>

#include "platform/temporary_file.h"

// The steps of a replacement, as a failure names them.
enum class ReplacementStep {
  kCreate,         // creating the new file, or giving it the old one's identity
  kRewrite,        // opening the old file to rewrite it in place
  kWrite,          // writing the new file to the disk and closing it, or copying it over the old one
  kName,           // naming the new file, which had none, so that it can be renamed
  kRename,         // putting it in the old one's place
  kDirectorySync,  // making the rename durable
};

// What the calls of a replacement return: {} when nothing failed, else the
// step that failed and the errno of its failure.
struct ReplacementError {
  ReplacementStep step;
  int reason;
};

// How the new version reaches the old file's place.
enum class ReplacementRoad {
  kRename,  // a temporary file beside the old one, renamed over it
  kCopy,    // a file without a name, copied over the old one in place
  kStream,  // the old file, no regular one, written as a stream
};

struct Replacement {
  ReplacementRoad road;
  TemporaryFile newFile;  // the new version, unless it is written as a stream
  int oldFile;            // the old file open for writing, on the copy and stream roads; else -1
  unsigned mode;          // the old file's mode, given again after the last write
  bool hasOld;            // there is an old file
  off_t written;          // the bytes written so far
  off_t writebackStart;   // the first of them whose writeback has not been started
  char target[PATH_MAX];  // the file replaced
};

// Starts replacing the file at `path`, which need not exist. The new file gets
// the old one's identity, or, where there is no old file, what any new file in
// its directory gets. A file that can never be replaced (immutable, or
// append-only) fails here, at kRename, before anything is written. On failure
// nothing is left behind and the old file is as it was.
ReplacementError BeginReplacement(Replacement* replacement, const char* path);

// Writes `size` bytes at the end of the new version. Once a mebibyte or more
// of a new file to be renamed has gathered, starts moving it to the disk while
// the next bytes are made, so that FinishReplacement finds little left to
// flush. Returns 0, or the errno of the write that failed.
int WriteToReplacement(Replacement* replacement, const char* bytes, std::size_t size);

// Puts the complete new file in the old one's place, durably. On a failure at
// kDirectorySync the new file is in place, but a power cut may still bring the
// old one back. On any other failure nothing is left behind and the old file
// is kept, except where the copy over it in place fails midway, or a stream
// has been written.
ReplacementError FinishReplacement(Replacement* replacement);

// Drops the new file, if there is one, and lets the old one go, after a
// failure of the caller's own.
void AbandonReplacement(Replacement* replacement);
