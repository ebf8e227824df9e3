// The protocol of a replacement, the same on every system: each road from
// its start to its end, and what a failure at each step tells the user. The
// systems answer its questions and take its steps (replacement_system.h).
#include "platform/replacement.h"

#include <cerrno>

#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/replacement_system.h"
#include "platform/system.h"

namespace {

// Each call costs as much as writing a buffer, so writebacks are started a
// mebibyte at a time rather than for every buffer (bench/run).
constexpr off_t kWritebackStepBytes = 1 << 20;

// {} when `reason` is 0, else the failure of `step`.
ReplacementError Outcome(ReplacementStep step, int reason) {
  return reason == 0 ? ReplacementError{} : ReplacementError{step, reason};
}

// Gives the new file, made with rights for its owner alone, the old file's
// identity, or where there is none, what any new file in its directory gets.
int TakeRights(const Replacement& replacement) {
  if (replacement.hasOld) return TakeOverIdentity(replacement.newFile.descriptor, replacement.target);
  char directory[PATH_MAX];
  DirectoryOf(replacement.target, directory);
  return TakeNewFileRights(replacement.newFile.descriptor, directory);
}

// The descriptor that the new version is written to.
int NewVersion(const Replacement& replacement) {
  return replacement.road == ReplacementRoad::kStream ? replacement.oldFile : replacement.newFile.descriptor;
}

// Copies `size` bytes from `from` to `to`, each from its offset `at`.
int CopyBytes(int from, int to, off_t at, off_t size) {
  static char bytes[1 << 17];
  if (int error = Seek(from, at)) return error;
  if (int error = Seek(to, at)) return error;
  while (size > 0) {
    std::size_t got;
    std::size_t wanted = size < static_cast<off_t>(sizeof bytes) ? static_cast<std::size_t>(size) : sizeof bytes;
    if (int error = ReadSome(from, bytes, wanted, &got)) return error;
    // The new file is shorter than what was written to it: the disk lost it.
    if (got == 0) return EIO;
    if (int error = WriteAll(to, bytes, got)) return error;
    size -= static_cast<off_t>(got);
  }
  return 0;
}

// Makes room for `size` bytes in the old file without changing any of its
// bytes: reserved where the filesystem can, and in any case the new file's
// bytes past the old end written there first. A failure keeps the old file
// (kWrite), unless it cannot be cut back to its old size (kCopyCutShort).
ReplacementError MakeRoom(int oldFile, int newFile, off_t oldSize, off_t size) {
  if (int error = ReserveRoom(oldFile, size)) {
    // What a reservation that failed part-way took (ext4 keeps it) would
    // else leave the disk full.
    ResizeFile(oldFile, oldSize);
    return {ReplacementStep::kWrite, error};
  }
  if (size <= oldSize) return {};
  int error = CopyBytes(newFile, oldFile, oldSize, size - oldSize);
  if (error == 0) return {};
  return {ResizeFile(oldFile, oldSize) == 0 ? ReplacementStep::kWrite : ReplacementStep::kCopyCutShort, error};
}

// Drops the new file after `error`, which it returns.
ReplacementError DropNewFile(Replacement* replacement, ReplacementError error) {
  DeleteTemporaryFile(&replacement->newFile);
  return error;
}

// Opens the old file to rewrite it in place, once no other build does. On
// failure the replacement is abandoned.
ReplacementError OpenOldFileInTurn(Replacement* replacement, bool create) {
  ReplacementError error = {};
  if (int reason = OpenToRewrite(replacement->target, create, &replacement->oldFile)) {
    error = {create ? ReplacementStep::kCreate : ReplacementStep::kRewrite, reason};
  } else {
    error = Outcome(ReplacementStep::kLock, LockForTurn(replacement->oldFile, replacement->sayWaiting));
  }
  if (error.reason != 0) AbandonReplacement(replacement);
  return error;
}

// Puts a first file in place where none may be renamed over (an append-only
// folder, where nothing named can go again), whole or not at all: the
// complete new file, made without a name in the target's folder, is given
// the target's name. Where it was made in the temporary folder, or the name
// is taken meanwhile (by another build) or cannot be given, the file then
// at the target's name is opened to copy over (`oldFile`).
ReplacementError PlaceFirstFile(Replacement* replacement) {
  TemporaryFile* newFile = &replacement->newFile;
  if (newFile->folder[0] == '\0') {
    if (int error = TakeRights(*replacement)) return DropNewFile(replacement, {ReplacementStep::kCreate, error});
    if (int error = SyncFile(newFile->descriptor)) return DropNewFile(replacement, {ReplacementStep::kWrite, error});
    if (LinkScratchFile(newFile, replacement->target) == 0) {
      return Outcome(ReplacementStep::kDirectoryNotDurable, MakeRenameDurable(newFile, replacement->target));
    }
  }
  return OpenOldFileInTurn(replacement, true);
}

// Rewrites the old file in place from the complete new file, which then goes.
// Every lock is taken first, with the signals free to end the wait; until the
// room is certain a failure keeps the old file whole; from then on only
// SIGKILL, a power cut or a failing disk can cut the copy short, and the
// signals that would end the process act once it is durable.
ReplacementError CopyOverOldFile(Replacement* replacement) {
  if (replacement->oldFile < 0) {
    ReplacementError error = PlaceFirstFile(replacement);
    // Placed whole by its name, or failed: there is nothing to copy over.
    if (replacement->oldFile < 0) return error;
  }
  int newFile = replacement->newFile.descriptor;
  int oldFile = replacement->oldFile;
  off_t size = replacement->written;
  off_t oldSize = 0;
  ReplacementError error = Outcome(ReplacementStep::kLock, LockToCopy(oldFile, replacement->sayWaiting));
  if (error.reason == 0) error = Outcome(ReplacementStep::kWrite, SizeOf(oldFile, &oldSize));
  // Its flags may have changed while the build read its list or waited.
  if (error.reason == 0 && BecameUnreplaceable(oldFile)) error = {ReplacementStep::kReplace, EPERM};
  if (error.reason == 0) {
    HoldEndingSignals();
    error = MakeRoom(oldFile, newFile, oldSize, size);
    if (error.reason == 0) {
      error = Outcome(ReplacementStep::kCopyCutShort, CopyBytes(newFile, oldFile, 0, size < oldSize ? size : oldSize));
    }
    if (error.reason == 0 && size < oldSize) error = Outcome(ReplacementStep::kCopyCutShort, ResizeFile(oldFile, size));
    if (error.reason == 0 && replacement->hasOld) {
      error = Outcome(ReplacementStep::kModeAfterCopy, RestoreMode(oldFile, replacement->mode));
    }
    if (error.reason == 0) error = Outcome(ReplacementStep::kNotDurable, SyncFile(oldFile));
    ReleaseEndingSignals();
  }
  int closed = CloseWritten(oldFile);
  if (error.reason == 0) error = Outcome(ReplacementStep::kNotDurable, closed);
  replacement->oldFile = -1;
  DeleteTemporaryFile(&replacement->newFile);
  return error;
}

// Writes the stream, a device or a pipe, to its end.
ReplacementError EndStream(Replacement* replacement) {
  int stream = replacement->oldFile;
  replacement->oldFile = -1;
  int synced = SyncFile(stream);
  int closed = CloseWritten(stream);
  return Outcome(ReplacementStep::kWrite, synced != 0 ? synced : closed);
}

// Renames the complete new file over the old one, durably. Where the rename
// finds the old file mounted over its name, which the first look could not
// tell, the new file is copied over it in place instead.
ReplacementError RenameOverOldFile(Replacement* replacement) {
  TemporaryFile* newFile = &replacement->newFile;
  // Writes by a builder without the right to keep the set-ID bits clear them:
  // the mode is given again after the last one.
  if (replacement->hasOld) {
    if (int error = RestoreMode(newFile->descriptor, replacement->mode)) {
      return DropNewFile(replacement, {ReplacementStep::kMode, error});
    }
  }
  if (int error = SyncFile(newFile->descriptor)) return DropNewFile(replacement, {ReplacementStep::kWrite, error});
  if (int error = NameTemporaryFile(newFile, replacement->target)) {
    return DropNewFile(replacement, {ReplacementStep::kReplace, error});
  }
  if (int error = FinishWriting(newFile)) return DropNewFile(replacement, {ReplacementStep::kWrite, error});
  if (int refused = RenameTemporaryFile(newFile, replacement->target)) {
    if (!RefusedByMount(refused)) return DropNewFile(replacement, {ReplacementStep::kReplace, refused});
    if (int error = TakeNameAway(newFile)) return DropNewFile(replacement, {ReplacementStep::kReplace, error});
    ReplacementError error = OpenOldFileInTurn(replacement, false);
    return error.reason != 0 ? error : CopyOverOldFile(replacement);
  }
  return Outcome(ReplacementStep::kDirectoryNotDurable, MakeRenameDurable(newFile, replacement->target));
}

// Opens the old file, no regular one, to write the new version to it.
ReplacementError BeginStream(Replacement* replacement, const char* path) {
  replacement->road = ReplacementRoad::kStream;
  return Outcome(ReplacementStep::kRewrite, OpenStream(path, &replacement->oldFile));
}

// Opens the old file to copy the new version over it in place, and makes
// the file that holds the new version until then.
ReplacementError BeginCopy(Replacement* replacement) {
  replacement->road = ReplacementRoad::kCopy;
  if (replacement->hasOld) {
    ReplacementError error = OpenOldFileInTurn(replacement, false);
    if (error.reason != 0) return error;
  }
  if (int error = CreateScratchFile(&replacement->newFile, replacement->target)) {
    AbandonReplacement(replacement);
    bool elsewhere = replacement->newFile.folder[0] != '\0';
    return {elsewhere ? ReplacementStep::kCreateElsewhere : ReplacementStep::kCreate, error};
  }
  return {};
}

}  // namespace

