#include "anaprep/letter_key.h"

#include <climits>

namespace {

// Below this length insertion beats clearing and walking 256 counters.
constexpr int kCountingSortFrom = 64;

void InsertionSort(signed char* bytes, int length) {
  for (int i = 1; i < length; i++) {
    signed char byte = bytes[i];
    int j = i;
    for (; j > 0 && bytes[j - 1] > byte; j--) bytes[j] = bytes[j - 1];
    bytes[j] = byte;
  }
}

void CountingSort(signed char* bytes, int length) {
  int counts[256] = {};
  for (int i = 0; i < length; i++) counts[bytes[i] - SCHAR_MIN]++;
  int position = 0;
  for (int value = SCHAR_MIN; value <= SCHAR_MAX; value++) {
    for (int n = counts[value - SCHAR_MIN]; n > 0; n--) bytes[position++] = static_cast<signed char>(value);
  }
}

}  // namespace

void AlphabetizeWord(char* word, int length) {
  auto* bytes = reinterpret_cast<signed char*>(word);
  if (length < kCountingSortFrom) {
    InsertionSort(bytes, length);
  } else {
    CountingSort(bytes, length);
  }
}
