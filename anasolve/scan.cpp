#include "anasolve/scan.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "anaprep/record.h"
#include "anaprep/vectors.h"
#include "platform/bytes.h"
#include "platform/system.h"
#include "support/core.h"

namespace {

#ifdef ANAGRAM_VECTORS
// Byte i is i: a lane's own place, for moving bytes between lanes.
constexpr auto kLanePlaces = [] {
  std::array<char, 64> places{};
  for (int i = 0; i < 64; i++) places[i] = static_cast<char>(i);
  return places;
}();

// Sixty-four places at a time, on processors with AVX-512 VBMI. Each block of
// 64 bytes is loaded once, from a 64-byte boundary: loads that straddle two
// cache lines of what the kernel has just copied cost as much again as the
// search (bench/run). The bytes a place's key would centre and end on are
// moved in from the block and the next; only where the key's first, middle
// and last bytes all match is its whole key compared, in one more register.
__attribute__((target("avx512bw,avx512vbmi"))) const char* FindKeyInWideRegisters(const char* from, const char* end,
                                                                                  const char* key, int keyLength) {
  int middle = keyLength / 2;
  const __m512i first = _mm512_set1_epi8(key[0]);
  const __m512i middleByte = _mm512_set1_epi8(key[middle]);
  const __m512i last = _mm512_set1_epi8(key[keyLength - 1]);
  const __mmask64 keyLanes = ~0ULL >> (64 - keyLength);
  const __m512i wholeKey = _mm512_maskz_loadu_epi8(keyLanes, key);
  const __m512i lanePlaces = _mm512_loadu_si512(kLanePlaces.data());
  const __m512i middlePlaces = _mm512_add_epi8(lanePlaces, _mm512_set1_epi8(static_cast<char>(middle)));
  const __m512i lastPlaces = _mm512_add_epi8(lanePlaces, _mm512_set1_epi8(static_cast<char>(keyLength - 1)));
  constexpr int kAOrBXorC = 0xF6;  // the ternary logic table of a | (b ^ c)
  const char* block = from - (reinterpret_cast<std::uintptr_t>(from) & 63);
  // A block's places end in the next block, which must lie whole before `end`.
  if (block + 128 > end) return FindBytes(from, end, key, keyLength);
  // The first block's bytes before `from` are not the caller's: never read.
  __mmask64 placesInRange = ~0ULL << (from - block);
  __m512i now = _mm512_maskz_loadu_epi8(placesInRange, block);
  for (; block + 128 <= end; block += 64) {
    const __m512i next = _mm512_load_si512(block + 64);
    __m512i differences = _mm512_xor_si512(now, first);
    differences =
        _mm512_ternarylogic_epi64(differences, _mm512_permutex2var_epi8(now, lastPlaces, next), last, kAOrBXorC);
    differences = _mm512_ternarylogic_epi64(differences, _mm512_permutex2var_epi8(now, middlePlaces, next), middleByte,
                                            kAOrBXorC);
    for (__mmask64 candidates = _mm512_mask_testn_epi8_mask(placesInRange, differences, differences); candidates != 0;
         candidates &= candidates - 1) {
      const char* candidate = block + __builtin_ctzll(candidates);
      if (_mm512_mask_cmpneq_epi8_mask(keyLanes, _mm512_maskz_loadu_epi8(keyLanes, candidate), wholeKey) == 0) {
        return candidate;
      }
    }
    placesInRange = ~0ULL;
    now = next;
  }
  return FindBytes(block, end, key, keyLength);
}

// The 32 bytes from `offset` on in the 32-byte blocks a, b and c, which
// follow one another; `offset` is below 64. AVX2 moves bytes between
// registers by distances fixed when the program is built.
template <int kOffset>
__attribute__((target("avx2"))) inline __m256i BytesFrom(__m256i a, __m256i b, __m256i c) {
  if constexpr (kOffset >= 32) {
    return BytesFrom<kOffset - 32>(b, c, c);
  } else if constexpr (kOffset == 0) {
    return a;
  } else {
    const __m256i straddle = _mm256_permute2x128_si256(a, b, 0x21);  // a's high half, then b's low half
    if constexpr (kOffset < 16) return _mm256_alignr_epi8(straddle, a, kOffset);
    if constexpr (kOffset == 16) return straddle;
    if constexpr (kOffset > 16) return _mm256_alignr_epi8(b, straddle, kOffset - 16);
  }
}

// The 32 bytes at `at`, a 32-byte boundary.
__attribute__((target("avx2"))) inline __m256i LoadAlignedBlock(const char* at) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// 0xFF in the lanes of the places of the 32-byte block `blocks[0]` where the
// key's first, middle and last bytes all stand; `blocks` holds the block and
// those after it that its places reach into.
template <int kLength>
__attribute__((target("avx2"))) inline __m256i CandidatesIn(const __m256i* blocks, __m256i first, __m256i middleByte,
                                                            __m256i last) {
  constexpr int kLast = kLength - 1;
  const __m256i a = blocks[0];
  const __m256i b = blocks[kLast > 0 ? 1 : 0];
  const __m256i c = blocks[kLast > 32 ? 2 : kLast > 0 ? 1 : 0];
  return _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(BytesFrom<kLength / 2>(a, b, c), middleByte)),
      _mm256_cmpeq_epi8(BytesFrom<kLast>(a, b, c), last));
}

