#include "anaprep/letter_key.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "anaprep/vectors.h"
#include "anaprep/word.h"

namespace {

// Writes the key of a word of at most 41 bytes at `key`, which may be the
// word itself. Each byte is counted, and marked in a bit map of the 256
// values in signed order; the walk visits only the marked values, a few
// instructions each, and writes each count back as one store of eight bytes
// of its value, of which the next store overwrites all but the count. A sort
// that compares bytes mispredicts about once a byte; this one about once a
// word.
void CountingSortInRuns(const char* word, int length, char* key) {
  unsigned char counts[256] = {};
  std::uint64_t present[4] = {};
  for (int i = 0; i < length; i++) {
    const int place = static_cast<signed char>(word[i]) - SCHAR_MIN;  // 0 for -128
    counts[place]++;
    present[place / 64] |= std::uint64_t{1} << (place % 64);
  }
  constexpr int kRunBytes = 8;
  constexpr std::uint64_t kEveryByte = 0x0101010101010101;
  char sorted[kMaxWordBytes + kRunBytes];
  char* out = sorted;
  for (int quarter = 0; quarter < 4; quarter++) {
    for (std::uint64_t marks = present[quarter]; marks != 0; marks &= marks - 1) {
      const int place = 64 * quarter + __builtin_ctzll(marks);
      const std::uint64_t run = kEveryByte * static_cast<unsigned char>(place + SCHAR_MIN);
      int n = counts[place];
      for (; n > kRunBytes; n -= kRunBytes, out += kRunBytes) std::memcpy(out, &run, kRunBytes);
      std::memcpy(out, &run, kRunBytes);
      out += n;
    }
  }
  std::memcpy(key, sorted, length);
}

// Counts of every byte value, written back in signed order: for a line typed
// at the solver, which may be of any length.
void CountingSort(char* word, int length) {
  int counts[256] = {};
  for (int i = 0; i < length; i++) counts[static_cast<signed char>(word[i]) - SCHAR_MIN]++;
  char* out = word;
  for (int value = SCHAR_MIN; value <= SCHAR_MAX; value++) {
    for (int n = counts[value - SCHAR_MIN]; n > 0; n--) *out++ = static_cast<char>(value);
  }
}

#ifdef ANAGRAM_VECTORS
// Words of up to two blocks are sorted in vector registers, longer ones by
// counting.
constexpr int kBlockBytes = kVectorBytes;
constexpr int kShortWordBytes = 2 * kBlockBytes;

using Lanes = std::array<unsigned char, kBlockBytes>;

// Loads a step's table of lanes.
__m128i LoadLanes(const Lanes& lanes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data())); }

// One step of a sorting network on a 16-byte block: for every pair of lanes
// it names, the lower lane takes the smaller byte of the two and the upper
// lane the larger.
struct SortStep {
  int distance;    // from the lower lane of each pair to its upper lane
  Lanes notLower;  // 0x00 in lower lanes, 0xFF elsewhere
  Lanes upper;     // 0xFF in upper lanes, 0x00 elsewhere
};

constexpr void AddPair(SortStep* step, int lowerLane) {
  step->notLower[lowerLane] = 0x00;
  step->upper[lowerLane + step->distance] = 0xFF;
}

constexpr SortStep StepOfDistance(int distance) {
  SortStep step{distance, {}, {}};
  step.notLower.fill(0xFF);
  return step;
}

// Batcher's odd-even merge sort of 16 lanes.
constexpr std::array<SortStep, 10> kBlockSortSteps = [] {
  std::array<SortStep, 10> steps{};
  int next = 0;
  for (int merged = 1; merged < kBlockBytes; merged *= 2) {
    for (int distance = merged; distance >= 1; distance /= 2) {
      SortStep& step = steps[next++] = StepOfDistance(distance);
      for (int j = distance % merged; j + distance < kBlockBytes; j += 2 * distance) {
        for (int i = 0; i < distance && i + j + distance < kBlockBytes; i++) {
          if ((i + j) / (2 * merged) == (i + j + distance) / (2 * merged)) AddPair(&step, i + j);
        }
      }
    }
  }
  return steps;
}();

