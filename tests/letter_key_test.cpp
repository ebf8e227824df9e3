// The letter key: every word length around the vector blocks, every byte
// value in signed order, against a plain sort. A unit test: it runs on every
// system the project builds for, Windows under wine among them, with the
// loops that its processor or build takes.
#include "anaprep/letter_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "anaprep/vectors.h"
#include "tests/vector_cap.h"

namespace {

// The letter key by its definition: n - 1 full passes of adjacent exchanges
// of bytes compared as signed numbers.
std::string KeyByFixedPasses(std::string word) {
  int n = static_cast<int>(word.size());
  for (int pass = 0; pass < n - 1; pass++) {
    for (int i = 0; i < n - 1; i++) {
      if (static_cast<signed char>(word[i]) > static_cast<signed char>(word[i + 1])) std::swap(word[i], word[i + 1]);
    }
  }
  return word;
}

std::string Key(std::string word) {
  AlphabetizeWord(word.data(), static_cast<int>(word.size()));
  return word;
}

class LetterKey : public testing::Test {
 protected:
  void SetUp() override { SkipWhereTheCappedLoopsCannotRun(); }
};

}  // namespace

TEST_F(LetterKey, FormsLetterKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"listen", "eilnst"},
      {"silent", "eilnst"},
      {"Listen", "Leinst"},
      {"don't", "'dnot"},
      {"a", "a"},
      {"", ""},
      {"caf\xE9",
       "\xE9"
       "acf"},
      {"a,b", ",ab"},
      {"\x80\x7F\xFF\x01", "\x80\xFF\x01\x7F"},
  };
  for (auto [word, key] : cases) EXPECT_EQ(Key(word), key) << word;
}

TEST_F(LetterKey, LeavesBytesPastTheLengthAlone) {
  char word[] = "dcba";
  AlphabetizeWord(word, 2);
  EXPECT_STREQ(word, "cdba");
}

TEST_F(LetterKey, AgreesWithTheFixedPassesOnRandomWords) {
  std::mt19937 random(41);
  std::uniform_int_distribution<int> byte(1, 255);
  for (int length : {2, 3, 7, 15, 16, 17, 24, 31, 32, 33, 41, 63, 64, 65, 200, 1000}) {
    for (int trial = 0; trial < 200; trial++) {
      std::string word;
      for (int i = 0; i < length; i++) word += static_cast<char>(byte(random));
      ASSERT_EQ(Key(word), KeyByFixedPasses(word)) << "length " << length;
    }
  }
}

// Words where a sort by counts meets its limits: one byte more times than a
// run of eight holds, the lowest and highest signed bytes side by side, zero
// bytes, and lengths at and one past the longest word.
TEST_F(LetterKey, SortsRunsAndTheWholeByteRange) {
  using namespace std::string_literals;
  std::string everyByte;
  for (int value = 0; value < 256; value++) everyByte += static_cast<char>(255 - value);
  const std::string cases[] = {
      std::string(8, 'a'),
      std::string(9, 'a'),
      std::string(41, '\x80'),
      std::string(42, '\x7F'),
      std::string(16, 'b') + std::string(17, 'a'),
      std::string(20, '\x7F') + std::string(21, '\x80'),
      "\x7F\x80\xFF\x00\x01"s,
      std::string(17, '\x00') + std::string(24, '\xFF'),
      everyByte.substr(0, 41),
      everyByte.substr(108, 41),
      everyByte.substr(215),
      everyByte,
  };
  for (const std::string& word : cases) EXPECT_EQ(Key(word), KeyByFixedPasses(word)) << "length " << word.size();
}

// A network of exchanges that sorts every word of two byte values sorts every
// word; all 65,536 such words of 16 bytes.
TEST_F(LetterKey, SortsEveryWordOfTwoValues) {
  for (int bits = 0; bits < 1 << 16; bits++) {
    std::string word;
    for (int i = 0; i < 16; i++) word += bits >> i & 1 ? '\x80' : 'a';
    int ones = __builtin_popcount(bits);
    ASSERT_EQ(Key(word), std::string(ones, '\x80') + std::string(16 - ones, 'a')) << bits;
  }
}

TEST_F(LetterKey, WritesTheKeyFromPaddedBytes) {
  std::mt19937 random(16);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int length = 0; length <= 41; length++) {
    for (int trial = 0; trial < 50; trial++) {
      char word[48], key[48];
      for (char& ch : word) ch = static_cast<char>(byte(random));
      WriteLetterKey(word, length, key);
      ASSERT_EQ(std::string(key, length), KeyByFixedPasses(std::string(word, length))) << "length " << length;
    }
  }
}

// The loop that sorted the short words of the tests above in this build on
// this processor, chosen as the letter key chooses it. Every build but the
// one capped at SSE2 is meant to test the SSE4.1 shuffles: on a processor
// without them, it says so by a skip rather than pass on the shifts.
TEST_F(LetterKey, NamesTheLoopItRan) {
#ifdef ANAGRAM_VECTORS
  const bool shuffles = ANAGRAM_PROCESSOR_HAS("sse4.1");
  const char* loop = shuffles ? "SSE4.1 byte shuffle" : "SSE2 byte shift";
#else
  const char* loop = "counting";
#endif
  RecordProperty("letter_key_loop", loop);
  std::printf("The letter key ran its %s loop.\n", loop);
#if defined(ANAGRAM_VECTORS) && !defined(ANAGRAM_WIDEST_SSE2)
  if (!shuffles) GTEST_SKIP() << "this processor has no SSE4.1: the letter key ran its " << loop << " loop";
#endif
}
