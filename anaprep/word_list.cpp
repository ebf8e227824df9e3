#include "anaprep/word_list.h"

#include <cstring>

#include "support/strings.h"

namespace {

// Refills the buffer once it is used up; false at the end of the file or an
// error.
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
  int length = 0;
  while (length < kMaxWordBytes && HasByte(list)) {
    const char* at = list->buffer + list->next;
    const char* end = list->buffer + list->end;
    if (length == 0) {
      while (at < end && IsWhiteSpace(*at)) at++;
    }
    const char* start = at;
    const char* limit = end - start > kMaxWordBytes - length ? start + (kMaxWordBytes - length) : end;
    while (at < limit && !IsWhiteSpace(*at)) at++;
    std::memcpy(word + length, start, at - start);
    length += static_cast<int>(at - start);
    list->next = at - list->buffer;
    // Unless the buffer ran out, the word is complete (or the list is all
    // white space up to the buffer's end, and the loop reads on).
    if (at < end && length > 0) break;
  }
  word[length] = '\0';
  return length;
}
