// The strings of the support library: their contracts, the fatal errors of
// null strings included. A unit test: it runs on every system the project
// builds for, Windows under wine among them.
#include "support/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "support/core.h"
#include "tests/process.h"

TEST(Concat, JoinsIntoNewStrings) {
  // Two empty strings still give a string, the empty one.
  EXPECT_EQ(Take(Concat("", "")), "");
  EXPECT_EQ(Take(Concat("ab", "cd")), "abcd");
  const char* ab = "ab";
  // The same pointer may be passed as both arguments.
  EXPECT_EQ(Take(Concat(ab, ab)), "abab");
}

TEST(IthChar, AcceptsZeroThroughLength) {
  EXPECT_EQ(IthChar("abc", 0), 'a');
  EXPECT_EQ(IthChar("abc", 2), 'c');
  // An index equal to the length is allowed and gives the terminator; index 4 here is fatal, as
  // tested below.
  EXPECT_EQ(IthChar("abc", 3), '\0');
  EXPECT_EQ(IthChar("", 0), '\0');
}

struct SubStringCase {
  const char* s;
  int p1, p2;
  const char* expected;
};

TEST(SubString, ClampsPositions) {
  // Positions are clamped into the string and p2 is inclusive: -3 and 1 become 0 and 1, giving
  // "ab"; 2 and 99 become 2 and 4, giving "cde"; p2 before p1 gives "". INT_MIN and INT_MAX check
  // that clamping does not overflow.
  const SubStringCase cases[] = {
      {"abcde", 1, 3, "bcd"},
      {"abcde", -3, 1, "ab"},
      {"abcde", 2, 99, "cde"},
      {"abcde", 3, 2, ""},
      {"abcde", 7, 9, ""},
      {"abcde", 0, -1, ""},
      {"abcde", 2, INT_MIN, ""},
      {"abcde", INT_MIN, INT_MAX, "abcde"},
      {"abcde", INT_MAX, INT_MIN, ""},
      {"", 0, 0, ""},
      {"", -5, 5, ""},
      {"abcde", 4, 4, "e"},
  };
  for (const SubStringCase& c : cases) {
    EXPECT_EQ(Take(SubString(c.s, c.p1, c.p2)), c.expected) << c.s << " " << c.p1 << " " << c.p2;
  }
}

TEST(CharToString, MakesOneByteStrings) {
  EXPECT_EQ(Take(CharToString('x')), "x");
  EXPECT_EQ(Take(CharToString('\xE9')), "\xE9");
  // A '\0' byte ends the string, so the result is empty.
  EXPECT_EQ(Take(CharToString('\0')), "");
}

TEST(StringLength, CountsBytesBeforeTheTerminator) {
  EXPECT_EQ(StringLength(""), 0);
  EXPECT_EQ(StringLength("ab\xE9"), 3);
}

TEST(CopyString, CopiesIntoANewBlock) {
  const char* original = "copy me";
  char* copy = CopyString(original);
  EXPECT_NE(copy, original);
  EXPECT_EQ(Take(copy), "copy me");
}

TEST(StringEqual, ComparesBytesExactly) {
  EXPECT_TRUE(StringEqual("", ""));
  EXPECT_TRUE(StringEqual("abc", "abc"));
  EXPECT_FALSE(StringEqual("abc", "abcd"));
  EXPECT_FALSE(StringEqual("abc", "ABC"));
  EXPECT_FALSE(StringEqual("abc ", "abc"));
}

TEST(StringCompare, OrdersBytesAsUnsigned) {
  EXPECT_LT(StringCompare("abc", "abd"), 0);
  EXPECT_GT(StringCompare("abd", "abc"), 0);
  EXPECT_LT(StringCompare("ab", "abc"), 0);
  EXPECT_EQ(StringCompare("abc", "abc"), 0);
  // 0x80 sorts after 0x7F only when bytes are compared as unsigned; as a signed char it would be
  // negative.
  EXPECT_GT(StringCompare("\x80", "\x7F"), 0);
}

struct FindCase {
  const char* pattern;  // one byte for FindChar
  const char* text;
  int start;
  int expected;
};

TEST(FindChar, SearchesFromStartIncludingTheTerminator) {
  // A start past the length or below zero gives -1, and the terminator can be found: '\0' from 1
  // in "abc" is at 3.
  const FindCase cases[] = {
      {"c", "abcabc", 0, 2}, {"c", "abcabc", 3, 5}, {"a", "abc", 3, -1}, {"a", "abc", 4, -1},
      {"a", "abc", -1, -1},  {"", "abc", 1, 3},     {"z", "abc", 0, -1}, {"", "", 0, 0},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(FindChar(c.pattern[0], c.text, c.start), c.expected)
        << c.pattern << " in " << c.text << " from " << c.start;
  }
}

