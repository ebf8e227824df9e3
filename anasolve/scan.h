// The solver's reading of the sorted dictionary: one pass over it that finds
// every record with a given key.
#pragma once

#include <cstddef>

// The scan reads through one buffer of this size. A larger buffer saves
// reads on a large dictionary but costs every lookup the page faults of its
// first use, which on a small one weigh more.
constexpr std::size_t kScanBufferBytes = 1 << 17;

// Reads the file open at `dictionary` from its current position to its end
// through one buffer of kScanBufferBytes, calls onMatch with the word of
// every record whose key is exactly the `keyLength` bytes at `key`, in file
// order, and writes the number of matches to `matches`. A line must fit the
// buffer with its line feed to be read as a record: one of 128 KiB or more
// before its line feed never is. A file cut short by someone else during the
// pass ends the pass where it ends. Returns 0, or the errno of a failed
// read, which ends the pass. Memory stays the same whatever the size of the
// file.
int FindWordsWithKey(int dictionary, const char* key, int keyLength, void (*onMatch)(const char* word, int wordLength),
                     long* matches);
