// Output gathered in one large buffer and written out by write(2) when it is
// full, so that every byte is copied once and every write is large.
#pragma once

#include <cstddef>

// 128 KiB: large enough that writes stay few, small enough that its pages,
// each faulted in once, cost less than the writes they save (bench/run).
constexpr std::size_t kOutputBufferBytes = 1 << 17;

struct Output {
  std::size_t used;
  char bytes[kOutputBufferBytes];
};

// Writes out what `output` holds to `descriptor` and empties it, also when the
// write fails. Returns 0, or the errno of the write that failed.
int WriteOut(Output* output, int descriptor);
