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

// {} when `reason` is 0, else the failure of `step`.
ReplacementError Outcome(ReplacementStep step, int reason) {
  return reason == 0 ? ReplacementError{} : ReplacementError{step, reason};
}

// The descriptor that the new version is written to.
int NewVersion(const Replacement& replacement) {
  return replacement.road == ReplacementRoad::kStream ? replacement.oldFile : replacement.newFile.descriptor;
}

// Copies what is left to read at `from` to `to`.
int CopyRest(int from, int to) {
  static char bytes[1 << 17];
  for (;;) {
    std::size_t got;
    if (int error = ReadSome(from, bytes, sizeof bytes, &got)) return error;
    if (got == 0) return 0;
    if (int error = WriteAll(to, bytes, got)) return error;
  }
}

// Rewrites the old file in place from the complete new file, which then goes.
// Until the old file's size changes, a failure keeps it whole; the copy
// itself is the one moment that only SIGKILL or a power cut can cut short.
ReplacementError CopyOverOldFile(Replacement* replacement) {
  if (replacement->oldFile < 0) {
    int opened = OpenToRewrite(replacement->target, true, &replacement->oldFile);
    if (opened != 0) {
      DeleteTemporaryFile(&replacement->newFile);
      return {ReplacementStep::kCreate, opened};
    }
  }
  int newFile = replacement->newFile.descriptor;
  int oldFile = replacement->oldFile;
  int error = ReserveRoom(oldFile, replacement->written);
  if (error == 0) error = Rewind(newFile);
  if (error == 0) {
    HoldEndingSignals();
    error = ResizeAndRewind(oldFile, replacement->written);
    if (error == 0) error = CopyRest(newFile, oldFile);
    ReleaseEndingSignals();
  }
  // A builder who does not own the old file may not give back the set-ID bits
  // that its writes cleared, as no other program could.
  if (error == 0 && replacement->hasOld) {
    int restored = RestoreMode(oldFile, replacement->mode);
    if (restored != EPERM) error = restored;
  }
  if (error == 0) error = SyncFile(oldFile);
  int closed = CloseWritten(oldFile);
  if (error == 0) error = closed;
  replacement->oldFile = -1;
  DeleteTemporaryFile(&replacement->newFile);
  return Outcome(ReplacementStep::kWrite, error);
}

// Writes the stream, a device or a pipe, to its end.
ReplacementError EndStream(Replacement* replacement) {
  int stream = replacement->oldFile;
  replacement->oldFile = -1;
  int synced = SyncFile(stream);
  int closed = CloseWritten(stream);
  return Outcome(ReplacementStep::kWrite, synced != 0 ? synced : closed);
}

// Renames the complete new file over the old one, or where the old file is
// mounted over its name, copies it over the old one in place.
ReplacementError RenameOverOldFile(Replacement* replacement) {
  TemporaryFile* newFile = &replacement->newFile;
  // Writes by a builder without the right to keep the set-ID bits clear them:
  // the mode is given again after the last one.
  ReplacementError error =
      Outcome(ReplacementStep::kCreate, replacement->hasOld ? RestoreMode(newFile->descriptor, replacement->mode) : 0);
  if (error.reason == 0) error = Outcome(ReplacementStep::kWrite, SyncFile(newFile->descriptor));
  if (error.reason == 0) error = PutInPlace(newFile, replacement->target);
  if (error.step == ReplacementStep::kRename && RefusedByMount(error.reason)) {
    error = Outcome(ReplacementStep::kRename, TakeBackTemporaryFile(newFile));
    if (error.reason == 0) {
      error = Outcome(ReplacementStep::kRewrite, OpenToRewrite(replacement->target, false, &replacement->oldFile));
    }
    if (error.reason == 0) return CopyOverOldFile(replacement);
  }
  if (error.reason != 0) {
    DeleteTemporaryFile(newFile);
    return error;
  }
  return Outcome(ReplacementStep::kDirectorySync, MakeRenameDurable(newFile, replacement->target));
}

}  // namespace

ReplacementError BeginReplacement(Replacement* replacement, const char* path) {
  *replacement = Replacement{};
  replacement->oldFile = -1;
  replacement->newFile.descriptor = -1;
  OldFile old;
  ReplacementError error = FindOldFile(path, replacement->target, &old);
  if (error.reason != 0) return error;
  replacement->hasOld = old.exists;
  replacement->mode = old.mode;
  if (old.exists && !old.regular) {
    replacement->road = ReplacementRoad::kStream;
    return Outcome(ReplacementStep::kRewrite, OpenStream(path, &replacement->oldFile));
  }
  if (!old.inPlace) {
    int created = CreateTemporaryFile(&replacement->newFile, replacement->target);
    // A directory that takes no new file may still hold an old file that we
    // may write.
    bool refused = created == EACCES || created == EPERM;
    if (!refused || !old.exists) {
      if (created == 0 && old.exists) created = TakeOverIdentity(replacement->newFile.descriptor, replacement->target);
      if (created != 0) DeleteTemporaryFile(&replacement->newFile);
      return Outcome(ReplacementStep::kCreate, created);
    }
  }
  replacement->road = ReplacementRoad::kCopy;
  if (old.exists) {
    error = Outcome(ReplacementStep::kRewrite, OpenToRewrite(replacement->target, false, &replacement->oldFile));
    if (error.reason != 0) return error;
  }
  error = Outcome(ReplacementStep::kCreate, CreateScratchFile(&replacement->newFile, replacement->target));
  if (error.reason != 0) AbandonReplacement(replacement);
  return error;
}

int WriteToReplacement(Replacement* replacement, const char* bytes, std::size_t size) {
  if (int error = WriteAll(NewVersion(*replacement), bytes, size)) return error;
  replacement->written += size;
  off_t pending = replacement->written - replacement->writebackStart;
  if (replacement->road != ReplacementRoad::kRename || pending < kWritebackStepBytes) return 0;
  StartWritingBack(NewVersion(*replacement), replacement->writebackStart, pending);
  replacement->writebackStart = replacement->written;
  return 0;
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
