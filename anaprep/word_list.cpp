#include "anaprep/word_list.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "anaprep/system.h"
#include "support/strings.h"

namespace {

// The end of the run at `start`, its first zero byte, or `limit`, whichever
// comes first. Reads whole blocks up to 48 bytes from `start`; the white space
// after the bytes read keeps the result within them.
const char* FindWordEnd(const char* start, const char* limit) {
#ifdef __SSE2__
  const __m128i controlsBase = _mm_set1_epi8('\t');
  const __m128i controlsSpan = _mm_set1_epi8('\r' - '\t');
  for (const char* block = start; block < limit; block += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    __m128i controls = _mm_sub_epi8(bytes, controlsBase);  // \t..\r become 0..4
    __m128i whiteSpace = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                      _mm_cmpeq_epi8(_mm_min_epu8(controls, controlsSpan), controls));
    __m128i stops = _mm_or_si128(whiteSpace, _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
    if (unsigned mask = _mm_movemask_epi8(stops)) {
      const char* end = block + __builtin_ctz(mask);
      return end < limit ? end : limit;
    }
  }
  return limit;
#else
  while (start < limit && *start != '\0' && !IsWhiteSpace(*start)) start++;
  return start;
#endif
}

// Moves the bytes from `keep` on to the buffer's start and reads more after
// them. A white space byte after the bytes read bounds every word search.
bool Refill(WordList* list, const char* keep) {
  std::size_t kept = list->end - keep;
  std::memmove(list->buffer, keep, kept);
  long got = ReadSome(list->descriptor, list->buffer + kept, sizeof list->buffer - kWordReadableBytes - kept);
  if (got < 0) {
    list->failed = true;
    return false;
  }
  list->atEnd = got == 0;
  list->next = list->buffer;
  list->end = list->buffer + kept + got;
  list->buffer[kept + got] = ' ';
  return true;
}

}  // namespace

void OpenWordList(WordList* list, int descriptor) {
  list->descriptor = descriptor;
  list->atEnd = false;
  list->failed = false;
  list->next = list->end = list->buffer;
}

bool ReadWord(WordList* list, Word* word) {
  for (;;) {
    const char* start = SkipWhiteSpace(list->next, list->end);
    if (start < list->end) {
      const char* limit = start + kMaxWordBytes;
      const char* end = FindWordEnd(start, limit);
      // A zero byte ends the word but not the run.
      const char* runEnd = end < limit && *end == '\0' ? SkipRun(end, limit) : end;
      // Unless the buffer ran out, the run is complete.
      if (runEnd < list->end || runEnd == limit || list->atEnd) {
        list->next = runEnd;
        *word = {start, static_cast<int>(end - start)};
        return true;
      }
    }
    if (list->atEnd || !Refill(list, start)) return false;
  }
}
