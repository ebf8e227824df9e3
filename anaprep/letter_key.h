// The letter key: a word's bytes in ascending order, two bytes compared as
// signed 8-bit numbers (0x80..0xFF before 0x00..0x7F; case is not folded).
// Two words are anagrams exactly when their keys are equal byte for byte.
#pragma once

// Rearranges the first `length` bytes of `word` in place into its letter key.
// The terminator and anything after it are untouched; a length below 2
// changes nothing. Allocates nothing.
void AlphabetizeWord(char* word, int length);

// Writes the letter key of the first `length` bytes of `word`, at most 41
// (a word of the word list), at `key`. For speed it reads and writes whole
// blocks of 16 bytes: `word` must be readable and `key` writable for `length`
// rounded up to a multiple of 16, at least 16 bytes, and the bytes of `key`
// past the letter key are left unspecified.
void WriteLetterKey(const char* word, int length, char* key);
