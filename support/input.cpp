/*
 * Reads a line into a doubling buffer and then returns an exact-size copy of it. The numeric
 * prompts are built on GetLine and on one of the scans from convert, and they loop until the scan
 * counts exactly one number.
 */
#include "support/input.h"

#include <climits>
#include <cstring>

#include "support/convert.h"
#include "support/core.h"

namespace {

// The buffer holds this many characters, plus one byte for the terminator.
constexpr int kFirstCapacity = 120;

// Asks until a line scans as exactly one number; `scan` is ScanInteger or
// ScanReal, `prompt` names the caller for the end-of-input message.
template <typename Number>
Number Prompt(int (*scan)(const char*, Number*, char*), const char* prompt) {
  while (true) {
    char* line = GetLine();
    if (line == nullptr) Error("%s found the end of standard input", prompt);
    Number value;
    char trailing;
    int conversions = scan(line, &value, &trailing);
    // The line is released before the outcome is acted on, because value and trailing are already
    // copies of what was scanned.
    FreeBlock(line);
    if (conversions == 1) return value;
    if (conversions == 2) {
      std::printf("Unexpected character: '%c'\n", trailing);
    } else {
      std::printf("Please enter an integer\n");
    }
    std::printf("Retry: ");
  }
}

}  // namespace

char* ReadLine(std::FILE* stream) {
  int count = 0;
  int capacity = kFirstCapacity;
  char* buffer = static_cast<char*>(GetBlock(capacity + 1));
  int ch;
  while ((ch = std::getc(stream)) != '\n' && ch != EOF) {
    if (count == capacity) {
      // 120 doubled 24 times is 2013265920, which exceeds INT_MAX / 2. Filling it is therefore
      // fatal, rather than doubling past the range of int.
      if (capacity > INT_MAX / 2) Error("ReadLine found a line longer than %d characters", capacity);
      capacity *= 2;
      char* larger = static_cast<char*>(GetBlock(static_cast<std::size_t>(capacity) + 1));
      std::memcpy(larger, buffer, count);
      FreeBlock(buffer);
      buffer = larger;
    }
    buffer[count++] = static_cast<char>(ch);
  }
  // An empty line still ends with '\n', so it returns "" rather than null.
  if (count == 0 && ch == EOF) {
    FreeBlock(buffer);
    return nullptr;
  }
  buffer[count] = '\0';
  // A copy of exactly count + 1 bytes, so that the caller does not hold the unused capacity.
  char* line = static_cast<char*>(GetBlock(static_cast<std::size_t>(count) + 1));
  std::memcpy(line, buffer, static_cast<std::size_t>(count) + 1);
  FreeBlock(buffer);
  return line;
}

char* GetLine() {
  std::fflush(stdout);
  return ReadLine(stdin);
}

int GetInteger() { return Prompt<int>(ScanInteger, "GetInteger"); }

// The scan is for int, so the accepted range and the values are those of GetInteger.
long GetLong() { return Prompt<int>(ScanInteger, "GetLong"); }

double GetReal() { return Prompt<double>(ScanReal, "GetReal"); }
