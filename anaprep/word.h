// A word as both programs take it: its limit, its bytes and length, the bytes
// that may be read from its start, and its copy in whole vector blocks.
#pragma once

#include <cstring>

// The longest word; a longer run of the word list is split (word_list.h).
constexpr int kMaxWordBytes = 41;

// The bytes of one vector register, the block in which words are copied and
// their letter keys sorted.
constexpr int kVectorBytes = 16;

// Bytes that can be read from the start of every word the word list gives,
// the word's and those after it, so that words can be copied in whole
// blocks: three vector blocks, the first that hold 41 bytes.
constexpr int kWordReadableBytes = 3 * kVectorBytes;
static_assert(kWordReadableBytes >= kMaxWordBytes);

// A word: in the word list's buffer, valid until the list's next read.
struct Word {
  const char* bytes;  // kWordReadableBytes can be read from here
  int length;         // 0 to 41: up to the run's first zero byte, as with C strings
};

// Copies the `length` bytes of a word at `word` to `at` in whole blocks: one
// vector block for a word of up to 16 bytes, else kWordReadableBytes, which
// must be readable at `word` and writable at `at`. Most words take the one
// block.
inline void CopyWordBlocks(char* at, const char* word, int length) {
  if (length <= kVectorBytes) {
    std::memcpy(at, word, kVectorBytes);
  } else {
    std::memcpy(at, word, kWordReadableBytes);
  }
}
