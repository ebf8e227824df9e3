/*
 * Formats numbers with snprintf into a stack buffer and returns a heap copy of it. Reads numbers
 * with strtol or strtod inside scans that return scanf-like counts. The StringTo readers accept
 * only a count of 1, and any other count is fatal.
 */
#include "support/convert.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/core.h"
#include "support/strings.h"

namespace {

// Counts the conversions after a number that ended at `end`.
int CountTrailing(const char* end, char* trailing) {
  end = SkipWhiteSpace(end);
  // Only white space after the number gives the count 1.
  if (*end == '\0') return 1;
  *trailing = *end;
  return 2;
}

bool StartsWithDecimalInteger(const char* text) {
  // A sign must be followed directly by a digit, so "+ 5" and "-x" give 0.
  if (*text == '+' || *text == '-') text++;
  return *text >= '0' && *text <= '9';
}

}  // namespace

char* IntegerToString(int n) {
  char scratch[32];
  std::snprintf(scratch, sizeof scratch, "%d", n);
  return CopyString(scratch);
}

char* RealToString(double d) {
  char scratch[32];
  std::snprintf(scratch, sizeof scratch, "%G", d);
  return CopyString(scratch);
}

int ScanInteger(const char* text, int* value, char* trailing) {
  text = SkipWhiteSpace(text);
  if (*text == '\0') return -1;
  // strtol alone would also take "0x1A" and other bases.
  if (!StartsWithDecimalInteger(text)) return 0;
  char* end;
  // Cleared first, so that an ERANGE left by an earlier call is not taken for this one.
  errno = 0;
  long number = std::strtol(text, &end, 10);
  // Where long is 64 bits, "3000000000" fits in a long without ERANGE, but it is refused here
  // because it exceeds INT_MAX.
  if (errno == ERANGE || number < INT_MIN || number > INT_MAX) return 0;
  *value = static_cast<int>(number);
  return CountTrailing(end, trailing);
}

int ScanReal(const char* text, double* value, char* trailing) {
  text = SkipWhiteSpace(text);
  if (*text == '\0') return -1;
  char* end;
  double number = std::strtod(text, &end);
  // `end == text` means nothing was converted, as with "abc". An overflow such as "1e999" gives an
  // infinity and is refused by the finiteness test.
  if (end == text || !std::isfinite(number)) return 0;
  *value = number;
  return CountTrailing(end, trailing);
}

int StringToInteger(const char* s) {
  if (s == nullptr) Error("NULL string passed to StringToInteger");
  int value;
  char trailing;
  if (ScanInteger(s, &value, &trailing) != 1) Error("StringToInteger called on illegal number %s", s);
  return value;
}

double StringToReal(const char* s) {
  if (s == nullptr) Error("NULL string passed to StringToReal");
  double value;
  char trailing;
  if (ScanReal(s, &value, &trailing) != 1) Error("StringToReal called on illegal number %s", s);
  return value;
}
