#include "anaprep/word_list.h"

#include "support/strings.h"

namespace {

// Makes the next byte available; false at the end of the file or an error.
bool HasByte(WordList* list) {
  if (list->next < list->end) return true;
  list->next = 0;
  list->end = std::fread(list->buffer, 1, sizeof list->buffer, list->file);
  return list->end > 0;
}

}  // namespace

void OpenWordList(WordList* list, std::FILE* file) {
  list->file = file;
  list->next = 0;
  list->end = 0;
}

int ReadWord(WordList* list, char* word) {
  while (HasByte(list) && IsWhiteSpace(list->buffer[list->next])) list->next++;
  int length = 0;
  while (length < kMaxWordBytes && HasByte(list) && !IsWhiteSpace(list->buffer[list->next])) {
    word[length++] = list->buffer[list->next++];
  }
  word[length] = '\0';
  return length;
}
