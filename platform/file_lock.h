// How lookups and the builds that rewrite a file in place share it, the same
// on every system. Every lock is one of a byte range far past the data of any
// file, so that it keeps out only the programs that take the same locks:
//   - the data lock, on the bytes before kTurnLockOffset: lookups share it for
//     as long as they read, and a copy over the file holds it alone;
//   - the turn lock, the byte at kTurnLockOffset: a build that rewrites the
//     file in place holds it alone from its start, so that such builds take
//     turns while lookups read on;
//   - the turnstile, the byte after it: a build that waits to copy holds it
//     alone, and each lookup passes through it (shares it for a moment) before
//     it takes the data lock, so that no new lookup starts while a copy waits
//     and a stream of lookups cannot keep a build out for ever.
// A lock goes when its file is closed. Every wait for another program is said
// once, after about a second (SayWaiting), and can be ended by a signal.
#pragma once

#include <cstdint>

constexpr std::int64_t kTurnLockOffset = std::int64_t{1} << 62;
constexpr std::int64_t kTurnstileOffset = kTurnLockOffset + 1;

// What a program waits for when another process holds a lock that it needs.
enum class LockWait {
  kOtherBuildsTurn,  // a build: another build rewriting the same file in place
  kLookupsReading,   // a build about to copy: lookups still reading the file
  kBuildCopying,     // a lookup: a build copying over the file, or waiting to
};

// Told once when a lock has been waited for about a second; `holder` is the
// process holding it, or 0 where the system does not tell. The wait goes on.
using SayWaiting = void (*)(LockWait what, long holder);

// Writes to standard error the line by which a program says that it waits:
// `waitingFor`, then " (process <holder> holds it)" where the holder is
// known, then "...".
void SayWaitOnStandardError(const char* waitingFor, long holder);

// Takes the data lock shared, for a lookup of the file open at `descriptor`
// for reading, once no build copies over it or waits to. Returns 0, or the
// errno of the failure, after which the file may not be read safely.
int LockToRead(int descriptor, SayWaiting say);

// Takes the turn lock of the file open at `descriptor` for writing.
int LockForTurn(int descriptor, SayWaiting say);

// Takes the turnstile and then the data lock, alone, for a copy over the file
// open at `descriptor` for writing.
int LockToCopy(int descriptor, SayWaiting say);