ReplacementError BeginReplacement(Replacement* replacement, const char* path, SayWaiting say) {
  *replacement = Replacement{};
  replacement->sayWaiting = say;
  replacement->oldFile = -1;
  replacement->newFile.descriptor = -1;
  OldFile old;
  if (int error = LookAtOldFile(path, replacement->target, &old)) return {ReplacementStep::kCreate, error};
  if (old.directory) return {ReplacementStep::kCreate, EISDIR};
  if (old.unreplaceable) return {ReplacementStep::kReplace, EPERM};
  replacement->hasOld = old.exists;
  replacement->mode = old.mode;
  if (old.exists && !old.regular) return BeginStream(replacement, path);
  // Where a rename could not replace the old file, or put a first one in an
  // append-only folder from which its temporary name could not go.
  if (old.folderAppendOnly || old.mountedOverItsName || old.othersInStickyFolder) return BeginCopy(replacement);
  int created = CreateTemporaryFile(&replacement->newFile, replacement->target);
  // A folder that takes no new file may still hold an old file that we may
  // write.
  if (old.exists && FolderRefusedNewFile(created)) return BeginCopy(replacement);
  if (created == 0) created = TakeRights(*replacement);
  if (created != 0) return DropNewFile(replacement, {ReplacementStep::kCreate, created});
  return {};
}

