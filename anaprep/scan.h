// The solver's scan: one pass over the sorted dictionary that finds every
// record with a given key.
#pragma once

// Reads the file open at `dictionary` from its current position to its end
// through one buffer, and calls onMatch with the word of every record whose
// key is exactly the `keyLength` bytes at `key`, in file order. Returns the
// number of matches. A line of 128 KiB or more is never a record. A file cut
// short by someone else during the pass ends the pass where it ends. A read
// error is fatal through Error, naming `fileName`. Memory stays the same
// whatever the size of the file.
long FindWordsWithKey(int dictionary, const char* fileName, const char* key, int keyLength,
                      void (*onMatch)(const char* word, int wordLength));
