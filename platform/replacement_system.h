// What the replacement (replacement.cpp) asks of each system: the facts of
// the path to replace, from which replacement.cpp chooses the road, and the
// opening, sizing and syncing of the files, and the signals held during the
// copy. replacement_posix.cpp serves POSIX systems and
// replacement_windows.cpp Windows. Every call returns 0 or the errno of the
// system's own failure, or answers a question with a bool; where a call
// gives a reason of its own instead, its contract here says so.
// replacement.cpp decides which step a failure belongs to, and so what it
// tells the user.
#pragma once

#include <sys/types.h>

#include <climits>

#include "platform/replacement.h"
#include "platform/temporary_file.h"

// What lies at the path to replace.
struct OldFile {
  bool exists;
  bool directory;
  bool regular;
  bool unreplaceable;         // neither a rename nor a rewrite could replace it (immutable, append-only)
  bool folderAppendOnly;      // its folder takes new names but gives none up
  bool mountedOverItsName;    // a file mounted over its name (a bind mount of one file)
  bool othersInStickyFolder;  // in a sticky folder, neither it nor the folder this user's, who is not root
  unsigned mode;              // its mode, where the system keeps one
};

// Looks at the file at `path`, following its links as the system follows
// them, and writes to `target` (PATH_MAX bytes) the path of the file they
// lead to, which need not exist, or for a file that is no regular one,
// `path` itself. EAGAIN where other builds rename over the file for as long
// as it is looked at (a hundred times).
int LookAtOldFile(const char* path, char (&target)[PATH_MAX], OldFile* old);

// True when the old file open at `descriptor` has been made immutable or
// append-only since it was looked at, so that a copy over it would fail
// part-way.
bool BecameUnreplaceable(int descriptor);

// True when a new file was refused with `reason` because of its folder (its
// rights, a read-only filesystem), where the old file may still be written.
bool FolderRefusedNewFile(int reason);

// Opens the file at `target` for writing, without emptying it, creating it
// where `create` says so: a run that another has just beaten to it opens what
// that run created, but never a link put there meanwhile. Writes its
// descriptor to `descriptor`.
int OpenToRewrite(const char* target, bool create, int* descriptor);

// Opens what `path` leads to for writing as a stream: a device, a pipe.
int OpenStream(const char* path, int* descriptor);

// Reserves room on the disk for `size` bytes of the file, without changing
// its size or bytes, so that a disk too small fails before the file changes;
// 0 where the filesystem cannot reserve.
int ReserveRoom(int descriptor, off_t size);

// The file's size.
int SizeOf(int descriptor, off_t* size);

// Sets the file's size, its position left as it is. Also gives back the
// room reserved past the file's end, even where the size stays the same.
int ResizeFile(int descriptor, off_t size);

// Starts moving `size` bytes from `offset` to the disk; a hint only, whose
// failure changes nothing that the sync will not do.
void StartWritingBack(int descriptor, off_t offset, off_t size);

// Makes what was written to the file durable; a device has nothing to sync.
int SyncFile(int descriptor);

// Closes a descriptor opened for writing; a failure is a failure to write.
int CloseWritten(int descriptor);

// Gives the file its `mode` again, set-ID bits included, which writes by a
// process without the right to keep them have cleared, where this process may
// give them: a builder who neither owns the file nor is root may not, and
// leaves them cleared. Nothing on Windows.
int RestoreMode(int descriptor, unsigned mode);

// True when a rename refused with `reason` was refused because the old file
// is mounted over its name (a bind mount of one file, as containers give
// them): it can then be rewritten in place.
bool RefusedByMount(int reason);

// Makes the rename of the new file to `target` durable, and closes the new
// file.
int MakeRenameDurable(TemporaryFile* file, const char* target);

// The signals that would end the process are held while the old file is
// rewritten and made durable, and any that came meanwhile act once it is.
void HoldEndingSignals();
void ReleaseEndingSignals();
