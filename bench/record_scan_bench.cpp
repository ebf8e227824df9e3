/*
 * Times one lookup's full pass over a generated dictionary for a single letter key. MakeDictionary
 * writes lines of "word, key" into an unnamed temporary file, and BM_RecordScan rewinds that
 * file's descriptor before each FindWordsWithKey pass and sums the matches so the work is kept.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "anaprep/letter_key.h"
#include "anasolve/scan.h"

namespace {

// A sorted dictionary of random words with the length spread of English.
std::FILE* MakeDictionary(std::size_t bytes, std::size_t* size) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter('a', 'z');
  // Word lengths are 1 plus this draw, so 1 to 17 letters, about 9.8 on average.
  std::binomial_distribution<int> length(16, 0.55);
  std::string text;
  while (text.size() < bytes) {
    std::string word;
    for (int n = 1 + length(random); n > 0; n--) word += static_cast<char>(letter(random));
    std::string key = word;
    AlphabetizeWord(key.data(), static_cast<int>(key.size()));
    text.append(word).append(", ").append(key).append("\n");
  }
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
  *size = text.size();
  return file;
}

// One lookup's pass over a 16 MB dictionary, for a key that occurs rarely.
void BM_RecordScan(benchmark::State& state) {
  std::size_t size = 0;
  std::FILE* dictionary = MakeDictionary(16 << 20, &size);
  std::string key = "acenrt";
  long matches = 0;
  for (auto _ : state) {
    // Writing the dictionary left the descriptor's offset at the file's end, so each pass must
    // start again from byte 0.
    lseek(fileno(dictionary), 0, SEEK_SET);
    long found = 0;
    FindWordsWithKey(
        fileno(dictionary), key.data(), static_cast<int>(key.size()), [](const char*, int) {}, &found);
    matches += found;
  }
  benchmark::DoNotOptimize(matches);
  // Counts the whole file once per pass: for example, 10 passes over about 16 MiB report about 160
  // MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  std::fclose(dictionary);
}

}  // namespace

BENCHMARK(BM_RecordScan)->Unit(benchmark::kMillisecond);
