// The locks of file_lock.h, on the byte-range locks each system gives
// (system.h).
#include "platform/file_lock.h"

#include <cerrno>
#include <cstdio>

#include "platform/system.h"

namespace {

// A lock that another program holds is tried again this often until about a
// second has passed; then the wait is said and left to the system, which
// wakes the program as the lock goes.
constexpr int kRetryMilliseconds = 10;
constexpr int kQuietRetries = 100;

// The wait of one call of file_lock.h: said once, however many locks it takes.
struct Wait {
  LockWait what;
  SayWaiting say;
  bool said;
};

int Lock(int descriptor, bool alone, std::int64_t start, std::int64_t length, Wait* wait) {
  int error = LockRange(descriptor, alone, start, length, false);
  for (int retry = 0; error == EAGAIN && !wait->said && retry < kQuietRetries; retry++) {
    Pause(kRetryMilliseconds);
    error = LockRange(descriptor, alone, start, length, false);
  }
  if (error != EAGAIN) return error;
  if (!wait->said) wait->say(wait->what, LockHolder(descriptor, alone, start, length));
  wait->said = true;
  return LockRange(descriptor, alone, start, length, true);
}

}  // namespace

void SayWaitOnStandardError(const char* waitingFor, long holder) {
  std::fputs(waitingFor, stderr);
  if (holder > 0) std::fprintf(stderr, " (process %ld holds it)", holder);
  std::fputs("...\n", stderr);
}

int LockToRead(int descriptor, SayWaiting say) {
  Wait wait{LockWait::kBuildCopying, say, false};
  if (int error = Lock(descriptor, false, kTurnstileOffset, 1, &wait)) return error;
  int error = Lock(descriptor, false, 0, kTurnLockOffset, &wait);
  // Held no longer than it takes to pass: a build waiting for the turnstile
  // would else wait for every lookup that passed after it.
  UnlockRange(descriptor, kTurnstileOffset, 1);
  return error;
}

int LockForTurn(int descriptor, SayWaiting say) {
  Wait wait{LockWait::kOtherBuildsTurn, say, false};
  return Lock(descriptor, true, kTurnLockOffset, 1, &wait);
}

int LockToCopy(int descriptor, SayWaiting say) {
  Wait wait{LockWait::kLookupsReading, say, false};
  if (int error = Lock(descriptor, true, kTurnstileOffset, 1, &wait)) return error;
  return Lock(descriptor, true, 0, kTurnLockOffset, &wait);
}
