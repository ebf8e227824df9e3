// The suffix of a temporary name beside a file: the file's own name, a dot
// and six random letters or digits, as alphadictionary.txt.Xq3fZ9.
#pragma once

#include <cstddef>

// The bytes of the suffix, without its terminating zero byte.
constexpr std::size_t kTemporarySuffixBytes = 7;

// Writes the suffix and a terminating zero byte at `at` (8 bytes). Each call
// gives other letters; the first is seeded from the system's random source.
void WriteTemporarySuffix(char* at);
