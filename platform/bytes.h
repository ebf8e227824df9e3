// Byte searches that the C library has on some systems only (memrchr,
// memmem), with plain loops where it has not.
#pragma once

#include <cstddef>
#include <cstring>

// The last `byte` in [begin, end), or null.
inline const char* FindLastByte(const char* begin, const char* end, char byte) {
#ifdef ANAGRAM_HAVE_MEMRCHR
  return static_cast<const char*>(memrchr(begin, byte, end - begin));
#else
  while (end > begin) {
    if (*--end == byte) return end;
  }
  return nullptr;
#endif
}

// The first place in [begin, end) where the `length` bytes at `bytes` stand,
// or null.
inline const char* FindBytes(const char* begin, const char* end, const char* bytes, std::size_t length) {
#ifdef ANAGRAM_HAVE_MEMMEM
  return static_cast<const char*>(memmem(begin, end - begin, bytes, length));
#else
  if (length == 0) return begin;
  for (; static_cast<std::size_t>(end - begin) >= length; begin++) {
    begin = static_cast<const char*>(std::memchr(begin, bytes[0], end - begin - length + 1));
    if (begin == nullptr) return nullptr;
    if (std::memcmp(begin, bytes, length) == 0) return begin;
  }
  return nullptr;
#endif
}