TEST(FindString, FindsWholeMatchesAtOrAfterStart) {
  // The empty pattern matches at the start itself for any start from 0 to the length, 3 in "abc",
  // and gives -1 outside that range.
  const FindCase cases[] = {
      {"bc", "abcabc", 0, 1}, {"bc", "abcabc", 2, 4}, {"bc", "abcabc", 5, -1}, {"", "abc", 3, 3},
      {"", "abc", 4, -1},     {"", "abc", -1, -1},    {"abcd", "abc", 0, -1},  {"abc", "abc", 0, 0},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(FindString(c.pattern, c.text, c.start), c.expected)
        << c.pattern << " in " << c.text << " from " << c.start;
  }
}

TEST(CaseConversion, ChangesAsciiLettersOnly) {
  const char* original = "a1b-Z\xC9\xE9";
  EXPECT_EQ(Take(ConvertToUpperCase(original)), "A1B-Z\xC9\xE9");
  EXPECT_EQ(Take(ConvertToLowerCase(original)), "a1b-z\xC9\xE9");
  // The original is unchanged, so each conversion returns a new string.
  EXPECT_STREQ(original, "a1b-Z\xC9\xE9");
  // '@', '[', '`' and '{' lie just outside the letter ranges and check their ends.
  EXPECT_EQ(Take(ConvertToLowerCase("@[`{AZaz")), "@[`{azaz");
  EXPECT_EQ(Take(ConvertToUpperCase("@[`{AZaz")), "@[`{AZAZ");
}

struct FatalCase {
  const char* name;
  std::function<void()> call;
  const char* message;
};

TEST(StringOperations, NullArgumentsAndBadIndexesAreFatal) {
  const FatalCase cases[] = {
      {"Concat first", [] { Concat(nullptr, "a"); }, "NULL string passed to Concat"},
      {"Concat second", [] { Concat("a", nullptr); }, "NULL string passed to Concat"},
      {"IthChar", [] { IthChar(nullptr, 0); }, "NULL string passed to IthChar"},
      {"IthChar past end", [] { IthChar("abc", 4); }, "Index outside of string range in IthChar"},
      {"IthChar negative", [] { IthChar("abc", -1); }, "Index outside of string range in IthChar"},
      {"SubString", [] { SubString(nullptr, 0, 1); }, "NULL string passed to SubString"},
      {"StringLength", [] { StringLength(nullptr); }, "NULL string passed to StringLength"},
      {"CopyString", [] { CopyString(nullptr); }, "NULL string passed to CopyString"},
      {"StringEqual", [] { StringEqual("a", nullptr); }, "NULL string passed to StringEqual"},
      {"StringCompare", [] { StringCompare(nullptr, "a"); }, "NULL string passed to StringCompare"},
      {"FindChar", [] { FindChar('a', nullptr, 0); }, "NULL string passed to FindChar"},
      {"FindString both", [] { FindString(nullptr, nullptr, 0); }, "NULL pattern string passed to FindString"},
      {"FindString text", [] { FindString("a", nullptr, 0); }, "NULL text string passed to FindString"},
      {"ConvertToLowerCase", [] { ConvertToLowerCase(nullptr); }, "NULL string passed to ConvertToLowerCase"},
      {"ConvertToUpperCase", [] { ConvertToUpperCase(nullptr); }, "NULL string passed to ConvertToUpperCase"},
  };
  for (const FatalCase& c : cases) {
    // Each fatal error ends the process, so every case runs in a child of its own and is judged by
    // its output and status.
    Outcome outcome = RunInChild(c.call);
    EXPECT_EQ(outcome.err, std::string("Error: ") + c.message + "\n") << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_EQ(outcome.status, 1) << c.name;
  }
}

TEST(Concat, ResultPastTheLongestStringIsFatal) {
  // 2^30 and 2^30 - 1 bytes: together one byte more than a string may hold.
  std::string half(1u << 30, 'x');
  Outcome outcome = RunInChild([&] { Concat(half.c_str(), half.c_str() + 1); });
  // 2^30 plus 2^30 - 1 is 2147483647 bytes, one more than the limit in the message.
  EXPECT_EQ(outcome.err, "Error: Concat result would be longer than 2147483646 bytes\n");
  EXPECT_EQ(outcome.status, 1);
}
