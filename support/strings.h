// String operations. A string is a run of bytes ended by a zero byte; bytes
// carry no encoding. Lengths and positions are signed 32-bit counts, so a
// string holds at most 2147483646 bytes.
//
// Every operation that yields a string returns a new block from GetBlock of
// exactly length + 1 bytes, owned by the caller (release it with FreeBlock);
// it never shares memory with an argument and is never null. Arguments are
// only read. A null string argument is fatal through Error with the message
// "NULL string passed to <operation>"; with two string arguments the first is
// tested first.
#pragma once

#include <cstring>

// The bytes of s1 followed by those of s2. Fatal when the result would be
// longer than 2147483646 bytes.
char* Concat(const char* s1, const char* s2);

// The byte at `index`, for 0 <= index <= length (index length gives the
// terminating zero byte). Any other index is fatal: "Index outside of string
// range in IthChar".
char IthChar(const char* s, int index);

// The bytes from p1 through p2, both inclusive, after clamping p1 below 0 to 0
// and p2 at or past the end to length - 1. Crossed positions give the empty
// string; positions are never fatal.
char* SubString(const char* s, int p1, int p2);

// A string holding the single byte ch (the empty string for the zero byte).
char* CharToString(char ch);

// The number of bytes before the terminator. Fatal for a string longer than
// 2147483646 bytes.
int StringLength(const char* s);

// A copy of s.
char* CopyString(const char* s);

// True when s1 and s2 hold the same bytes; no case folding, no trimming.
bool StringEqual(const char* s1, const char* s2);

// Negative, zero or positive as s1 comes before, equals or comes after s2,
// bytes compared as unsigned values (strcmp). Only the sign has meaning.
int StringCompare(const char* s1, const char* s2);

// The position, counted from the start of text, of the first ch at or after
// `start`, or -1. The terminator is searched too, so the zero byte is found at
// position length. A start below 0 or past the length gives -1.
int FindChar(char ch, const char* text, int start);

// The position of the first occurrence of pattern lying wholly at or after
// `start`, or -1; an empty pattern matches at start. A start below 0 or past
// the length gives -1. The null messages name the argument: "NULL pattern
// string passed to FindString", then "NULL text string passed to FindString".
int FindString(const char* pattern, const char* text, int start);

// A copy of s with 'A'..'Z' made 'a'..'z'; every other byte unchanged,
// whatever the locale.
char* ConvertToLowerCase(const char* s);

// A copy of s with 'a'..'z' made 'A'..'Z'; every other byte unchanged,
// whatever the locale.
char* ConvertToUpperCase(const char* s);

// True for the bytes that separate words and number texts: space, \t, \n,
// \v, \f and \r, whatever the locale.
inline bool IsWhiteSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// The first byte in [from, end) that is not white space, or end.
inline const char* SkipWhiteSpace(const char* from, const char* end) {
  while (from < end && IsWhiteSpace(*from)) from++;
  return from;
}

// The first byte of the string `text` that is not white space: its
// terminator where there is none.
inline const char* SkipWhiteSpace(const char* text) { return SkipWhiteSpace(text, text + std::strlen(text)); }

// The first white space byte in [from, end), or end.
inline const char* SkipRun(const char* from, const char* end) {
  while (from < end && !IsWhiteSpace(*from)) from++;
  return from;
}