ReplacementError WriteToReplacement(Replacement* replacement, const char* bytes, std::size_t size) {
  if (int error = WriteAll(NewVersion(*replacement), bytes, size)) {
    bool elsewhere = replacement->road == ReplacementRoad::kCopy && replacement->newFile.folder[0] != '\0';
    return {elsewhere ? ReplacementStep::kWriteElsewhere : ReplacementStep::kWrite, error};
  }
  replacement->written += size;
  off_t pending = replacement->written - replacement->writebackStart;
  if (replacement->road != ReplacementRoad::kRename || pending < kWritebackStepBytes) return {};
  StartWritingBack(NewVersion(*replacement), replacement->writebackStart, pending);
  replacement->writebackStart = replacement->written;
  return {};
}

ReplacementError FinishReplacement(Replacement* replacement) {
  switch (replacement->road) {
    case ReplacementRoad::kStream:
      return EndStream(replacement);
    case ReplacementRoad::kCopy:
      return CopyOverOldFile(replacement);
    case ReplacementRoad::kRename:
      break;
  }
  return RenameOverOldFile(replacement);
}

void AbandonReplacement(Replacement* replacement) {
  DeleteTemporaryFile(&replacement->newFile);
  if (replacement->oldFile >= 0) CloseWritten(replacement->oldFile);
  replacement->oldFile = -1;
}
