// A file replaced whole, the way git replaces a file through its lock file:
// the new version is written beside the old one as a temporary file
// (temporary_file.h), given the old one's identity (file_identity.h), made
// durable, and only then renamed over it, after which the rename is made
// durable too. A reader sees the old file or the new one, never a part of
// either; a run that fails or is stopped leaves the old file as it was and
// nothing beside it. No other user can open the new file before it has the
// old one's identity.
//
// Where no rename can replace the old regular file but the old file may be
// written, the new version is still written whole first, into a file without
// a name, and only then copied over the old one in place. The copy is the
// only moment the old file is touched: it takes the locks of file_lock.h
// first (builds take turns, lookups wait for the copy and the copy for the
// lookups already reading), then the room for the new version is made
// certain (reserved where the filesystem can, and the part past the old end
// written first, which touches nothing old), and the signals that end the
// process are held from the first byte changed until the copy is durable. A
// first file where none may be renamed over (an append-only folder) is made
// whole without a name and then given its name where the system allows, so
// that it appears whole or not at all. A file that is not regular (a device,
// a pipe) is written as a stream, as any program writes it. replacement.cpp
// walks each road and decides which one is taken, from what each system
// tells of the old file (replacement_system.h).
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>

#include "platform/file_lock.h"
#include "platform/temporary_file.h"

// What a failure tells the user: what could not be done, and what became of
// the old file.
enum class ReplacementStep {
  // The old file is kept as it was:
  kCreate,           // the new file could not be created, or not given the old one's identity
  kRewrite,          // the old file could not be opened to rewrite it in place
  kLock,             // the old file could not be locked against other builds or lookups
  kMode,             // the new file could not be given the old one's mode again after its last write
  kWrite,            // the new file could not be written, or made durable
  kReplace,          // the new file could not be put in the old one's place
  kCreateElsewhere,  // no file to hold the new version could be made in the temporary folder
  kWriteElsewhere,   // the new version could not be written in the temporary folder
  // The old file is gone:
  kCopyCutShort,  // the copy over the old file failed midway: it holds neither version
  // The new file is in place:
  kModeAfterCopy,        // its mode could not be given again after the copy
  kNotDurable,           // the copy over the old file could not be made durable
  kDirectoryNotDurable,  // the rename could not be made durable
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
  SayWaiting sayWaiting;  // told of a wait for another program's lock
  char target[PATH_MAX];  // the file replaced
};

// Starts replacing the file at `path`, which need not exist. The new file gets
// the old one's identity, or, where there is no old file, what any new file in
// its directory gets. A file that can never be replaced (immutable, or
// append-only) fails here, at kReplace, before anything is written. On failure
// nothing is left behind and the old file is as it was. `say` is told of each
// wait for another program (file_lock.h), here and in FinishReplacement.
ReplacementError BeginReplacement(Replacement* replacement, const char* path, SayWaiting say);

// Writes `size` bytes at the end of the new version. Once a mebibyte or more
// of a new file to be renamed has gathered, starts moving it to the disk while
// the next bytes are made, so that FinishReplacement finds little left to
// flush. Fails at kWrite, or at kWriteElsewhere where the new version is in
// the temporary folder (`newFile.folder`).
ReplacementError WriteToReplacement(Replacement* replacement, const char* bytes, std::size_t size);

// Puts the complete new file in the old one's place, durably. The failures
// are grouped as ReplacementStep says: at kCopyCutShort the old file is lost, past it
// the new one is in place; at the steps before nothing is left behind and the
// old file is kept, unless a stream has been written.
ReplacementError FinishReplacement(Replacement* replacement);

// Drops the new file, if there is one, and lets the old one go, after a
// failure of the caller's own.
void AbandonReplacement(Replacement* replacement);