// Sixty-four places at a time, on processors with AVX2, as the AVX-512 loop
// does it: each block of 32 bytes is loaded once, from a 32-byte boundary,
// and the bytes a place's key would centre and end on are moved in from the
// blocks after it, by distances that the key's length fixes; there is one
// loop for each length. Keys that start before the first boundary are sought
// byte by byte, so that no byte before `from` is read.
template <int kLength>
__attribute__((target("avx2"))) const char* FindKeyInAvx2Registers(const char* from, const char* end, const char* key) {
  constexpr int kLast = kLength - 1;
  // The blocks that the places of two blocks reach into: themselves and up
  // to two after them, `kReach` bytes.
  constexpr int kBlocks = (kLast + 31) / 32 + 2;
  constexpr std::ptrdiff_t kReach = std::ptrdiff_t{32} * kBlocks;
  const char* block = from + (-reinterpret_cast<std::uintptr_t>(from) & 31);
  if (block + kReach > end) return FindBytes(from, end, key, kLength);
  if (const char* early = FindBytes(from, block + kLast, key, kLength)) return early;
  const __m256i first = _mm256_set1_epi8(key[0]);
  const __m256i middleByte = _mm256_set1_epi8(key[kLength / 2]);
  const __m256i last = _mm256_set1_epi8(key[kLast]);
  __m256i blocks[kBlocks];
  for (int i = 0; i < kBlocks; i++) blocks[i] = LoadAlignedBlock(block + std::ptrdiff_t{32} * i);
  for (;;) {
    const __m256i low = CandidatesIn<kLength>(blocks, first, middleByte, last);
    const __m256i high = CandidatesIn<kLength>(blocks + 1, first, middleByte, last);
    if (__builtin_expect(_mm256_movemask_epi8(_mm256_or_si256(low, high)) != 0, 0)) {
      for (std::uint64_t candidates = static_cast<unsigned>(_mm256_movemask_epi8(low)) |
                                      std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(high))} << 32;
           candidates != 0; candidates &= candidates - 1) {
        const char* candidate = block + __builtin_ctzll(candidates);
        if (std::memcmp(candidate, key, kLength) == 0) return candidate;
      }
    }
    // The next two blocks' places reach two blocks further.
    if (block + 64 + kReach > end) break;
    block += 64;
    for (int i = 0; i < kBlocks - 2; i++) blocks[i] = blocks[i + 2];
    for (int i = kBlocks - 2; i < kBlocks; i++) blocks[i] = LoadAlignedBlock(block + std::ptrdiff_t{32} * i);
  }
  return FindBytes(block + 64, end, key, kLength);
}

using KeyFinder = const char* (*)(const char* from, const char* end, const char* key);

