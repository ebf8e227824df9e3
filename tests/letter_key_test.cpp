#include "anaprep/letter_key.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

}  // namespace

TEST(AlphabetizeWord, FormsLetterKeys) {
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

TEST(AlphabetizeWord, LeavesBytesPastTheLengthAlone) {
  char word[] = "dcba";
  AlphabetizeWord(word, 2);
  EXPECT_STREQ(word, "cdba");
}

TEST(AlphabetizeWord, AgreesWithTheFixedPassesOnRandomWords) {
  std::mt19937 random(41);
  std::uniform_int_distribution<int> byte(1, 255);
  for (int length : {2, 3, 7, 16, 41, 63, 64, 65, 200, 1000}) {
    for (int trial = 0; trial < 200; trial++) {
      std::string word;
      for (int i = 0; i < length; i++) word += static_cast<char>(byte(random));
      ASSERT_EQ(Key(word), KeyByFixedPasses(word)) << "length " << length;
    }
  }
}
