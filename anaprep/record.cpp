#include "anaprep/record.h"

#include <cstring>

#include "anaprep/letter_key.h"
#include "platform/bytes.h"
#include "support/strings.h"

namespace {

bool IsField(const char* field, const char* end) {
  return end - field >= 1 && end - field <= kMaxWordBytes && std::memchr(field, '\0', end - field) == nullptr;
}

// Finds the separator's comma in a line whose word starts at `word` and whose
// first run of non-white bytes ends at `runEnd`; null when the word would be
// empty or hold white space.
const char* FindSeparator(const char* word, const char* runEnd, const char* end) {
  // No space stands inside the run, so the first ", " of the line can only
  // close the run.
  if (runEnd < end && *runEnd == ' ' && runEnd > word && runEnd[-1] == ',') return runEnd - 1;
  if (FindBytes(runEnd, end, ", ", 2) != nullptr) return nullptr;
  return static_cast<const char*>(std::memchr(word, ',', runEnd - word));
}

}  // namespace

int FormatRecord(const char* word, int length, char* out) {
  CopyWordBlocks(out, word, length);
  out[length] = ',';
  out[length + 1] = ' ';
  char* key = out + length + 2;
  WriteLetterKey(word, length, key);
  std::memcpy(key + length, kLineEnding, kMostLineEndingBytes);
  return 2 * length + 2 + kLineEndingLength;
}

bool ParseRecord(const char* line, const char* end, Record* record) {
  const char* word = SkipWhiteSpace(line, end);
  const char* runEnd = SkipRun(word, end);
  const char* comma = FindSeparator(word, runEnd, end);
  if (comma == nullptr) return false;
  const char* key = SkipWhiteSpace(comma + 1, end);
  const char* keyEnd = SkipRun(key, end);
  if (!IsField(word, comma) || !IsField(key, keyEnd)) return false;
  *record = {word, static_cast<int>(comma - word), key, static_cast<int>(keyEnd - key)};
  return true;
}
