// The word number of the progress lines, counted as text: every carry, up to
// the largest 64-bit count. A unit test: it runs on every system the project
// builds for, Windows under wine among them.
#include "anaprep/word_number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The number's text without its " (".
std::string Digits(const WordNumber& number) {
  return std::string(number.leading + 2, number.leadingLength - 2) + static_cast<char>('0' + number.lastDigit);
}

WordNumber NumberOf(const std::string& digits) {
  WordNumber number = kNoWordYet;
  for (char digit : digits.substr(0, digits.size() - 1)) number.leading[number.leadingLength++] = digit;
  number.lastDigit = digits.back() - '0';
  return number;
}

}  // namespace

TEST(CountWord, CarriesThroughEveryDigit) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"0", "1"},
      {"8", "9"},
      {"9", "10"},
      {"19", "20"},
      {"99", "100"},
      {"109", "110"},
      {"999999", "1000000"},
      {"1099", "1100"},
      {"18446744073709551614", "18446744073709551615"},
      {"9999999999999999999", "10000000000000000000"},
  };
  for (const auto& c : cases) {
    WordNumber number = NumberOf(c.before);
    CountWord(&number);
    EXPECT_EQ(Digits(number), c.after) << c.before;
  }
  WordNumber number = kNoWordYet;
  for (int word = 1; word <= 12345; word++) CountWord(&number);
  EXPECT_EQ(Digits(number), "12345");
}
