#include "anaprep/record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/process.h"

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

std::vector<std::string> found;

std::vector<std::string> FindIn(std::FILE* file, const std::string& key) {
  found.clear();
  long matches = FindWordsWithKey(file, "test.txt", key.data(), static_cast<int>(key.size()),
                                  [](const char* word, int length) { found.emplace_back(word, length); });
  std::fclose(file);
  EXPECT_EQ(matches, static_cast<long>(found.size()));
  return found;
}

// The matches in `dictionary`, which a regular file (mapped) and a stream
// without a file (read) must agree on.
std::vector<std::string> Find(std::string dictionary, const std::string& key) {
  std::vector<std::string> mapped = FindIn(StreamOf(dictionary), key);
  std::vector<std::string> read = FindIn(fmemopen(dictionary.data(), dictionary.size(), "r"), key);
  EXPECT_EQ(mapped, read);
  return mapped;
}

using Words = std::vector<std::string>;

}  // namespace

TEST(FormatRecord, WritesWordSeparatorKeyAndLineFeed) {
  EXPECT_EQ(Format("listen"), "listen, eilnst\n");
  EXPECT_EQ(Format("a"), "a, a\n");
  EXPECT_EQ(Format("a,b"), "a,b, ,ab\n");
  EXPECT_EQ(Format("x,"), "x,, ,x\n");
  EXPECT_EQ(Format("caf\xE9"),
            "caf\xE9, \xE9"
            "acf\n");
  // Keys of two blocks and of more than two.
  EXPECT_EQ(Format("zyxwvutsrqponmlkjihgfedcba"), "zyxwvutsrqponmlkjihgfedcba, abcdefghijklmnopqrstuvwxyz\n");
  std::string longest(41, 'b');
  longest[40] = 'a';
  EXPECT_EQ(Format(longest), longest + ", a" + std::string(40, 'b') + "\n");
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

TEST(FindWordsWithKey, ListsEveryMatchInFileOrder) {
  std::string dictionary = "act, act\ncat, act\ndog, dgo\ngod, dgo\ncat, act\n";
  EXPECT_EQ(Find(dictionary, "act"), (Words{"act", "cat", "cat"}));
  EXPECT_EQ(Find(dictionary, "dgo"), (Words{"dog", "god"}));
  EXPECT_EQ(Find(dictionary, "ac"), Words{});
  EXPECT_EQ(Find(dictionary, "actt"), Words{});
  EXPECT_EQ(Find(dictionary, ""), Words{});
  EXPECT_EQ(Find("", "act"), Words{});
  EXPECT_EQ(Find("act, act", "act"), Words{"act"});
  EXPECT_EQ(Find("act, act\r\ncat, act\r\n", "act"), (Words{"act", "cat"}));
  EXPECT_EQ(Find("a,b, ,ab\nba, ab\n", ",ab"), Words{"a,b"});
  EXPECT_EQ(Find("junk act\nact, act\n, act\ntca,act\n", "act"), (Words{"act", "tca"}));
}

TEST(FindWordsWithKey, ReadsLinesAcrossBufferBoundaries) {
  std::string dictionary;
  Words expected;
  for (int i = 0; dictionary.size() < 3u << 20; i++) {
    std::string word = std::to_string(i) + "w";
    if (i % 1000 == 999) {
      dictionary += "tca, act\n";
      expected.push_back("tca");
    }
    dictionary.append(word).append(", ").append(word).append("\n");
  }
  EXPECT_EQ(Find(dictionary, "act"), expected);
}

TEST(FindWordsWithKey, SkipsLinesLongerThanTheBuffer) {
  std::string longLine(3u << 20, ' ');
  EXPECT_EQ(Find("cat, act\n" + longLine + "tac, act\nact, act\n", "act"), (Words{"cat", "act"}));
}

TEST(FindWordsWithKey, FileCutShortDuringTheScanIsFatal) {
  TempFolder folder;
  std::string path = folder / "alphadictionary.txt";
  std::string dictionary = "cat, act\n";
  while (dictionary.size() < 1 << 20) dictionary += "dog, dgo\n";
  WriteFile(path, dictionary + "tac, act\n");
  static std::string cutPath;
  cutPath = path;
  Outcome outcome = RunInChild([&] {
    std::FILE* file = std::fopen(path.c_str(), "r");
    FindWordsWithKey(file, "alphadictionary.txt", "act", 3, [](const char*, int) {
      if (truncate(cutPath.c_str(), 0) != 0) std::abort();
    });
  });
  EXPECT_EQ(outcome.err, "Error: cannot read alphadictionary.txt: it shrank while being read\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST(FindWordsWithKey, ReadErrorIsFatal) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        std::FILE* folder = std::fopen(".", "r");
        FindWordsWithKey(folder, "alphadictionary.txt", "act", 3, [](const char*, int) {});
      },
      testing::ExitedWithCode(1), "^Error: cannot read alphadictionary.txt: Is a directory\n$");
}
