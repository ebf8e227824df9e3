// The answers of a lookup, held while it reads the dictionary and printed
// once it has let it go, so that output that nobody reads (a pager, a paused
// terminal) never keeps a build waiting. The memory they take stays the same
// whatever their number: past kHeldAnswerBytes they go to a scratch file
// without a name (temporary_file.h), and where none can be made or written,
// straight to standard output, the dictionary still held.
#pragma once

#include <cstddef>

constexpr std::size_t kHeldAnswerBytes = 1 << 18;

// Holds the line made of `prefix`, the `length` bytes at `word` and a line
// feed.
void HoldAnswer(const char* prefix, const char* word, int length);

// Prints every held answer to standard output, in the order held, and holds
// none afterwards. Returns 0, or the errno of a failure to read back those in
// the scratch file; a failure to write standard output is left to the
// caller, as for any print.
int PrintHeldAnswers();
