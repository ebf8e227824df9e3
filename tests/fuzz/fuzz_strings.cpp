// The string operations against std::string: the input gives two strings
// and two positions, and every operation's result is compared with a model.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/core.h"
#include "support/strings.h"

namespace {

// Copies a string the library allocated, then frees it, so each result is released as soon as it
// is compared.
std::string Take(char* s) {
  std::string bytes(s);
  FreeBlock(s);
  return bytes;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

// A negative p1 becomes 0, and a p2 past the end becomes the last index. For "hello", p1 = -3 and
// p2 = 10 give "hello"; p1 = 3 and p2 = 1 give "".
std::string ModelSubString(const std::string& s, long p1, long p2) {
  long length = static_cast<long>(s.size());
  p1 = std::max(p1, 0L);
  if (p2 >= length) p2 = length - 1;
  return p1 > p2 ? "" : s.substr(p1, p2 - p1 + 1);
}

long ModelFind(const std::string& pattern, const std::string& text, long start) {
  // A start may equal the length. The search runs over the text with its null appended, so looking
  // for '\0' in "ab" from 0 gives 2.
  if (start < 0 || start > static_cast<long>(text.size())) return -1;
  std::size_t at = (text + '\0').find(pattern, start);
  return at == std::string::npos ? -1 : static_cast<long>(at);
}

// Only ASCII letters change; bytes above 127 stay as they are.
std::string ModelCase(std::string s, bool upper) {
  for (char& ch : s) {
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* bytes, std::size_t size) {
  if (size < 8) return 0;
  int p1, p2;
  std::memcpy(&p1, bytes, 4);
  std::memcpy(&p2, bytes + 4, 4);
  // Small positions are the interesting ones; keep some of them near the strings.
  if (p1 % 3 != 0) p1 %= 64;
  if (p2 % 3 != 0) p2 %= 64;
  std::string rest(reinterpret_cast<const char*>(bytes) + 8, size - 8);
  std::size_t split = rest.find('\0');
  std::string s1 = rest.substr(0, split);
  // With no null byte there is no second string, so s2 is empty.
  std::string s2 = split == std::string::npos ? "" : rest.substr(split + 1);
  s2 = s2.substr(0, s2.find('\0'));
  const char* a = s1.c_str();
  const char* b = s2.c_str();

  Check(StringLength(a) == static_cast<int>(s1.size()));
  Check(Take(Concat(a, b)) == s1 + s2);
  Check(Take(CopyString(a)) == s1);
  Check(Take(SubString(a, p1, p2)) == ModelSubString(s1, p1, p2));
  // When s2 is empty, b[0] is its terminating null, and CharToString of it is expected to give "".
  Check(Take(CharToString(b[0])) == std::string(b[0] ? 1 : 0, b[0]));
  Check(StringEqual(a, b) == (s1 == s2));
  int order = StringCompare(a, b);
  // Only the sign of the result is checked against std::string's order, which compares bytes as
  // unsigned char.
  Check((order < 0) == (s1 < s2) && (order == 0) == (s1 == s2));
  Check(FindChar(b[0], a, p1) == ModelFind(std::string(1, b[0]), s1, p1));
  Check(FindString(b, a, p1) == ModelFind(s2, s1, p1));
  Check(Take(ConvertToUpperCase(a)) == ModelCase(s1, true));
  Check(Take(ConvertToLowerCase(a)) == ModelCase(s1, false));
  // p1 equal to the length reads the terminating null.
  if (p1 >= 0 && p1 <= static_cast<int>(s1.size())) Check(IthChar(a, p1) == a[p1]);
  return 0;
}
