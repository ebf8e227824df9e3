// The number conversions of the support library: every digit, sign and
// limit, and the texts that are no number. A unit test: it runs on every
// system the project builds for, Windows under wine among them.
#include "support/convert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "support/core.h"
#include "tests/process.h"

// INT_MIN is included because its magnitude is one more than INT_MAX, so it cannot be negated
// within int.
TEST(IntegerToString, PrintsDecimal) {
  const std::pair<int, const char*> cases[] = {
      {0, "0"}, {42, "42"}, {-7, "-7"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (auto [n, text] : cases) EXPECT_EQ(Take(IntegerToString(n)), text);
}

// The cases follow %G with six digits: 2.7182818 rounds to 2.71828, 1e6 takes exponent form
// because its exponent 6 is not below the precision, and 0.00001 does because its exponent -5 is
// below -4.
TEST(RealToString, PrintsSixSignificantDigits) {
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"},
      {100000, "100000"},
      {2.7182818, "2.71828"},
      {1e6, "1E+06"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {-1.5e300, "-1.5E+300"},
      {0, "0"},
      {DBL_TRUE_MIN, "4.94066E-324"},
  };
  for (auto [d, text] : cases) EXPECT_EQ(Take(RealToString(d)), text) << d;
}

// Leading zeros are decimal, so "007" is 7 and not octal; a sign, surrounding whitespace and both
// int limits are also accepted.
TEST(StringToInteger, ReadsOneInteger) {
  const std::pair<const char*, int> cases[] = {
      {"42", 42}, {"+7", 7}, {" \t42 \t", 42}, {"-0", 0}, {"\n-2147483648\n", INT_MIN}, {"2147483647", INT_MAX},
      {"007", 7},
  };
  for (auto [text, value] : cases) EXPECT_EQ(StringToInteger(text), value) << text;
}

// A hexadecimal float is accepted (0x1p-2 is 2 to the power -2, 0.25), and 1e-400 underflows to 0
// rather than failing.
TEST(StringToReal, ReadsOneFiniteReal) {
  const std::pair<const char*, double> cases[] = {
      {"1e3", 1000},
      {".5", 0.5},
      {"7", 7},
      {" -2.5E-3 ", -0.0025},
      {"0x1p-2", 0.25},
      {"1e-400", 0},
      {"4.94066E-324", DBL_TRUE_MIN},
      {"1.7976931348623157e308", DBL_MAX},
  };
  for (auto [text, value] : cases) EXPECT_EQ(StringToReal(text), value) << text;
}

// Each text runs in a child, since an illegal number ends the process; the message repeats the
// text exactly as given.
TEST(Readers, IllegalNumbersAreFatal) {
  const char* integers[] = {"42x", "4 2",         "12.5",        "0x1A",       "abc", "   ",
                            "",    "99999999999", "-2147483649", "2147483648", "+",   "- 1"};
  for (const char* text : integers) {
    Outcome outcome = RunInChild([&] { StringToInteger(text); });
    EXPECT_EQ(outcome.err, std::string("Error: StringToInteger called on illegal number ") + text + "\n");
    EXPECT_EQ(outcome.status, 1);
  }
  const char* reals[] = {"3,5", "1e999", "-1e999", "inf", "nan", "abc", "", " ", "1.5.2", "e5"};
  for (const char* text : reals) {
    Outcome outcome = RunInChild([&] { StringToReal(text); });
    EXPECT_EQ(outcome.err, std::string("Error: StringToReal called on illegal number ") + text + "\n");
    EXPECT_EQ(outcome.status, 1);
  }
}

// The scans count as " %d %c" and " %lf %c" would: -1 for blank text, 0 for
// no number where one must stand, 1 for the number alone, 2 with the first
// character behind it.
TEST(Scanners, CountWhatTheyFound) {
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): the fields read in the order of the scans.
  const struct {
    const char* text;
    int integerCount;
    int integer;
    int realCount;
    double real;
    char trailing;  // behind the number, where a count is 2
  } cases[] = {
      {"", -1, 0, -1, 0, 0},      {" \t\r\n\v\f", -1, 0, -1, 0, 0},
      {"42", 1, 42, 1, 42, 0},    {"  -42 \n", 1, -42, 1, -42, 0},
      {"42x", 2, 42, 2, 42, 'x'}, {"42  x y", 2, 42, 2, 42, 'x'},
      {"1.5", 2, 1, 1, 1.5, '.'}, {"0x10", 2, 0, 1, 16, 'x'},
      {"1e999", 2, 1, 0, 0, 'e'}, {"99999999999", 0, 0, 1, 99999999999.0, 0},
      {"x42", 0, 0, 0, 0, 0},     {"-", 0, 0, 0, 0, 0},
      {"- 5", 0, 0, 0, 0, 0},
  };
  // "1.5" shows the scans differ: the integer scan stops at '.' and counts 2, while the real scan
  // reads it whole and counts 1; "99999999999" overflows int, giving 0, yet reads as a real.
  for (const auto& c : cases) {
    int integer = 0;
    double real = 0;
    char trailing = 0;
    const int integerCount = ScanInteger(c.text, &integer, &trailing);
    EXPECT_EQ(integerCount, c.integerCount) << '"' << c.text << '"';
    // The value is compared only when a number was read, and the trailing character only when the
    // count is 2, so the table's zeros elsewhere are placeholders.
    EXPECT_EQ(integerCount >= 1 ? integer : 0, c.integer) << '"' << c.text << '"';
    EXPECT_EQ(integerCount == 2 ? trailing : 0, c.integerCount == 2 ? c.trailing : 0) << '"' << c.text << '"';
    const int realCount = ScanReal(c.text, &real, &trailing);
    EXPECT_EQ(realCount, c.realCount) << '"' << c.text << '"';
    EXPECT_EQ(realCount >= 1 ? real : 0, c.real) << '"' << c.text << '"';
    EXPECT_EQ(realCount == 2 ? trailing : 0, c.realCount == 2 ? c.trailing : 0) << '"' << c.text << '"';
  }
}

// A null text gets a message of its own, which differs from the illegal-number message.
TEST(Readers, NullIsFatalBeforeAnyScan) {
  Outcome integer = RunInChild([] { StringToInteger(nullptr); });
  EXPECT_EQ(integer.err, "Error: NULL string passed to StringToInteger\n");
  EXPECT_EQ(integer.status, 1);
  Outcome real = RunInChild([] { StringToReal(nullptr); });
  EXPECT_EQ(real.err, "Error: NULL string passed to StringToReal\n");
  EXPECT_EQ(real.status, 1);
}

TEST(RoundTrip, IntegersComeBackUnchanged) {
  // The fixed seed gives the same values on every run, and the limits are listed explicitly
  // because random draws rarely hit them.
  std::mt19937 random(20261212);
  std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
  std::vector<int> values = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
  for (int i = 0; i < 10000; i++) values.push_back(any(random));
  for (int n : values) {
    char* text = IntegerToString(n);
    EXPECT_EQ(StringToInteger(text), n) << text;
    FreeBlock(text);
  }
}

TEST(RoundTrip, RealsComeBackRoundedToSixDigits) {
  std::mt19937_64 random(20261212);
  // 999999.5 rounds up to 1.00000e+06 at six digits, and -0.0 and DBL_TRUE_MIN test the sign of
  // zero and subnormals.
  std::vector<double> values = {0.0, -0.0, DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 1e6, 999999.5, 1e-5};
  std::uniform_int_distribution<std::uint64_t> bits;
  while (values.size() < 10000) {
    // Random bit patterns reach every exponent; non-finite ones are skipped because the reader
    // rejects them.
    std::uint64_t pattern = bits(random);
    double d;
    std::memcpy(&d, &pattern, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double d : values) {
    char* text = RealToString(d);
    char rounded[32];
    // "%.5e" keeps six significant digits, one before the point and five after, so 2.7182818
    // becomes 2.71828e+00, which is the value six printed digits should read back as.
    std::snprintf(rounded, sizeof rounded, "%.5e", d);
    EXPECT_EQ(StringToReal(text), std::strtod(rounded, nullptr)) << text;
    FreeBlock(text);
  }
}
