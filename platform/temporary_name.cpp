/*
 * Builds a name beside a file by copying the target's directory part and as much of its own name
 * as `nameLimit` allows, then appending a dot and random letters or digits. The letters come from
 * one generator that is seeded on the first call and advanced at every call, so each call in a
 * process continues the same sequence.
 */
#include "platform/temporary_name.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/paths.h"
#include "platform/system.h"

namespace {

// Writes a dot, six random letters or digits and a terminating zero byte.
void WriteSuffix(char* at) {
  static std::uint64_t state = 0;
  // Zero marks a generator not yet seeded; or-ing in 1 keeps the seed nonzero, so seeding happens
  // only once.
  if (state == 0) state = RandomBits() | 1;
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  at[0] = '.';
  for (std::size_t i = 1; i < kTemporarySuffixBytes; i++) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    at[i] = kDigits[(state >> 33) % (sizeof kDigits - 1)];
  }
  at[kTemporarySuffixBytes] = '\0';
}

}  // namespace

int MakeTemporaryName(const char* target, long nameLimit, char* name) {
  std::size_t directoryLength = DirectoryPartLength(target);
  std::size_t ownLength = std::strlen(target + directoryLength);
  if (nameLimit > 0 && ownLength + kTemporarySuffixBytes > static_cast<std::size_t>(nameLimit)) {
    // For example, "alphadictionary.txt" (19 bytes) with a limit of 10: 19 + 7 > 10, so 3 bytes
    // are kept, giving "alp" and the suffix. A limit of 7 or less keeps none of the own name.
    ownLength = nameLimit > static_cast<long>(kTemporarySuffixBytes) ? nameLimit - kTemporarySuffixBytes : 0;
  }
  std::size_t length = directoryLength + ownLength;
  // The + 1 is for the terminating zero byte.
  if (length + kTemporarySuffixBytes + 1 > PATH_MAX) return ENAMETOOLONG;
  std::memcpy(name, target, length);
  WriteSuffix(name + length);
  return 0;
}
