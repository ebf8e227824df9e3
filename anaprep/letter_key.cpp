#include "anaprep/letter_key.h"

#include <climits>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Each byte goes straight to its place: the number of bytes below it, plus
// the equal bytes before it. The comparisons run over a fixed number of
// lanes padded with the highest value, with no branch on the data, so the
// compiler does them many at a time.
template <int kLanes>
void RankSort(char* word, int length) {
  alignas(16) signed char bytes[kLanes];
  std::memset(bytes, SCHAR_MAX, kLanes);
  std::memcpy(bytes, word, length);
#ifdef __SSE2__
  __m128i lanes[kLanes / 16];
  for (int k = 0; k < kLanes / 16; k++) lanes[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes) + k);
  for (int i = 0; i < length; i++) {
    __m128i byte = _mm_set1_epi8(bytes[i]);
    int rank = 0;
    for (int k = 0; k < kLanes / 16; k++) {
      unsigned below = _mm_movemask_epi8(_mm_cmpgt_epi8(byte, lanes[k]));
      unsigned equal = _mm_movemask_epi8(_mm_cmpeq_epi8(byte, lanes[k]));
      int before = i - 16 * k;  // lanes of this group that stand before byte i
      unsigned earlier = before <= 0 ? 0u : before >= 16 ? 0xFFFFu : (1u << before) - 1;
      rank += __builtin_popcount(below | (equal & earlier));
    }
    word[rank] = bytes[i];
  }
#else
  for (int i = 0; i < length; i++) {
    int rank = 0;
    for (int j = 0; j < kLanes; j++) rank += (bytes[j] < bytes[i]) + ((bytes[j] == bytes[i]) & (j < i));
    word[rank] = bytes[i];
  }
#endif
}

// For long lines: counts of every byte value, written back in signed order.
void CountingSort(char* word, int length) {
  int counts[256] = {};
  for (int i = 0; i < length; i++) counts[static_cast<signed char>(word[i]) - SCHAR_MIN]++;
  char* out = word;
  for (int value = SCHAR_MIN; value <= SCHAR_MAX; value++) {
    for (int n = counts[value - SCHAR_MIN]; n > 0; n--) *out++ = static_cast<char>(value);
  }
}

}  // namespace

void AlphabetizeWord(char* word, int length) {
  if (length < 2) return;
  if (length <= 16) {
    RankSort<16>(word, length);
  } else if (length <= 48) {
    RankSort<48>(word, length);
  } else {
    CountingSort(word, length);
  }
}
