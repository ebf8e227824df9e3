// Output gathered in one large buffer and written out by write(2) when it is
// full, so that every byte is copied once and every write is large.
#pragma once

#include <cstddef>

// 512 KiB: the kernel takes writes of this size into a file for less per
// byte than writes of 128 KiB, which a large dictionary shows; on a small one
// its pages, each faulted in once, cost about what the writes they save did
// (bench/run).
constexpr std::size_t kOutputBufferBytes = 1 << 19;

struct Output {
  std::size_t used;
  char bytes[kOutputBufferBytes];
};

// Writes out what `output` holds to `descriptor` and empties it, also when the
// write fails. Returns 0, or the errno of the write that failed.
int WriteOut(Output* output, int descriptor);
