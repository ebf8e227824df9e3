// Console line input of the support library: lines split at line feeds
// alone, lines past every capacity, output flushed before a read, and the
// numeric prompts. A unit test: it runs on
// every system the project builds for, Windows under wine among them.
#include "support/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/core.h"
#include "tests/process.h"

namespace {

// Every line ReadLine gives for `bytes`, up to its null.
std::vector<std::string> ReadAllLines(const std::string& bytes) {
  // ReadLine returns null at the end of the stream; each line is copied and then freed.
  std::FILE* stream = StreamOf(bytes);
  std::vector<std::string> lines;
  while (char* line = ReadLine(stream)) {
    // Building a std::string from the char* stops at the line's first null.
    lines.emplace_back(line);
    FreeBlock(line);
  }
  std::fclose(stream);
  return lines;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(ReadLine, SplitsAtLineFeedsOnly) {
  // Empty input gives no lines, and a last line without a line feed still counts. A CR stays in
  // its line, and a null cuts only its own line short.
  EXPECT_EQ(ReadAllLines(""), Lines{});
  EXPECT_EQ(ReadAllLines("abc\n"), Lines{"abc"});
  EXPECT_EQ(ReadAllLines("abc\ndef"), (Lines{"abc", "def"}));
  EXPECT_EQ(ReadAllLines("\n\n"), (Lines{"", ""}));
  EXPECT_EQ(ReadAllLines("crlf\r\n"), Lines{"crlf\r"});
  EXPECT_EQ(ReadAllLines(std::string("ze\0ro\nnext\n", 11)), (Lines{"ze", "next"}));
  EXPECT_EQ(ReadAllLines(" \t\v\f\n"), Lines{" \t\v\f"});
}

TEST(ReadLine, GrowsPastEveryCapacity) {
  // Lengths on either side of 120, 240 and 480, and one far past them. The "after" line shows that
  // nothing of the long line spills into the next.
  for (std::size_t length : {119u, 120u, 121u, 239u, 240u, 241u, 480u, 481u, 100000u}) {
    std::string line;
    // The letters cycle through a to z, so a piece of the line that was lost or repeated would
    // show.
    for (std::size_t i = 0; i < length; i++) line += static_cast<char>('a' + i % 26);
    EXPECT_EQ(ReadAllLines(line + "\nafter\n"), (Lines{line, "after"})) << length;
  }
}

TEST(GetLine, FlushesPendingOutputBeforeReading) {
  // The child must see the folder and file this test made before the call.
  if (!ChildSharesTheTestsFiles()) GTEST_SKIP() << "the child makes a temporary folder of its own";
  TempFolder folder;
  std::string path = folder / "out.txt";
  // With standard output in a file the prompt would stay buffered otherwise.
  Outcome outcome = RunInChild(
      [&] {
        // With standard output in a file, it is fully buffered, so "prompt: " stays in memory
        // until flushed.
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::exit(2);
        std::printf("prompt: ");
        // Opened before GetLine and read after it returns, so the probe sees only what reached the
        // file by then.
        std::FILE* probe = std::fopen(path.c_str(), "r");
        char* line = GetLine();
        char seen[16];
        std::size_t got = std::fread(seen, 1, sizeof seen, probe);
        // The findings go to standard error, since standard output is the file.
        std::fprintf(stderr, "%.*s|%s", static_cast<int>(got), seen, line);
        FreeBlock(line);
      },
      "typed\n");
  EXPECT_EQ(outcome.err, "prompt: |typed");
}

struct PromptCase {
  const char* input;
  const char* expected;  // what the prompt prints, then the value it returned
};

TEST(NumericPrompts, AcceptOneNumberAndRetryOtherwise) {
  // Only the first character after the number is named. "0x1A" reads 0 and stops at 'x'. The same
  // expectations hold for GetLong, so it too refuses numbers outside 32 bits.
  const PromptCase integerCases[] = {
      {"42\n", "=42"},
      {"  \t42  \n", "=42"},
      {"+7\n", "=7"},
      {"-2147483648\n", "=-2147483648"},
      {"2147483647", "=2147483647"},
      {"42abc\n5\n", "Unexpected character: 'a'\nRetry: =5"},
      {"12.5\n5\n", "Unexpected character: '.'\nRetry: =5"},
      {"4 2\n5\n", "Unexpected character: '2'\nRetry: =5"},
      {"abc\n\n   \n5\n",
       "Please enter an integer\nRetry: Please enter an integer\nRetry: Please enter an integer\nRetry: =5"},
      {"2147483648\n-2147483649\n99999999999\n5\n",
       "Please enter an integer\nRetry: Please enter an integer\nRetry: Please enter an integer\nRetry: =5"},
      {"- 5\n0x1A\n5\n", "Please enter an integer\nRetry: Unexpected character: 'x'\nRetry: =5"},
  };
  for (const PromptCase& c : integerCases) {
    // Unary + turns each capture-free lambda into a function pointer, so both fit one list.
    // GetInteger is widened to long so that one printf serves both.
    for (auto prompt : {+[] { return static_cast<long>(GetInteger()); }, +[] { return GetLong(); }}) {
      Outcome outcome = RunInChild([&] { std::printf("=%ld", prompt()); }, c.input);
      EXPECT_EQ(outcome.out, c.expected) << c.input;
      EXPECT_EQ(outcome.status, 0) << c.input;
    }
  }
  // A refused real gets the same "Please enter an integer" message. "1e999" is refused as out of
  // range, and "3,5" stops at the comma.
  const PromptCase realCases[] = {
      {"2.5e3\n", "=2500"},
      {"7\n", "=7"},
      {" .5 \n", "=0.5"},
      {"seven\n7\n", "Please enter an integer\nRetry: =7"},
      {"1e999\n7\n", "Please enter an integer\nRetry: =7"},
      {"3,5\n7\n", "Unexpected character: ','\nRetry: =7"},
  };
  for (const PromptCase& c : realCases) {
    // %g prints 2.5e3 as "2500" and .5 as "0.5".
    Outcome outcome = RunInChild([&] { std::printf("=%g", GetReal()); }, c.input);
    EXPECT_EQ(outcome.out, c.expected) << c.input;
  }
}

TEST(NumericPrompts, EndOfInputIsFatal) {
  struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[] { GetInteger(); }, "Error: GetInteger found the end of standard input\n"},
      {[] { GetLong(); }, "Error: GetLong found the end of standard input\n"},
      {[] { GetReal(); }, "Error: GetReal found the end of standard input\n"},
  };
  for (const auto& c : cases) {
    // "x\n" draws one retry; the end of input after it must then end the child with status 1 and
    // the function's message on standard error.
    Outcome outcome = RunInChild(c.call, "x\n");
    EXPECT_EQ(outcome.out, "Please enter an integer\nRetry: ");
    EXPECT_EQ(outcome.err, c.message);
    EXPECT_EQ(outcome.status, 1);
  }
}
