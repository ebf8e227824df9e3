// The protocol of a replacement, the same on every system; what each system
// does at each step is in replacement_posix.cpp and replacement_windows.cpp.
#include "platform/replacement.h"

#include <cerrno>

#include "platform/file_identity.h"
#include "platform/replacement_system.h"
#include "platform/system.h"

namespace {

// Each call costs as much as writing a buffer, so writebacks are started a
// mebibyte at a time rather than for every buffer (bench/run).
constexpr off_t kWritebackStepBytes = 1 << 20;

// Copies what is left to read at `from` to `to`.
int CopyRest(int from, int to) {
  static char bytes[1 << 17];
  for (long got; (got = ReadSome(from, bytes, sizeof bytes)) != 0;) {
    if (got < 0) return errno;
    if (int error = WriteAll(to, bytes, got)) return error;
  }
  return 0;
}

// Rewrites the old file in place from the complete new file, which then goes.
// Until the old file's size changes, a failure keeps it whole; the copy
// itself is the one moment that only SIGKILL or a power cut can cut short.
ReplacementError CopyOverOldFile(Replacement* replacement) {
  ReplacementError error = {};
  if (replacement->oldFile < 0) {
    error = {ReplacementStep::kCreate, OpenToRewrite(replacement->target, true, &replacement->oldFile)};
  }
  int newFile = replacement->newFile.descriptor;
  int oldFile = replacement->oldFile;
  if (error.reason == 0) error = {ReplacementStep::kWrite, ReserveRoom(oldFile, replacement->written)};
  if (error.reason == 0) error.reason = Rewind(newFile);
  if (error.reason == 0) {
    HoldEndingSignals();
    error.reason = ResizeAndRewind(oldFile, replacement->written);
    if (error.reason == 0) error.reason = CopyRest(newFile, oldFile);
    ReleaseEndingSignals();
  }
  // A builder who does not own the old file may not give back the set-ID bits
  // that its writes cleared, as no other program could.
  if (error.reason == 0 && replacement->hasOld) {
    int restored = RestoreMode(oldFile, replacement->mode);
    if (restored != EPERM) error.reason = restored;
  }
  if (error.reason == 0) error.reason = SyncFile(oldFile);
  if (oldFile >= 0) {
    int closed = CloseWritten(oldFile);
    if (error.reason == 0) error = {ReplacementStep::kClose, closed};
  }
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
  if (synced != 0) return {ReplacementStep::kWrite, synced};
  return {ReplacementStep::kClose, closed};
}

// Renames the complete new file over the old one, or where the old file is
// mounted over its name, copies it over the old one in place.
ReplacementError RenameOverOldFile(Replacement* replacement) {
  TemporaryFile* newFile = &replacement->newFile;
  // Writes by a builder without the right to keep the set-ID bits clear them:
  // the mode is given again after the last one.
  ReplacementError error = {ReplacementStep::kCreate,
                            replacement->hasOld ? RestoreMode(newFile->descriptor, replacement->mode) : 0};
  if (error.reason == 0) error = {ReplacementStep::kWrite, SyncFile(newFile->descriptor)};
  if (error.reason == 0) error = PutInPlace(newFile, replacement->target);
  if (error.step == ReplacementStep::kRename && RefusedByMount(error.reason)) {
    error.reason = TakeBackTemporaryFile(newFile);
    if (error.reason == 0) {
      error = {ReplacementStep::kRewrite, OpenToRewrite(replacement->target, false, &replacement->oldFile)};
    }
    if (error.reason == 0) return CopyOverOldFile(replacement);
  }
  if (error.reason != 0) {
    DeleteTemporaryFile(newFile);
    return error;
  }
  return {ReplacementStep::kDirectorySync, MakeRenameDurable(newFile, replacement->target)};
}

}  // namespace

ReplacementError BeginReplacement(Replacement* replacement, const char* path) {
  *replacement = Replacement{};
  replacement->oldFile = -1;
  replacement->descriptor = -1;
  replacement->newFile.descriptor = -1;
  OldFile old;
  ReplacementError error = FindOldFile(path, replacement->target, &old);
  if (error.reason != 0) return error;
  replacement->hasOld = old.exists;
  replacement->mode = old.mode;
  if (old.exists && !old.regular) {
    replacement->road = ReplacementRoad::kStream;
    error = {ReplacementStep::kRewrite, OpenStream(path, &replacement->oldFile)};
    replacement->descriptor = replacement->oldFile;
    return error;
  }
  if (!old.inPlace) {
    error = {ReplacementStep::kCreate, CreateTemporaryFile(&replacement->newFile, replacement->target)};
    // A directory that takes no new file may still hold an old file that we
    // may write.
    bool refused = error.reason == EACCES || error.reason == EPERM;
    if (!refused || !old.exists) {
      if (error.reason == 0 && old.exists) {
        error.reason = TakeOverIdentity(replacement->newFile.descriptor, replacement->target);
      }
      if (error.reason != 0) DeleteTemporaryFile(&replacement->newFile);
      replacement->descriptor = replacement->newFile.descriptor;
      return error;
    }
  }
  replacement->road = ReplacementRoad::kCopy;
  if (old.exists) {
    error = {ReplacementStep::kRewrite, OpenToRewrite(replacement->target, false, &replacement->oldFile)};
    if (error.reason != 0) return error;
  }
  error = {ReplacementStep::kCreate, CreateScratchFile(&replacement->newFile, replacement->target)};
  if (error.reason != 0) AbandonReplacement(replacement);
  replacement->descriptor = replacement->newFile.descriptor;
  return error;
}

void StartWriteback(Replacement* replacement, std::size_t size) {
  replacement->written += size;
  off_t pending = replacement->written - replacement->writebackStart;
  if (replacement->road != ReplacementRoad::kRename || pending < kWritebackStepBytes) return;
  StartWritingBack(replacement->descriptor, replacement->writebackStart, pending);
  replacement->writebackStart = replacement->written;
}

ReplacementError FinishReplacement(Replacement* replacement) {
  replacement->descriptor = -1;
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
