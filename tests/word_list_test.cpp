// The word list reader: white space and zero bytes between words, words cut
// at the word limit, blocks and buffer ends, and read errors. A unit test: it
// runs on every system the project builds for, Windows under wine among them.
#include "anaprep/word_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/process.h"

namespace {

std::vector<std::string> Words(const std::string& bytes) {
  std::FILE* file = StreamOf(bytes);
  static WordList list;
  OpenWordList(&list, fileno(file));
  std::vector<std::string> words;
  Word word;
  while (ReadWord(&list, &word)) words.emplace_back(word.bytes, word.length);
  EXPECT_EQ(list.error, 0);
  std::fclose(file);
  return words;
}

using List = std::vector<std::string>;

}  // namespace

TEST(ReadWord, SplitsAtEveryWhiteSpaceByte) {
  EXPECT_EQ(Words(""), List{});
  EXPECT_EQ(Words(" \t\n\v\f\r"), List{});
  EXPECT_EQ(Words("stop pots\tstop\r\ntops\v\fx\n\n"), (List{"stop", "pots", "stop", "tops", "x"}));
  EXPECT_EQ(Words("a,b don't caf\xE9"), (List{"a,b", "don't", "caf\xE9"}));
}

// A zero byte counts in a run like any other byte, but the word ends there.
TEST(ReadWord, EndsAWordAtItsFirstZeroByte) {
  using namespace std::string_literals;
  EXPECT_EQ(Words("ze\0ro next"s), (List{"ze", "next"}));
  EXPECT_EQ(Words("\0lead x"s), (List{"", "x"}));
  EXPECT_EQ(Words(std::string(40, 'a') + "\0bc"s), (List{std::string(40, 'a'), "bc"}));
  EXPECT_EQ(Words("a\0"s), List{"a"});
}

TEST(ReadWord, SplitsRunsAfter41Bytes) {
  std::string run41(41, 'a'), run42 = run41 + "b", run100(100, 'c');
  EXPECT_EQ(Words(run41), List{run41});
  EXPECT_EQ(Words(run42 + " x"), (List{run41, "b", "x"}));
  EXPECT_EQ(Words(run100), (List{std::string(41, 'c'), std::string(41, 'c'), std::string(18, 'c')}));
}

// The reader finds words 64 bytes at a time: every kind of run, placed at
// every offset from a block's start, reads the same.
TEST(ReadWord, ReadsEveryKindOfRunAtEveryOffset) {
  using namespace std::string_literals;
  const std::string run41(41, 'r'), run64(64, 's');
  const std::pair<std::string, List> runs[] = {
      {"a", {"a"}},
      {"fifteen-letters", {"fifteen-letters"}},
      {run41, {run41}},
      {run41 + "x", {run41, "x"}},
      {run41 + "xy", {run41, "xy"}},
      {run64 + "t", {std::string(41, 's'), std::string(23, 's') + "t"}},
      {"ze\0ro"s, {"ze"}},
      {"\0lead"s, {""}},
      {"tail\0"s, {"tail"}},
      {run41.substr(2) + "\0z"s, {run41.substr(2)}},
      {run41.substr(1) + "\0z"s, {run41.substr(1), "z"}},
  };
  for (const auto& [run, words] : runs) {
    for (int offset = 0; offset < 130; offset++) {
      List expected{"first"};
      expected.insert(expected.end(), words.begin(), words.end());
      expected.push_back("last");
      ASSERT_EQ(Words("first" + std::string(offset + 1, offset % 2 ? '\n' : ' ') + run + "\tlast"), expected)
          << "offset " << offset << " run " << run.size();
    }
  }
}

// Every byte value between two letters, in the places 2 to 17 of the block
// classified after the first word, every place in a group of eight among
// them: only the six white space bytes separate words, and only the zero
// byte ends one. The neighbours of white space in value (0x08, 0x0E, 0x1F,
// 0x21) and those that differ from it in the top bit alone (0x89, 0xA0) are
// among them.
TEST(ReadWord, ClassifiesEveryByteValueInEveryPlace) {
  const std::string whiteSpace = " \t\n\v\f\r";
  for (int value = 0; value < 256; value++) {
    const char byte = static_cast<char>(value);
    List expected{"first", std::string("a") + byte + "b"};
    if (whiteSpace.find(byte) != std::string::npos) expected = {"first", "a", "b"};
    if (value == 0) expected = {"first", "a"};
    for (int place = 2; place <= 17; place++) {
      // The block starts at the first word's end.
      ASSERT_EQ(Words("first" + std::string(place - 1, ' ') + "a" + byte + "b"), expected)
          << "byte " << value << " place " << place;
    }
  }
}

TEST(ReadWord, ReadsWordsAcrossBufferBoundaries) {
  std::string bytes;
  List expected;
  for (int i = 0; bytes.size() < 3 * sizeof(WordList::buffer); i++) {
    std::string word = std::to_string(i * 7919) + "w";
    expected.push_back(word);
    bytes += word;
    bytes += i % 3 == 0 ? "\r\n" : " ";
  }
  EXPECT_EQ(Words(bytes), expected);
}

TEST(ReadWord, ReportsAReadError) {
  int descriptor = WriteOnlyDescriptor();
  static WordList list;
  OpenWordList(&list, descriptor);
  Word word;
  EXPECT_FALSE(ReadWord(&list, &word));
  // The reason is kept whatever is called after.
  errno = 0;
  EXPECT_EQ(list.error, EBADF);
  CloseFile(descriptor);
}
