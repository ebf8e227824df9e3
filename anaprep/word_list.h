// The word list: words separated by white space (space, \t, \n, \v, \f, \r),
// read as scanf's "%41s" reads them. A run of more than 41 bytes is split: its
// first 41 bytes are one word and the next word starts at its 42nd byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int kMaxWordBytes = 41;

// Bytes that can be read from the start of every word the reader gives, the
// word's and those after it, so that words can be copied in whole blocks.
constexpr int kWordReadableBytes = 48;

// Copies the `length` bytes of a word at `word` to `at` in whole blocks: 16
// bytes for a word of up to 16, else kWordReadableBytes, which must be
// readable at `word` and writable at `at`. Most words take the one block.
inline void CopyWordBlocks(char* at, const char* word, int length) {
  constexpr int kBlockBytes = 16;
  if (length <= kBlockBytes) {
    std::memcpy(at, word, kBlockBytes);
  } else {
    std::memcpy(at, word, kWordReadableBytes);
  }
}

// The bytes a word list reads at a time, and classifies at a time.
constexpr int kWordListReadBytes = 1 << 17;  // as large as an output buffer, for the same reason
constexpr int kWordListBlockBytes = 64;      // one bit each in a 64-bit mask
static_assert(kWordListBlockBytes >= kWordReadableBytes);

// A word list being read: the open file and one fixed read buffer. The
// bytes read are classified 64 at a time, so that the words of a block are
// found from two bit masks rather than byte by byte.
struct WordList {
  int descriptor;
  bool atEnd;                                             // the file has given its last byte
  bool failed;                                            // a read failed
  const char* next;                                       // the first byte not yet taken
  const char* end;                                        // the end of the bytes read
  const char* block;                                      // the 64 bytes classified, from here
  std::uint64_t starts;                                   // bit i: a run starts at block[i] and has not been taken yet
  std::uint64_t stops;                                    // bit i: block[i] is white space or zero, or past the end
  char buffer[kWordListReadBytes + kWordListBlockBytes];  // room to classify a block at any byte read
};

// A word in the list's buffer, valid until the next read.
struct Word {
  const char* bytes;  // kWordReadableBytes can be read from here
  int length;         // 0 to 41: up to the run's first zero byte, as with C strings
};

// Starts reading the file open at `descriptor` from its current position.
void OpenWordList(WordList* list, int descriptor);

// Finds the next run of white space-free bytes. A zero byte counts in the run
// like any other byte, but the word ends before it. Returns false at the end
// of the list or at a read error; after an error list->failed is set and
// errno tells the reason.
bool ReadWord(WordList* list, Word* word);
