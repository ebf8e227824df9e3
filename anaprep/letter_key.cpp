#include "anaprep/letter_key.h"

#include <climits>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Counts of every byte value, written back in signed order.
void CountingSort(char* word, int length) {
  int counts[256] = {};
  for (int i = 0; i < length; i++) counts[static_cast<signed char>(word[i]) - SCHAR_MIN]++;
  char* out = word;
  for (int value = SCHAR_MIN; value <= SCHAR_MAX; value++) {
    for (int n = counts[value - SCHAR_MIN]; n > 0; n--) *out++ = static_cast<char>(value);
  }
}

#ifdef __SSE2__
// Odd-even transposition sort of up to 16 bytes in one vector register:
// `length` rounds of exchanging neighbours, all pairs of a round at once,
// with no branch on the data. Flipping the top bit turns the signed order
// into the unsigned one of the minimum and maximum instructions; the lanes
// past the word hold the highest value and stay where they are.
void TranspositionSort(char* word, int length) {
  alignas(16) char bytes[16];
  std::memset(bytes, SCHAR_MAX, sizeof bytes);
  std::memcpy(bytes, word, length);
  const __m128i topBit = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i evenLanes = _mm_set1_epi16(0x00FF);
  const __m128i oddLanes = _mm_andnot_si128(evenLanes, _mm_set1_epi8(-1));
  // Rounds on pairs (1,2) .. (13,14) leave lane 15 alone.
  const __m128i lastLane = _mm_slli_si128(_mm_cvtsi32_si128(0xFF), 15);
  const __m128i innerOddLanes = _mm_andnot_si128(lastLane, oddLanes);
  __m128i v = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)), topBit);
  // Rounds go in pairs; a round more than needed changes nothing.
  for (int round = 0; round < length; round += 2) {
    __m128i lower = _mm_min_epu8(v, _mm_srli_si128(v, 1));   // lane j: min(v[j], v[j + 1])
    __m128i higher = _mm_max_epu8(v, _mm_slli_si128(v, 1));  // lane j: max(v[j - 1], v[j])
    v = _mm_or_si128(_mm_and_si128(lower, evenLanes), _mm_and_si128(higher, oddLanes));
    lower = _mm_min_epu8(v, _mm_srli_si128(v, 1));
    higher = _mm_max_epu8(v, _mm_slli_si128(v, 1));
    v = _mm_or_si128(_mm_or_si128(_mm_and_si128(lower, innerOddLanes), _mm_and_si128(higher, evenLanes)),
                     _mm_and_si128(v, lastLane));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_xor_si128(v, topBit));
  std::memcpy(word, bytes, length);
}
#endif

}  // namespace

void AlphabetizeWord(char* word, int length) {
  if (length < 2) return;
#ifdef __SSE2__
  if (length <= 16) return TranspositionSort(word, length);
#endif
  CountingSort(word, length);
}
