// The number readers against models built on strtol and strtod, and the
// formatters' round trips.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/convert.h"
#include "support/core.h"

namespace {

// std::abort ends the run, so libFuzzer keeps the input that broke an expectation as a crash.
void Check(bool holds) {
  if (!holds) std::abort();
}

// std::strchr also finds the set's terminating null, so the separate test keeps '\0' from counting
// as white space.
bool IsSpace(char ch) { return std::strchr(" \t\n\v\f\r", ch) != nullptr && ch != '\0'; }

// What a " %d %c" scan counts, with out-of-range numbers refused.
int ModelInteger(const std::string& text, long* value, char* trailing) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) i++;
  // Empty or all-white-space text gives -1, as a scan does at end of input.
  if (i == text.size()) return -1;
  // `digits` is the first character after an optional sign. A sign must be followed directly by a
  // digit, so "- 5" and a lone "+" give 0.
  std::size_t digits = i + (text[i] == '+' || text[i] == '-');
  if (digits >= text.size() || text[digits] < '0' || text[digits] > '9') return 0;
  char* end;
  // Cleared first, so that an ERANGE left over from an earlier call cannot refuse this number.
  errno = 0;
  *value = std::strtol(text.c_str() + i, &end, 10);
  // Values that fit a long but not 32 bits are refused too. For example, "2147483648" parses but
  // gives 0 conversions.
  if (errno == ERANGE || *value < -2147483648L || *value > 2147483647L) return 0;
  std::size_t after = end - text.c_str();
  while (after < text.size() && IsSpace(text[after])) after++;
  // Only white space after the number gives 1; otherwise the first other character is the %c and
  // the result is 2.
  if (after == text.size()) return 1;
  *trailing = text[after];
  return 2;
}

int ModelReal(const std::string& text, double* value, char* trailing) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) i++;
  if (i == text.size()) return -1;
  char* end;
  *value = std::strtod(text.c_str() + i, &end);
  // Text that strtod cannot start on gives 0, and so does a result that is not finite, such as
  // "1e999", which overflows to infinity.
  if (end == text.c_str() + i || !std::isfinite(*value)) return 0;
  std::size_t after = end - text.c_str();
  while (after < text.size() && IsSpace(text[after])) after++;
  if (after == text.size()) return 1;
  *trailing = text[after];
  return 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  // Cut at the first null, since the scanners see only the C string.
  text = text.substr(0, text.find('\0'));

  int integer = 0;
  long modelInteger = 0;
  char trailing = 0, modelTrailing = 0;
  int conversions = ScanInteger(text.c_str(), &integer, &trailing);
  Check(conversions == ModelInteger(text, &modelInteger, &modelTrailing));
  if (conversions >= 1) Check(integer == modelInteger);
  if (conversions == 2) Check(trailing == modelTrailing);

  double real = 0, modelReal = 0;
  conversions = ScanReal(text.c_str(), &real, &trailing);
  Check(conversions == ModelReal(text, &modelReal, &modelTrailing));
  // == treats -0 and +0 as equal, so signbit is compared as well.
  if (conversions >= 1) Check(real == modelReal && std::signbit(real) == std::signbit(modelReal));
  if (conversions == 2) Check(trailing == modelTrailing);

  if (size >= 4) {
    int n;
    // The first four bytes, taken as any int including the most negative, must survive printing
    // and reading back.
    std::memcpy(&n, bytes, 4);
    char* printed = IntegerToString(n);
    Check(StringToInteger(printed) == n);
    FreeBlock(printed);
  }
  if (size >= 8) {
    double d;
    std::memcpy(&d, bytes, 8);
    if (std::isfinite(d)) {
      char* printed = RealToString(d);
      char rounded[32];
      std::snprintf(rounded, sizeof rounded, "%.5e", d);
      // The printed form is expected to read back as d rounded to six significant digits, as
      // "%.5e" rounds it.
      Check(StringToReal(printed) == std::strtod(rounded, nullptr));
      FreeBlock(printed);
    }
  }
  return 0;
}
