// The sorted dictionary's record: one line holding a word of up to 41 bytes
// without white space, a comma and one space, the word's letter key, and a
// line ending (a line feed; on Windows a carriage return and a line feed).
// An empty word, from a zero byte at a word's start, is written as ", ",
// which no lookup reads as a record. Records stand in word-list order;
// nothing else is in the file.
#pragma once

#include "anaprep/word.h"
#include "platform/system.h"

// The longest record line: word, ", ", key and line ending.
constexpr int kMaxRecordBytes = 2 * kMaxWordBytes + 2 + kMostLineEndingBytes;

// Writes the record of the first `length` bytes of `word` (at most 41) into
// `out`, ended by the system's line ending, and returns the number of bytes
// written, 2 * length + 2 + kLineEndingLength. Copies whole
// blocks: kWordReadableBytes must be readable at `word` and kMaxRecordBytes
// writable at `out`, and the bytes of `out` past the record are left
// unspecified.
int FormatRecord(const char* word, int length, char* out);

// The fields of one record line; both point into the line.
struct Record {
  const char* word;
  int wordLength;
  const char* key;
  int keyLength;
};

// Reads the line [line, end), without its line feed, as a record. The
// separator is the first comma followed by a space or, in a line without one,
// the first comma. The word is what stands between the leading white space
// and the separator; after the separator's comma white space is skipped and
// the key is the run up to the next white space; the rest of the line is
// ignored (so a carriage return ends the key). Returns false, leaving *record
// undefined, for a line that does not give a word and a key of 1 to 41 bytes
// each, free of white space and zero bytes.
bool ParseRecord(const char* line, const char* end, Record* record);
