// The letter key: a word's bytes in ascending order, two bytes compared as
// signed 8-bit numbers (0x80..0xFF before 0x00..0x7F; case is not folded).
// Two words are anagrams exactly when their keys are equal byte for byte.
#pragma once

// Rearranges the first `length` bytes of `word` in place into its letter key.
// The terminator and anything after it are untouched; a length below 2
// changes nothing. Allocates nothing.
void AlphabetizeWord(char* word, int length);
