#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "anaprep/letter_key.h"

namespace {

// A thousand random lower-case words of `length` letters, each followed by
// slack up to `size` bytes.
std::vector<std::string> RandomWords(int length, std::size_t size) {
  std::mt19937 random(length);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::vector<std::string> words(1000);
  for (std::string& word : words) {
    for (int i = 0; i < length; i++) word += static_cast<char>(letter(random));
    word.resize(std::max<std::size_t>(size, length));
  }
  return words;
}

// Keys formed in place, as the solver forms the key of a typed word.
void BM_AlphabetizeWord(benchmark::State& state) {
  int length = static_cast<int>(state.range(0));
  std::vector<std::string> words = RandomWords(length, 0);
  char scratch[1024];
  std::size_t next = 0;
  for (auto _ : state) {
    std::memcpy(scratch, words[next++ % words.size()].data(), length);
    AlphabetizeWord(scratch, length);
    benchmark::DoNotOptimize(scratch);
  }
  state.SetItemsProcessed(state.iterations());
}

// Keys written from words with slack into a record with room, as the builder
// does.
void BM_WriteLetterKey(benchmark::State& state) {
  int length = static_cast<int>(state.range(0));
  std::vector<std::string> words = RandomWords(length, 48);
  char key[48];
  std::size_t next = 0;
  for (auto _ : state) {
    WriteLetterKey(words[next++ % words.size()].data(), length, key);
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_AlphabetizeWord)->DenseRange(2, 16, 2)->Arg(24)->Arg(32)->Arg(41)->Arg(100)->Arg(1000);
BENCHMARK(BM_WriteLetterKey)->DenseRange(2, 16, 2)->Arg(24)->Arg(32)->Arg(41);
