// A file replaced whole, the way git replaces a file through its lock file:
// the new version is written beside the old one as a temporary file
// (temporary_file.h), given the old one's identity (file_identity.h), made
// durable, and only then renamed over it, after which the rename is made
// durable too. A reader sees the old file or the new one, never a part of
// either; a run that fails or is stopped leaves the old file as it was and
// nothing beside it.
//
// Where no rename can replace the old file but the old file may be written,
// it is rewritten in place instead: emptied and written as by any plain
// write, without that protection, and locked meanwhile so that a second run
// waits for the first. When that happens on each system is said in
// replacement_posix.cpp and replacement_windows.cpp.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>

#include "anaprep/temporary_file.h"

// The steps of a replacement, as a failure names them.
enum class ReplacementStep {
  kCreate,         // creating the new file, or giving it the old one's identity
  kRewrite,        // opening the old file to rewrite it in place
  kWrite,          // writing the new file to the disk
  kClose,          // closing it, the end of its writing
  kRename,         // putting it in the old one's place
  kDirectorySync,  // making the rename durable
};

struct ReplacementError {
  ReplacementStep step;
  int reason;  // the errno of the failure; 0 when nothing failed
};

struct Replacement {
  TemporaryFile newFile;  // the new version, unless the old file is rewritten in place
  int descriptor;         // where the new version is written: the new file, or the old one
  bool inPlace;           // the old file itself is rewritten
  off_t written;          // the bytes written so far
  off_t writebackStart;   // the first of them whose writeback has not been started
  char target[PATH_MAX];  // the file replaced
};

// Starts replacing the file at `path`, which need not exist. The new file gets
// the old one's identity, or, where there is no old file, what any new file in
// its directory gets. On failure nothing is left behind and the old file is as
// it was.
ReplacementError BeginReplacement(Replacement* replacement, const char* path);

// Counts the `size` bytes just written at the end of the new file, and once
// a mebibyte or more has gathered, starts moving it to the disk while the
// next ones are made, so that FinishReplacement finds little left to flush.
// A hint only: nothing fails, and where the system has no such call nothing
// happens but the count.
void StartWriteback(Replacement* replacement, std::size_t size);

// Puts the complete new file in the old one's place, durably. On a failure at
// kDirectorySync the new file is in place, but a power cut may still bring the
// old one back; on any other failure the old file is kept, unless it was
// being rewritten in place, and nothing is left behind.
ReplacementError FinishReplacement(Replacement* replacement);

// Drops the new file, if there is one, after a failure of the caller's own.
void AbandonReplacement(Replacement* replacement);
