// The word list: words separated by white space (space, \t, \n, \v, \f, \r),
// read as scanf's "%41s" reads them. A run of more than 41 bytes is split: its
// first 41 bytes are one word and the next word starts at its 42nd byte.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int kMaxWordBytes = 41;

// A word list being read: the open file and one fixed read buffer.
struct WordList {
  std::FILE* file;
  std::size_t next;
  std::size_t end;
  char buffer[1 << 16];
};

// Starts reading `file` from its current position.
void OpenWordList(WordList* list, std::FILE* file);

// Reads the next word into `word` (room for kMaxWordBytes + 1 bytes) and ends
// it with a zero byte. Returns the number of bytes taken, 1 to 41 (a zero
// byte in the list is taken like any other byte), or 0 at the end of the list
// or at a read error, which std::ferror(list->file) then tells apart.
int ReadWord(WordList* list, char* word);
