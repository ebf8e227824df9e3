/*
 * Makes the random suffix with a 64-bit linear congruential generator, seeded on first use from
 * two draws of std::random_device; the forced low bit keeps the state nonzero.
 */
#include "anaprep/temporary_name.h"

#include <cstdint>
#include <random>

void WriteTemporarySuffix(char* at) {
  static std::uint64_t state = 0;
  if (state == 0) state = (static_cast<std::uint64_t>(std::random_device()()) << 32) | std::random_device()() | 1;
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  at[0] = '.';
  for (std::size_t i = 1; i < kTemporarySuffixBytes; i++) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Uses the high bits, whose period is longer than the low bits'.
    at[i] = kDigits[(state >> 33) % (sizeof kDigits - 1)];
  }
  at[kTemporarySuffixBytes] = '\0';
}
