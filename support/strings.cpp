/*
 * Implements the string operations on fresh blocks from GetBlock. Every length goes through
 * StringLength, which rejects null through Error and refuses strings longer than kLongestString,
 * so every length fits an int. The helper MapBytes serves both case conversions, and RequireString
 * gives the null message for the operations that take one string.
 */
#include "support/strings.h"

#include <climits>
#include <cstring>

#include "support/core.h"

namespace {

// 2147483646, so that a length plus its terminator, 2147483647, still fits an int.
constexpr long long kLongestString = INT_MAX - 1;

// A block for a string of n bytes plus its terminator; the caller fills it.
char* CreateString(int n) { return static_cast<char*>(GetBlock(static_cast<std::size_t>(n) + 1)); }

void RequireString(const char* s, const char* operation) {
  if (s == nullptr) Error("NULL string passed to %s", operation);
}

// Shifts the 26 bytes from `from` through `from + 25` by `to - from`. The loop runs through i ==
// length, so the terminator is copied too.
char* MapBytes(const char* s, char from, char to) {
  int length = StringLength(s);
  char* result = CreateString(length);
  for (int i = 0; i <= length; i++) {
    char ch = s[i];
    // For example, 'C' with from 'A' and to 'a' gives 'C' - 'A' + 'a', which is 'c'.
    result[i] = (ch >= from && ch <= from + 25) ? static_cast<char>(ch - from + to) : ch;
  }
  return result;
}

}  // namespace

char* Concat(const char* s1, const char* s2) {
  if (s1 == nullptr || s2 == nullptr) Error("NULL string passed to Concat");
  // The lengths are held as long long, so that their sum cannot overflow before it is compared, as
  // with 2147483646 + 1.
  long long length1 = StringLength(s1);
  long long length2 = StringLength(s2);
  if (length1 + length2 > kLongestString) {
    Error("Concat result would be longer than %lld bytes", kLongestString);
  }
  char* result = CreateString(static_cast<int>(length1 + length2));
  std::memcpy(result, s1, length1);
  // length2 + 1 also copies the terminator of s2.
  std::memcpy(result + length1, s2, length2 + 1);
  return result;
}

char IthChar(const char* s, int index) {
  RequireString(s, "IthChar");
  // An index equal to the length is allowed and returns the terminator.
  if (index < 0 || index > StringLength(s)) Error("Index outside of string range in IthChar");
  return s[index];
}

char* SubString(const char* s, int p1, int p2) {
  RequireString(s, "SubString");
  int length = StringLength(s);
  if (p1 < 0) p1 = 0;
  // For "hello" with p1 -3 and p2 99, p1 becomes 0 and p2 becomes 4, giving 5 bytes.
  if (p2 >= length) p2 = length - 1;
  // Computed in long long, so that p2 - p1 cannot overflow for extreme p1.
  long long count = static_cast<long long>(p2) - p1 + 1;
  // Crossed positions, such as p1 3 and p2 1, give a count of -1, which becomes 0: the empty
  // string.
  if (count < 0) count = 0;
  char* result = CreateString(static_cast<int>(count));
  std::memcpy(result, s + p1, count);
  result[count] = '\0';
  return result;
}

char* CharToString(char ch) {
  char* result = CreateString(1);
  result[0] = ch;
  result[1] = '\0';
  return result;
}

int StringLength(const char* s) {
  RequireString(s, "StringLength");
  std::size_t length = std::strlen(s);
  if (length > kLongestString) Error("String longer than %lld bytes passed to StringLength", kLongestString);
  return static_cast<int>(length);
}

char* CopyString(const char* s) {
  RequireString(s, "CopyString");
  int length = StringLength(s);
  char* result = CreateString(length);
  std::memcpy(result, s, static_cast<std::size_t>(length) + 1);
  return result;
}

bool StringEqual(const char* s1, const char* s2) {
  if (s1 == nullptr || s2 == nullptr) Error("NULL string passed to StringEqual");
  return std::strcmp(s1, s2) == 0;
}

int StringCompare(const char* s1, const char* s2) {
  if (s1 == nullptr || s2 == nullptr) Error("NULL string passed to StringCompare");
  return std::strcmp(s1, s2);
}

int FindChar(char ch, const char* text, int start) {
  RequireString(text, "FindChar");
  int length = StringLength(text);
  // A start equal to the length is allowed, and then only the terminator is searched.
  if (start < 0 || start > length) return -1;
  // The search covers length - start + 1 bytes, which includes the terminator, so a zero byte is
  // found at position length.
  const void* found = std::memchr(text + start, ch, static_cast<std::size_t>(length - start) + 1);
  return found == nullptr ? -1 : static_cast<int>(static_cast<const char*>(found) - text);
}

int FindString(const char* pattern, const char* text, int start) {
  if (pattern == nullptr) Error("NULL pattern string passed to FindString");
  if (text == nullptr) Error("NULL text string passed to FindString");
  int length = StringLength(text);
  if (start < 0 || start > length) return -1;
  // An empty pattern makes strstr return text + start, so the result is start.
  const char* found = std::strstr(text + start, pattern);
  return found == nullptr ? -1 : static_cast<int>(found - text);
}

char* ConvertToLowerCase(const char* s) {
  RequireString(s, "ConvertToLowerCase");
  return MapBytes(s, 'A', 'a');
}

char* ConvertToUpperCase(const char* s) {
  RequireString(s, "ConvertToUpperCase");
  return MapBytes(s, 'a', 'A');
}
