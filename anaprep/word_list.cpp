#include "anaprep/word_list.h"

#include <cerrno>
#include <cstring>

#include "anaprep/vectors.h"
#include "platform/system.h"
#include "support/strings.h"

namespace {

#ifdef ANAGRAM_VECTORS
// Bit i set where bytes[i] is white space, for 16 bytes.
unsigned WhiteSpaceBits(__m128i bytes) {
  __m128i controls = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));  // \t..\r become 0..4
  __m128i isControl = _mm_cmpeq_epi8(_mm_min_epu8(controls, _mm_set1_epi8('\r' - '\t')), controls);
  return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), isControl));
}

unsigned ZeroBits(__m128i bytes) { return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())); }
#else
// Eight bytes at a time as the lanes of a 64-bit number. Every sum below
// stays within its lane (seven bits plus at most 0x7F), so that each lane's
// top bit answers for its own byte alone.
constexpr std::uint64_t kEveryLane = 0x0101010101010101;
constexpr std::uint64_t kTopBits = 0x80 * kEveryLane;
constexpr std::uint64_t kLowBits = 0x7F * kEveryLane;

// The 8 bytes at `at`, byte i in lane i (bits 8i to 8i + 7) on every
// processor, whatever its byte order.
std::uint64_t LoadLanes(const char* at) {
  std::uint64_t lanes = 0;
  for (int i = 0; i < 8; i++) lanes |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return lanes;
}

// The top bit of each lane set where the lane holds `byte`.
std::uint64_t LanesEqualTo(std::uint64_t lanes, unsigned char byte) {
  const std::uint64_t differences = lanes ^ (byte * kEveryLane);
  return ~(((differences & kLowBits) + kLowBits) | differences) & kTopBits;
}

// The top bit of each lane set where its low seven bits are at least
// `least` (1 to 0x7F).
std::uint64_t LowBitsAtLeast(std::uint64_t lanes, unsigned char least) {
  return ((lanes & kLowBits) + (0x80 - least) * kEveryLane) & kTopBits;
}

// Bit i set where lane i's top bit is set: the multiplication adds every
// lane's bit into the top byte, lane i at bit 56 + i, with no carries.
unsigned TopBitsToMask(std::uint64_t topBits) {
  return static_cast<unsigned>(((topBits >> 7) * 0x0102040810204080) >> 56);
}

// Bit i set where byte i of the 8 at `at` is white space, and where it is zero.
void ClassifyLanes(const char* at, unsigned* whiteSpace, unsigned* zeros) {
  const std::uint64_t lanes = LoadLanes(at);
  const std::uint64_t controls = LowBitsAtLeast(lanes, '\t') & ~LowBitsAtLeast(lanes, '\r' + 1) & ~lanes;  // \t..\r
  *whiteSpace = TopBitsToMask(LanesEqualTo(lanes, ' ') | controls);
  *zeros = TopBitsToMask(LanesEqualTo(lanes, '\0'));
}
#endif

// The end of the run at `start`, its first zero byte, or `limit`, whichever
// comes first. Reads whole blocks up to 48 bytes from `start`; the white space
// after the bytes read keeps the result within them.
const char* FindWordEnd(const char* start, const char* limit) {
#ifdef ANAGRAM_VECTORS
  for (const char* block = start; block < limit; block += kVectorBytes) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    if (unsigned stops = WhiteSpaceBits(bytes) | ZeroBits(bytes)) {
      const char* end = block + __builtin_ctz(stops);
      return end < limit ? end : limit;
    }
  }
  return limit;
#else
  while (start < limit && *start != '\0' && !IsWhiteSpace(*start)) start++;
  return start;
#endif
}

// Classifies the 64 bytes at `at`, where a run may start: the reader moves on
// to a block only after white space, at a run's start, or where a run is
// split. Bytes past those read count as white space.
void ClassifyBlock(WordList* list, const char* at) {
  std::uint64_t whiteSpace = 0;
  std::uint64_t zeros = 0;
#ifdef ANAGRAM_VECTORS
  for (int i = 0; i < kClassifiedBlockBytes; i += kVectorBytes) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
    whiteSpace |= static_cast<std::uint64_t>(WhiteSpaceBits(bytes)) << i;
    zeros |= static_cast<std::uint64_t>(ZeroBits(bytes)) << i;
  }
#else
  for (int i = 0; i < kClassifiedBlockBytes; i += 8) {
    unsigned laneWhiteSpace, laneZeros;
    ClassifyLanes(at + i, &laneWhiteSpace, &laneZeros);
    whiteSpace |= static_cast<std::uint64_t>(laneWhiteSpace) << i;
    zeros |= static_cast<std::uint64_t>(laneZeros) << i;
  }
#endif
  if (list->end - at < kClassifiedBlockBytes) whiteSpace |= ~std::uint64_t{0} << (list->end - at);
  list->block = at;
  // A zero byte is part of its run: only white space separates runs.
  list->starts = ~whiteSpace & (whiteSpace << 1 | 1);
  list->stops = whiteSpace | zeros;
}

// Moves the bytes from `keep` on to the buffer's start and reads more after
// them. A white space byte after the bytes read bounds every word search.
bool Refill(WordList* list, const char* keep) {
  std::size_t kept = list->end - keep;
  std::memmove(list->buffer, keep, kept);
  if (list->beforeRead != nullptr) list->beforeRead();
  std::size_t got;
  if (int error = ReadSome(list->descriptor, list->buffer + kept, kWordListReadBytes - kept, &got)) {
    list->error = error;
    return false;
  }
  list->atEnd = got == 0;
  list->next = list->buffer;
  list->end = list->buffer + kept + got;
  list->buffer[kept + got] = ' ';
  return true;
}

// Reads the next word from list->next on, byte by byte, whatever it holds:
// runs of more than 41 bytes, zero bytes, the end of the buffer. Then the
// block after the word is classified.
bool ReadWordAtNext(WordList* list, Word* word) {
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
        ClassifyBlock(list, runEnd);
        *word = {start, static_cast<int>(end - start)};
        return true;
      }
    }
    if (list->atEnd || !Refill(list, start)) return false;
  }
}

}  // namespace

void OpenWordList(WordList* list, int descriptor, void (*beforeRead)()) {
  list->descriptor = descriptor;
  list->beforeRead = beforeRead;
  list->atEnd = false;
  list->error = 0;
  list->next = list->end = list->block = list->buffer;
  list->starts = list->stops = 0;
}

bool ReadWord(WordList* list, Word* word) {
  for (;;) {
    if (list->starts == 0) {
      const char* nextBlock = list->block + kClassifiedBlockBytes;
      if (nextBlock >= list->end) return ReadWordAtNext(list, word);
      ClassifyBlock(list, nextBlock);
      continue;
    }
    const char* start = list->block + __builtin_ctzll(list->starts);
    std::uint64_t stopsFromStart = list->stops >> (start - list->block);
    if (stopsFromStart != 0) {
      const char* end = start + __builtin_ctzll(stopsFromStart);
      // The common word: ended by white space within the bytes read.
      if (end - start <= kMaxWordBytes && end < list->end && *end != '\0') {
        list->starts &= list->starts - 1;
        list->next = end;
        *word = {start, static_cast<int>(end - start)};
        return true;
      }
    } else if (start > list->block) {
      // A word that goes on past the block starts the next one.
      ClassifyBlock(list, start);
      continue;
    }
    list->next = start;
    return ReadWordAtNext(list, word);
  }
}