// Sorts a bitonic block (ascending then descending, or the reverse).
constexpr std::array<SortStep, 4> kBitonicSortSteps = [] {
  std::array<SortStep, 4> steps{};
  int next = 0;
  for (int distance = kBlockBytes / 2; distance >= 1; distance /= 2) {
    SortStep& step = steps[next++] = StepOfDistance(distance);
    for (int lane = 0; lane < kBlockBytes; lane++) {
      if ((lane & distance) == 0) AddPair(&step, lane);
    }
  }
  return steps;
}();

// Lanes hold bytes with the top bit flipped, so that the unsigned minimum and
// maximum order them as signed bytes. A lane in no pair keeps its byte: it
// meets 0xFF in the minimum and 0x00 in the maximum.
template <const auto& kSteps, std::size_t kIndex>
__m128i ApplySortStep(__m128i v) {
  constexpr int kDistance = kSteps[kIndex].distance;
  __m128i lowered = _mm_min_epu8(v, _mm_or_si128(_mm_srli_si128(v, kDistance), LoadLanes(kSteps[kIndex].notLower)));
  return _mm_max_epu8(lowered, _mm_and_si128(_mm_slli_si128(v, kDistance), LoadLanes(kSteps[kIndex].upper)));
}

// Applies every step in order: a fixed series, with no branch on the data.
template <const auto& kSteps, std::size_t... kIndex>
__m128i ApplySortSteps(__m128i v, std::index_sequence<kIndex...>) {
  ((v = ApplySortStep<kSteps, kIndex>(v)), ...);
  return v;
}

template <const auto& kSteps>
__m128i ApplySortSteps(__m128i v) {
  return ApplySortSteps<kSteps>(v, std::make_index_sequence<kSteps.size()>());
}

const __m128i kTopBit = _mm_set1_epi8(static_cast<char>(0x80));

// 0x00 then 0xFF: the 16 bytes from kBlockBytes - length on mark the lanes
// past a word of `length` bytes.
constexpr std::array<unsigned char, std::size_t{2}* kBlockBytes> kPastWordMasks = [] {
  std::array<unsigned char, std::size_t{2} * kBlockBytes> masks{};
  for (int i = kBlockBytes; i < 2 * kBlockBytes; i++) masks[i] = 0xFF;
  return masks;
}();

// 0xFF in the lanes past the first `length` bytes (0 to 16), 0x00 in theirs.
__m128i PastWordLanes(int length) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPastWordMasks.data() + kBlockBytes - length));
}

// Loads the first `length` bytes at `bytes` (at most 16 count) with their top
// bits flipped; the lanes past them hold the highest value, so they sort last.
__m128i LoadBlock(const char* bytes, int length) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return _mm_or_si128(_mm_xor_si128(v, kTopBit), PastWordLanes(length < kBlockBytes ? length : kBlockBytes));
}

void StoreBlock(char* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_xor_si128(v, kTopBit)); }

