// A file replaced whole, the way git replaces a file through its lock file.
// The new version is written beside the old one without a name (or, where
// the filesystem has no unnamed files, under a temporary name that every
// catchable signal ending the process removes), and takes the old one's name
// only once it is complete and on the disk. A reader sees the old file or the
// new one, never a part of either; a run that fails or is stopped leaves the
// old file as it was and nothing beside it. What no program can clean up: in
// the fallback a SIGKILL leaves the new file under its temporary name; with
// unnamed files, a SIGKILL or a power cut in the instant between naming the
// complete file and the rename leaves a complete copy under a temporary name.
//
// On Windows (replacement_windows.cpp) the new file is one that the system
// removes when the process ends, however it ends, until the moment it is put
// in place: renamed by its handle over the old one, with POSIX semantics
// where the system has them (readers that share deletion go on reading the
// old file), else by a plain rename, which waits for readers. It takes the old
// file's attributes (read-only among them) in that moment, and its access
// control list from the start. A file that another program holds open is
// tried again for five seconds. Links are not followed there, a file
// rewritten in place is locked with LockFileEx, and the new file stays open
// from InstallReplacement to SyncInstalledReplacement, which flushes the
// rename to the disk through it.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>

struct Replacement {
  int descriptor;            // the new file, open for writing
  bool inPlace;              // the old file itself is rewritten instead
  bool closeFailed;          // InstallReplacement failed to close the new file
  off_t written;             // the bytes written so far
  off_t writebackStart;      // the first of them whose writeback has not been started
  long nameLimit;            // the longest name the target's folder takes; -1 when unlimited
  char target[PATH_MAX];     // the file replaced: the path, symbolic links followed
  char temporary[PATH_MAX];  // the new file's temporary name; "" while it has none
};

// Starts replacing the file at `path`. A symbolic link is followed: the file
// it leads to is replaced, and the link stays. The new file gets the old
// one's permission bits, or 0666 less the umask when there is no old file.
// The new file gets the old one's owner and group too, where we may give them.
// The old file is rewritten in place, emptied first as by any plain write,
// when it is not a regular file (a device, a pipe), or when we may write it
// but its folder takes no new file or keeps us, by its sticky bit, from
// renaming over it. A regular file rewritten in place is locked (fcntl) from
// before it is emptied until InstallReplacement: a second run waits for the
// first. Temporary names fit the folder's name limit whatever the target's
// name. Returns 0, or the errno of the failure, after which nothing is left
// behind; `inPlace` then tells whether it was the old file's rewrite that
// failed (opening it for writing), else the new file's creation.
int BeginReplacement(Replacement* replacement, const char* path);

// Counts the `size` bytes just written at the end of the new file, and once
// a mebibyte or more has gathered, starts moving it to the disk while the
// next ones are made, so that SyncReplacement and the rename find little
// left to flush. A hint only: nothing fails, and where the system has no
// such call nothing happens but the count.
void StartWriteback(Replacement* replacement, std::size_t size);

// Makes sure that everything written to the new file is on the disk. Returns
// 0, or the errno of the failure.
int SyncReplacement(Replacement* replacement);

// Closes the new file and puts it in the old one's place. Returns 0, or the
// errno of the failure, after which the old file is kept and nothing is left
// behind; `closeFailed` then tells whether the new file's close, the end of
// its writing, was what failed.
int InstallReplacement(Replacement* replacement);

// Makes the change of InstallReplacement durable by syncing the folder.
// Returns 0, or the errno of the failure: the new file is in place then, but
// a power cut may still bring the old one back.
int SyncInstalledReplacement(Replacement* replacement);

// Removes the new file's temporary name, if it has one. Safe in a signal
// handler.
void AbandonReplacement(Replacement* replacement);
