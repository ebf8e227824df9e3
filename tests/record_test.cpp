// The record format: forming a record, and reading the word and key of a
// line back. A unit test: it runs on every
// system the project builds for, Windows under wine among them.
#include "anaprep/record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Format(std::string word) {
  int wordLength = static_cast<int>(word.size());
  word.resize(kWordReadableBytes, '?');
  char out[kMaxRecordBytes];
  int length = FormatRecord(word.data(), wordLength, out);
  return std::string(out, length);
}

// "word|key" for a record line, "-" for a line that is not one.
std::string Parse(const std::string& line) {
  Record record;
  if (!ParseRecord(line.data(), line.data() + line.size(), &record)) return "-";
  return std::string(record.word, record.wordLength) + "|" + std::string(record.key, record.keyLength);
}

}  // namespace

TEST(FormatRecord, WritesWordSeparatorKeyAndLineEnding) {
  // A line ends as text files end here: in a line feed, on Windows in CR LF.
  auto line = [](const std::string& text) { return text + kLineEnding; };
  EXPECT_EQ(Format("listen"), line("listen, eilnst"));
  EXPECT_EQ(Format("a"), line("a, a"));
  EXPECT_EQ(Format("a,b"), line("a,b, ,ab"));
  EXPECT_EQ(Format("x,"), line("x,, ,x"));
  EXPECT_EQ(Format("caf\xE9"), line("caf\xE9, \xE9"
                                    "acf"));
  // Keys of two blocks and of more than two.
  EXPECT_EQ(Format("zyxwvutsrqponmlkjihgfedcba"), line("zyxwvutsrqponmlkjihgfedcba, abcdefghijklmnopqrstuvwxyz"));
  std::string longest(41, 'b');
  longest[40] = 'a';
  EXPECT_EQ(Format(longest), line(longest + ", a" + std::string(40, 'b')));
}

TEST(ParseRecord, ReadsWordAndKeyOfALine) {
  const std::pair<const char*, const char*> cases[] = {
      {"listen, eilnst", "listen|eilnst"},
      {"a,b, ,ab", "a,b|,ab"},
      {"x,, ,x", "x,|,x"},
      {"act, act\r", "act|act"},
      {"  \tact,  \t act   trailing, words", "act|act"},
      {"ab,ba", "ab|ba"},
      {"ab,ba rest", "ab|ba"},
      {"a,b,c", "a|b,c"},
      {"ab,\tba", "ab|ba"},
      {"", "-"},
      {"   \r", "-"},
      {"no comma here", "-"},
      {", key", "-"},
      {",key", "-"},
      {"word,", "-"},
      {"word, ", "-"},
      {"ab,ba x, y", "-"},
      {"two words, key", "-"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, a", "-"},
      {"a, aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "-"},
  };
  for (auto [line, expected] : cases) EXPECT_EQ(Parse(line), expected) << line;
  EXPECT_EQ(Parse(std::string("a\0b, ab", 7)), "-");
  EXPECT_EQ(Parse(std::string("ab, a\0b", 7)), "-");
}