__m128i ReverseBlock(__m128i v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Merges two sorted blocks into 32 sorted bytes, `low` then `high`: the
// first block against the second one reversed leaves the 16 smallest bytes
// and the 16 largest as two bitonic blocks.
void MergeBlocks(__m128i* low, __m128i* high) {
  __m128i reversed = ReverseBlock(*high);
  *high = ApplySortSteps<kBitonicSortSteps>(_mm_max_epu8(*low, reversed));
  *low = ApplySortSteps<kBitonicSortSteps>(_mm_min_epu8(*low, reversed));
}

// Where the processor has SSE4.1, a step takes four instructions rather than
// six: a byte shuffle brings every lane its partner, and a blend of their
// signed minimum and maximum gives the lower lane of each pair the one and
// the upper lane the other.
struct ShuffleStep {
  Lanes partner;  // the lane each lane meets; a lane in no pair meets itself
  Lanes upper;    // 0xFF in upper lanes, 0x00 elsewhere
};

template <const auto& kSteps>
constexpr auto ShuffleStepsOf() {
  std::array<ShuffleStep, kSteps.size()> shuffles{};
  for (std::size_t index = 0; index < kSteps.size(); index++) {
    const SortStep& step = kSteps[index];
    ShuffleStep& shuffle = shuffles[index];
    shuffle.upper = step.upper;
    for (int lane = 0; lane < kBlockBytes; lane++) shuffle.partner[lane] = lane;
    for (int lane = 0; lane < kBlockBytes; lane++) {
      if (step.notLower[lane] == 0x00) {
        shuffle.partner[lane] = lane + step.distance;
        shuffle.partner[lane + step.distance] = lane;
      }
    }
  }
  return shuffles;
}

constexpr auto kBlockShuffleSteps = ShuffleStepsOf<kBlockSortSteps>();

// Lanes hold bytes as they are, ordered by the signed minimum and maximum. A
// lane in no pair meets itself and keeps its byte.
template <std::size_t kIndex>
__attribute__((target("sse4.1"))) __m128i ApplyShuffleStep(__m128i v) {
  const __m128i partners = _mm_shuffle_epi8(v, LoadLanes(kBlockShuffleSteps[kIndex].partner));
  return _mm_blendv_epi8(_mm_min_epi8(v, partners), _mm_max_epi8(v, partners),
                         LoadLanes(kBlockShuffleSteps[kIndex].upper));
}

template <std::size_t... kIndex>
__attribute__((target("sse4.1"))) __m128i ApplyShuffleSteps(__m128i v, std::index_sequence<kIndex...>) {
  ((v = ApplyShuffleStep<kIndex>(v)), ...);
  return v;
}

// Writes the key of a word of at most 16 bytes, one whole block, by shuffles.
// The lanes past the word hold the highest signed byte, so they sort last.
__attribute__((target("sse4.1"))) void SortBlockByShuffles(const char* word, int length, char* key) {
  __m128i v = _mm_blendv_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(word)), _mm_set1_epi8(SCHAR_MAX),
                              PastWordLanes(length));
  v = ApplyShuffleSteps(v, std::make_index_sequence<kBlockShuffleSteps.size()>());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(key), v);
}

// Decided once, before main; the baseline processor's build sorts by shifts.
const bool kProcessorShufflesBytes = ANAGRAM_PROCESSOR_HAS("sse4.1");

// Writes the key of a word of at most 32 bytes, one or two whole blocks.
void SortShortWord(const char* word, int length, char* key) {
  if (length <= kBlockBytes && kProcessorShufflesBytes) return SortBlockByShuffles(word, length, key);
  __m128i low = ApplySortSteps<kBlockSortSteps>(LoadBlock(word, length));
  if (length > kBlockBytes) {
    __m128i high = ApplySortSteps<kBlockSortSteps>(LoadBlock(word + kBlockBytes, length - kBlockBytes));
    MergeBlocks(&low, &high);
    StoreBlock(key + kBlockBytes, high);
  }
  StoreBlock(key, low);
}

// Sorts a word of at most 32 bytes where it stands, through whole blocks of
// which every byte loaded is written, though those past the word sort last.
void SortShortWordInPlace(char* word, int length) {
  char blocks[kShortWordBytes] = {};
  std::memcpy(blocks, word, length);
  SortShortWord(blocks, length, blocks);
  std::memcpy(word, blocks, length);
}
#endif

}  // namespace

void AlphabetizeWord(char* word, int length) {
  if (length < 2) return;
#ifdef ANAGRAM_VECTORS
  if (length <= kShortWordBytes) return SortShortWordInPlace(word, length);
#endif
  if (length <= kMaxWordBytes) return CountingSortInRuns(word, length, word);
  CountingSort(word, length);
}

void WriteLetterKey(const char* word, int length, char* key) {
#ifdef ANAGRAM_VECTORS
  if (length <= kShortWordBytes) return SortShortWord(word, length, key);
#endif
  CountingSortInRuns(word, length, key);
}
