#include "anaprep/record.h"

#include <cerrno>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "anaprep/letter_key.h"
#include "support/core.h"
#include "support/strings.h"

namespace {

constexpr std::size_t kReadBufferBytes = 1 << 17;

const char* SkipWhiteSpace(const char* from, const char* end) {
  while (from < end && IsWhiteSpace(*from)) from++;
  return from;
}

const char* SkipRun(const char* from, const char* end) {
  while (from < end && !IsWhiteSpace(*from)) from++;
  return from;
}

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
  if (memmem(runEnd, end - runEnd, ", ", 2) != nullptr) return nullptr;
  return static_cast<const char*>(std::memchr(word, ',', runEnd - word));
}

// Finds the first place in [from, end) where the key's bytes stand.
const char* FindKey(const char* from, const char* end, const char* key, int keyLength) {
#ifdef __SSE2__
  // Thirty-two places at a time: only where the key's first and last bytes
  // both match are the bytes between compared.
  std::size_t size = end - from;
  std::size_t place = 0;
  const __m128i first = _mm_set1_epi8(key[0]);
  const __m128i last = _mm_set1_epi8(key[keyLength - 1]);
  auto candidatesAt = [&](std::size_t at) -> unsigned {
    __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + keyLength - 1));
    return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last)));
  };
  for (; place + keyLength + 31 <= size; place += 32) {
    for (unsigned candidates = candidatesAt(place) | candidatesAt(place + 16) << 16; candidates != 0;
         candidates &= candidates - 1) {
      const char* candidate = from + place + __builtin_ctz(candidates);
      if (std::memcmp(candidate, key, keyLength) == 0) return candidate;
    }
  }
  from += place;
#endif
  return static_cast<const char*>(memmem(from, end - from, key, keyLength));
}

// Counts and reports the matching records among the complete lines of
// [begin, end); the last line may lack its line feed.
long MatchLines(const char* begin, const char* end, const char* key, int keyLength, void (*onMatch)(const char*, int)) {
  long matches = 0;
  const char* cursor = begin;
  // A matching line holds the key, so only lines around its hits are read.
  while (const char* hit = FindKey(cursor, end, key, keyLength)) {
    const char* lineStart = static_cast<const char*>(memrchr(cursor, '\n', hit - cursor));
    lineStart = lineStart == nullptr ? cursor : lineStart + 1;
    const char* lineEnd = static_cast<const char*>(std::memchr(hit, '\n', end - hit));
    if (lineEnd == nullptr) lineEnd = end;
    Record record;
    if (ParseRecord(lineStart, lineEnd, &record) && record.keyLength == keyLength &&
        std::memcmp(record.key, key, keyLength) == 0) {
      onMatch(record.word, record.wordLength);
      matches++;
    }
    if (lineEnd == end) break;
    cursor = lineEnd + 1;
  }
  return matches;
}

}  // namespace

int FormatRecord(const char* word, int length, char* out) {
  std::memcpy(out, word, length);
  out[length] = ',';
  out[length + 1] = ' ';
  char* key = out + length + 2;
  std::memcpy(key, word, length);
  AlphabetizeWord(key, length);
  key[length] = '\n';
  return 2 * length + 3;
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

long FindWordsWithKey(std::FILE* dictionary, const char* fileName, const char* key, int keyLength,
                      void (*onMatch)(const char* word, int wordLength)) {
  bool searchable = keyLength >= 1 && keyLength <= kMaxWordBytes;
  char* buffer = static_cast<char*>(GetBlock(kReadBufferBytes));
  std::size_t held = 0;  // bytes of an unfinished line kept at the buffer's start
  bool skippingLongLine = false;
  long matches = 0;
  while (true) {
    std::size_t got = std::fread(buffer + held, 1, kReadBufferBytes - held, dictionary);
    if (got == 0) {
      if (std::ferror(dictionary)) Error("cannot read %s: %s", fileName, std::strerror(errno));
      if (searchable && !skippingLongLine) matches += MatchLines(buffer, buffer + held, key, keyLength, onMatch);
      break;
    }
    char* end = buffer + held + got;
    auto* lastNewline = static_cast<char*>(memrchr(buffer, '\n', end - buffer));
    if (lastNewline == nullptr) {
      held = end - buffer;
      if (held == kReadBufferBytes) {
        skippingLongLine = true;
        held = 0;
      }
      continue;
    }
    char* linesStart = buffer;
    if (skippingLongLine) {
      linesStart = static_cast<char*>(std::memchr(buffer, '\n', end - buffer)) + 1;
      skippingLongLine = false;
    }
    if (searchable) matches += MatchLines(linesStart, lastNewline + 1, key, keyLength, onMatch);
    held = end - (lastNewline + 1);
    std::memmove(buffer, lastNewline + 1, held);
  }
  FreeBlock(buffer);
  return matches;
}
