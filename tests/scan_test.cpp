// The solver's scan: every match of a key in a dictionary read from a file
// and from a pipe, records across the read buffer's ends, lines too long to
// be records, and read errors. A unit test: it runs on every system the
// project builds for, Windows under wine among them.
#include "anasolve/scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "anaprep/vectors.h"
#include "anaprep/word.h"
#include "platform/system.h"
#include "tests/process.h"
#include "tests/vector_cap.h"

namespace {

using Words = std::vector<std::string>;

Words found;

Words FindIn(int dictionary, const std::string& key) {
  found.clear();
  long matches = 0;
  EXPECT_EQ(FindWordsWithKey(
                dictionary, key.data(), static_cast<int>(key.size()),
                [](const char* word, int length) { found.emplace_back(word, length); }, &matches),
            0);
  CloseFile(dictionary);
  EXPECT_EQ(matches, static_cast<long>(found.size()));
  return found;
}

// The matches in `dictionary`, read from a regular file and from a pipe, which
// delivers it in short pieces: the two must agree.
Words Find(const std::string& dictionary, const std::string& key) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", dictionary);
  int file;
  EXPECT_EQ(OpenToRead((folder / "alphadictionary.txt").c_str(), &file), 0);
  Words fromFile = FindIn(file, key);
  FeedingPipe pipe(dictionary, 4093);
  Words fromPipe = FindIn(pipe.descriptor(), key);
  EXPECT_EQ(fromFile, fromPipe);
  return fromFile;
}

class RecordScan : public testing::Test {
 protected:
  void SetUp() override { SkipWhereTheCappedLoopsCannotRun(); }
};

}  // namespace

TEST_F(RecordScan, ListsEveryMatchInFileOrder) {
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
  // The key's bytes in the word alone, beside a key as long: no match.
  EXPECT_EQ(Find("act, xyz\n", "act"), Words{});
}

// Places where the key's first, middle and last bytes stand but others differ
// are passed over, and the search goes on behind them; lines around them make
// the dictionary long enough for a search many bytes at a time.
TEST_F(RecordScan, GoesOnPastNearMisses) {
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

// Keys of every length from 1 to 41 bytes, each record behind a near miss
// of a length that puts its key at every place of a 64-byte block from where
// the search starts again, the line after a match, in that block and in the
// two after it; the last record ends the file.
TEST_F(RecordScan, FindsKeysOfEveryLengthAtEveryPlaceOfABlock) {
  const std::string bytes = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int length = 1; length <= kMaxWordBytes; length++) {
    const std::string key = bytes.substr(0, length);
    std::string dictionary;
    Words expected;
    for (int place = 0; place < 3 * 64; place++) {
      std::string nearMiss = key;
      nearMiss[place % length] = '#';
      dictionary += std::string(place + 1, 'q') + ", " + nearMiss + "\n";
      expected.push_back("w" + std::to_string(place));
      dictionary += expected.back() + ", " + key + "\n";
    }
    EXPECT_EQ(Find(dictionary, key), expected) << length;
  }
}

// A file is read a whole buffer at a time, less the unfinished line carried
// from the read before: each read's end falls on a matching record, at every
// place from its first byte to just past its line feed, so that a record
// split between two reads is found whole. A pipe, read in pieces, agrees.
TEST_F(RecordScan, ReadsLinesAcrossBufferBoundaries) {
  const std::string match = "tca, act\n";
  std::string dictionary;
  Words expected;
  std::size_t readEnd = kScanBufferBytes;
  for (std::size_t split = 0; dictionary.size() < 3u << 20; split = (split + 1) % (match.size() + 1)) {
    // Lines that are no records fill up to where the match must start.
    const std::size_t matchStart = readEnd - split;
    while (matchStart - dictionary.size() > 200) dictionary += std::string(99, 'x') + "\n";
    dictionary += std::string(matchStart - dictionary.size() - 1, 'y') + "\n";
    dictionary += match;
    expected.push_back("tca");
    // The next read starts after the carried part of the split line.
    const std::size_t carried = split == match.size() ? 0 : split;
    readEnd += kScanBufferBytes - carried;
  }
  EXPECT_EQ(Find(dictionary, "act"), expected);
}

// A line of 128 KiB or more is never a record, however it ends; one byte
// shorter, it is one.
TEST_F(RecordScan, LinesOf128KiBOrMoreAreNoRecords) {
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
    // The same as the last line, without a line feed.
    expected = c.isRecord ? Words{"cat", "tac"} : Words{"cat"};
    EXPECT_EQ(Find("cat, act\n" + line, "act"), expected) << c.lineBytes << " at the end";
  }
}

TEST_F(RecordScan, FileCutShortDuringTheScanEndsIt) {
  TempFolder folder;
  std::string path = folder / "alphadictionary.txt";
  std::string dictionary = "cat, act\n";
  while (dictionary.size() < 4 << 20) dictionary += "dog, dgo\n";
  WriteFile(path, dictionary + "tac, act\n");
  static std::string cutPath;
  cutPath = path;
  found.clear();
  int file;
  ASSERT_EQ(OpenToRead(path.c_str(), &file), 0);
  long matches = 0;
  EXPECT_EQ(FindWordsWithKey(
                file, "act", 3,
                [](const char* word, int length) {
                  found.emplace_back(word, length);
                  std::filesystem::resize_file(cutPath, 0);
                },
                &matches),
            0);
  CloseFile(file);
  EXPECT_EQ(matches, 1);
  EXPECT_EQ(found, Words{"cat"});
}

TEST_F(RecordScan, ReadErrorIsReported) {
  int file = WriteOnlyDescriptor();
  long matches = -1;
  EXPECT_EQ(FindWordsWithKey(
                file, "act", 3, [](const char*, int) {}, &matches),
            EBADF);
  EXPECT_EQ(matches, 0);
  CloseFile(file);
}

// The loop that the scan tests of this build ran on this processor, chosen as
// the scan chooses it. The build without a cap is the one that tests the
// AVX-512 VBMI loop: on a processor without it, it says so by a skip rather
// than pass on another loop.
TEST_F(RecordScan, NamesTheLoopItRan) {
#ifdef ANAGRAM_VECTORS
  const bool wide = ANAGRAM_PROCESSOR_HAS("avx512bw") && ANAGRAM_PROCESSOR_HAS("avx512vbmi");
  const char* loop = wide ? "AVX-512 VBMI" : ANAGRAM_PROCESSOR_HAS("avx2") ? "AVX2" : "SSE2";
#else
  const char* loop = "plain byte";
#endif
  RecordProperty("scan_loop", loop);
  std::printf("The scan ran its %s loop.\n", loop);
#if defined(ANAGRAM_VECTORS) && !defined(ANAGRAM_WIDEST_AVX2) && !defined(ANAGRAM_WIDEST_SSE2)
  if (!wide) GTEST_SKIP() << "this processor has no AVX-512 VBMI: the scan ran its " << loop << " loop";
#endif
}
