#include "anasolve/held_answers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system.h"
#include "platform/temporary_file.h"

namespace {

char held[kHeldAnswerBytes];
std::size_t heldBytes = 0;
TemporaryFile spill = {-1, 0, "", ""};
std::int64_t spilledBytes = 0;  // written whole to the scratch file
bool straight = false;          // printed as they come, as no scratch file takes them

void PrintHeld() {
  std::fwrite(held, 1, heldBytes, stdout);
  heldBytes = 0;
}

// Prints what the scratch file holds and lets it go. Returns 0 or the errno
// of a failed read.
int PrintSpilled() {
  int error = spilledBytes > 0 ? Seek(spill.descriptor, 0) : 0;
  static char bytes[1 << 16];
  for (std::int64_t left = spilledBytes; error == 0 && left > 0;) {
    std::size_t got;
    std::size_t wanted = left < static_cast<std::int64_t>(sizeof bytes) ? static_cast<std::size_t>(left) : sizeof bytes;
    error = ReadSome(spill.descriptor, bytes, wanted, &got);
    // Shorter than what was written to it: the disk lost it.
    if (error == 0 && got == 0) error = EIO;
    std::fwrite(bytes, 1, got, stdout);
    left -= static_cast<std::int64_t>(got);
  }
  DeleteTemporaryFile(&spill);
  spilledBytes = 0;
  return error;
}

// Makes room in `held` for the next answer. Returns 0 or the errno of a
// failed read of the scratch file.
int MakeRoom() {
  if (straight) {
    PrintHeld();
    return 0;
  }
  // Where none can be made, there is none (descriptor -1).
  if (spill.descriptor < 0) CreateScratchFile(&spill, "answers");
  if (spill.descriptor >= 0 && WriteAll(spill.descriptor, held, heldBytes) == 0) {
    spilledBytes += static_cast<std::int64_t>(heldBytes);
    heldBytes = 0;
    return 0;
  }
  straight = true;
  int error = PrintSpilled();
  PrintHeld();
  return error;
}

int readBackError = 0;  // of the answers held now

}  // namespace

void HoldAnswer(const char* prefix, const char* word, int length) {
  std::size_t prefixLength = std::strlen(prefix);
  std::size_t lineLength = prefixLength + length + 1;
  if (heldBytes + lineLength > sizeof held) {
    int error = MakeRoom();
    if (readBackError == 0) readBackError = error;
  }
  char* at = held + heldBytes;
  std::memcpy(at, prefix, prefixLength);
  std::memcpy(at + prefixLength, word, length);
  at[lineLength - 1] = '\n';
  heldBytes += lineLength;
}

int PrintHeldAnswers() {
  int error = PrintSpilled();
  PrintHeld();
  if (error == 0) error = readBackError;
  readBackError = 0;
  straight = false;
  return error;
}
