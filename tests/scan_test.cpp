#include "anaprep/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

using Words = std::vector<std::string>;

Words found;

Words FindIn(int dictionary, const std::string& key) {
  found.clear();
  long matches = FindWordsWithKey(dictionary, "test.txt", key.data(), static_cast<int>(key.size()),
                                  [](const char* word, int length) { found.emplace_back(word, length); });
  close(dictionary);
  EXPECT_EQ(matches, static_cast<long>(found.size()));
  return found;
}

// The matches in `dictionary`, read from a regular file and from a pipe, which
// delivers it in short pieces: the two must agree.
Words Find(const std::string& dictionary, const std::string& key) {
  std::FILE* file = StreamOf(dictionary);
  Words fromFile = FindIn(dup(fileno(file)), key);
  std::fclose(file);

  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  pid_t writer = fork();
  if (writer == 0) {
    close(pipeEnds[0]);
    for (std::size_t at = 0; at < dictionary.size(); at += 4093) {
      std::size_t size = std::min<std::size_t>(4093, dictionary.size() - at);
      if (write(pipeEnds[1], dictionary.data() + at, size) != static_cast<ssize_t>(size)) _exit(1);
    }
    _exit(0);
  }
  close(pipeEnds[1]);
  Words fromPipe = FindIn(pipeEnds[0], key);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(fromFile, fromPipe);
  return fromFile;
}

}  // namespace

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

// Places where the key's first, middle and last bytes stand but others differ
// are passed over, and the search goes on behind them; lines around them make
// the dictionary long enough for a search many bytes at a time.
TEST(FindWordsWithKey, GoesOnPastNearMisses) {
  const std::string padding = "xyz, xyz\nuvw, uvw\nrst, rst\nopq, opq\n";
  auto padded = [&](const std::string& lines) { return padding + lines + padding; };
  EXPECT_EQ(Find(padded("aacd, aacd\nabcd, abcd\n"), "abcd"), Words{"abcd"});
  EXPECT_EQ(Find(padded("abxd, abxd\nabcd, abcd\n"), "abcd"), Words{"abcd"});
  EXPECT_EQ(Find(padded("aacd, aacd\nabcd, abcd\naacd, aacd\ndcba, abcd\n"), "abcd"), (Words{"abcd", "dcba"}));
  std::string dictionary;
  for (int i = 0; i < 100; i++) dictionary += "aeinrst, aeinrst\n";
  EXPECT_EQ(Find(dictionary + "retains, aeinrst\nnastier, aeinrst\n", "aeinrst").size(), 102u);
  EXPECT_EQ(Find(dictionary + "stainer, aeinrsu\nretains, aeinrst\n", "aeinrsu"), Words{"stainer"});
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

// A line of 128 KiB or more is never a record, however it ends; one byte
// shorter, it is one.
TEST(FindWordsWithKey, LinesOf128KiBOrMoreAreNoRecords) {
  const std::string record = "tac, act";
  const struct {
    std::size_t lineBytes;
    bool isRecord;
  } cases[] = {
      {(128 << 10) - 1, true}, {128 << 10, false}, {200 << 10, false},
      {(1 << 20) - 1, false},  {1 << 20, false},   {3 << 20, false},
  };
  for (const auto& c : cases) {
    std::string line = std::string(c.lineBytes - record.size(), ' ') + record;
    Words expected = c.isRecord ? Words{"cat", "tac", "act"} : Words{"cat", "act"};
    EXPECT_EQ(Find("cat, act\n" + line + "\nact, act\n", "act"), expected) << c.lineBytes;
  }
}

TEST(FindWordsWithKey, FileCutShortDuringTheScanEndsIt) {
  TempFolder folder;
  std::string path = folder / "alphadictionary.txt";
  std::string dictionary = "cat, act\n";
  while (dictionary.size() < 4 << 20) dictionary += "dog, dgo\n";
  WriteFile(path, dictionary + "tac, act\n");
  static std::string cutPath;
  cutPath = path;
  found.clear();
  int file = open(path.c_str(), O_RDONLY);
  long matches = FindWordsWithKey(file, "alphadictionary.txt", "act", 3, [](const char* word, int length) {
    found.emplace_back(word, length);
    if (truncate(cutPath.c_str(), 0) != 0) std::abort();
  });
  close(file);
  EXPECT_EQ(matches, 1);
  EXPECT_EQ(found, Words{"cat"});
}

TEST(FindWordsWithKey, ReadErrorIsFatal) {
  Outcome outcome = RunInChild(
      [] { FindWordsWithKey(open(".", O_RDONLY), "alphadictionary.txt", "act", 3, [](const char*, int) {}); });
  EXPECT_EQ(outcome.err, "Error: cannot read alphadictionary.txt: Is a directory\n");
  EXPECT_EQ(outcome.status, 1);
}