template <std::size_t... kLengthsLessOne>
constexpr std::array<KeyFinder, sizeof...(kLengthsLessOne)> Avx2FindersOf(std::index_sequence<kLengthsLessOne...>) {
  return {&FindKeyInAvx2Registers<static_cast<int>(kLengthsLessOne) + 1>...};
}

// The AVX2 loop of each key length, 1 to 41, at index length - 1.
constexpr auto kAvx2Finders = Avx2FindersOf(std::make_index_sequence<kMaxWordBytes>());

// Decided once, before main.
const bool kProcessorComparesWide = ANAGRAM_PROCESSOR_HAS("avx512bw") && ANAGRAM_PROCESSOR_HAS("avx512vbmi");
const bool kProcessorHasAvx2 = ANAGRAM_PROCESSOR_HAS("avx2");
#endif

// Finds the first place in [from, end) where the key's bytes stand.
const char* FindKey(const char* from, const char* end, const char* key, int keyLength) {
#ifdef ANAGRAM_VECTORS
  if (kProcessorComparesWide) return FindKeyInWideRegisters(from, end, key, keyLength);
  if (kProcessorHasAvx2) return kAvx2Finders[keyLength - 1](from, end, key);
  // Thirty-two places at a time: only where the key's first, middle and last
  // bytes all match are the others compared.
  std::size_t size = end - from;
  std::size_t place = 0;
  int middle = keyLength / 2;
  const __m128i first = _mm_set1_epi8(key[0]);
  const __m128i middleByte = _mm_set1_epi8(key[middle]);
  const __m128i last = _mm_set1_epi8(key[keyLength - 1]);
  auto candidatesAt = [&](std::size_t at) -> unsigned {
    auto matches = [&](int offset, __m128i byte) {
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + offset)), byte);
    };
    __m128i all =
        _mm_and_si128(_mm_and_si128(matches(0, first), matches(middle, middleByte)), matches(keyLength - 1, last));
    return _mm_movemask_epi8(all);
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
  return FindBytes(from, end, key, keyLength);
}

// Counts and reports the matching records among the lines of [begin, end);
// the last line may lack its line feed.
long MatchLines(const char* begin, const char* end, const char* key, int keyLength, void (*onMatch)(const char*, int)) {
  long matches = 0;
  const char* cursor = begin;
  // A matching line holds the key, so only lines around its hits are read.
  while (const char* hit = FindKey(cursor, end, key, keyLength)) {
    const char* lineStart = FindLastByte(cursor, hit, '\n');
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

int FindWordsWithKey(int dictionary, const char* key, int keyLength, void (*onMatch)(const char* word, int wordLength),
                     long* matches) {
  bool searchable = keyLength >= 1 && keyLength <= kMaxWordBytes;
  char* buffer = static_cast<char*>(GetBlock(kScanBufferBytes));
  std::size_t carried = 0;  // the bytes of an unfinished line, at the buffer's start
  bool skippingLongLine = false;
  *matches = 0;
  for (;;) {
    std::size_t got;
    if (int error = ReadSome(dictionary, buffer + carried, kScanBufferBytes - carried, &got)) {
      FreeBlock(buffer);
      return error;
    }
    if (got == 0) break;
    const char* fresh = buffer + carried;
    const char* end = fresh + got;
    const char* lastNewline = FindLastByte(fresh, end, '\n');
    if (lastNewline == nullptr) {
      carried += got;
      // A line that fills the whole buffer is skipped to its end.
      if (carried == kScanBufferBytes) {
        skippingLongLine = true;
        carried = 0;
      }
      continue;
    }
    const char* lines = buffer;
    if (skippingLongLine) {
      lines = static_cast<const char*>(std::memchr(fresh, '\n', got)) + 1;
      skippingLongLine = false;
    }
    if (searchable) *matches += MatchLines(lines, lastNewline + 1, key, keyLength, onMatch);
    carried = end - (lastNewline + 1);
    std::memmove(buffer, lastNewline + 1, carried);
  }
  // What is left is a last line without a line feed.
  if (searchable && !skippingLongLine) *matches += MatchLines(buffer, buffer + carried, key, keyLength, onMatch);
  FreeBlock(buffer);
  return 0;
}
