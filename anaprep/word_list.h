// The word list: words separated by white space (space, \t, \n, \v, \f, \r),
// read as scanf's "%41s" reads them. A run of more than 41 bytes is split: its
// first 41 bytes are one word and the next word starts at its 42nd byte.
#pragma once

#include <cstdint>

#include "anaprep/word.h"

// The bytes a word list reads at a time, and classifies at a time.
constexpr int kWordListReadBytes = 1 << 17;  // larger reads are no faster and cost page faults
constexpr int kClassifiedBlockBytes = 64;    // one bit each in a 64-bit mask
static_assert(kClassifiedBlockBytes >= kWordReadableBytes);

// A word list being read: the open file and one fixed read buffer. The
// bytes read are classified 64 at a time, so that the words of a block are
// found from two bit masks rather than byte by byte.
//
// The reader moves on to a block only after white space, at a run's start,
// or where a run is split, so that while no run starts in the classified
// block (starts is 0), its bytes from `next` to the block's end are white
// space, and the next run starts in a later block. A white space byte after
// the bytes read bounds every search for a word's end.
struct WordList {
  int descriptor;
  void (*beforeRead)();  // null, or called before each read of the file
  bool atEnd;            // the file has given its last byte
  int error;             // the errno of a failed read; 0 while none failed
  const char* next;      // the first byte not yet taken
  const char* end;       // the end of the bytes read
  const char* block;     // the 64 bytes classified, from here
  std::uint64_t starts;  // bit i: a run starts at block[i] and has not been taken yet
  std::uint64_t stops;   // bit i: block[i] is white space or zero, or past the end
  char buffer[kWordListReadBytes + kClassifiedBlockBytes];  // room to classify a block at any byte read
};

// Starts reading the file open at `descriptor` from its current position.
// `beforeRead`, unless null, is called before each read of it, which may wait
// for its writer: the caller's moment to show what it has gathered.
void OpenWordList(WordList* list, int descriptor, void (*beforeRead)() = nullptr);

// Finds the next run of white space-free bytes. A zero byte counts in the run
// like any other byte, but the word ends before it. Returns false at the end
// of the list or at a read error, whose errno list->error then keeps.
bool ReadWord(WordList* list, Word* word);
