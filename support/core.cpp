#include "support/core.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void* GetBlock(std::size_t size) {
  void* block = std::malloc(size);
  // malloc(0) may legitimately answer null; every other null is exhaustion.
  // %llu, which every C library's printf knows, where not all know %zu.
  if (block == nullptr && size != 0) {
    Error("GetBlock could not allocate %llu bytes", static_cast<unsigned long long>(size));
  }
  return block;
}

void FreeBlock(void* block) { std::free(block); }

void Error(const char* message, ...) {
  // The report comes after everything printed before it, also on a console
  // where both streams meet.
  std::fflush(stdout);
  std::fwrite("Error: ", 1, 7, stderr);
  va_list arguments;
  va_start(arguments, message);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start has just set it up.
  std::vfprintf(stderr, message, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  std::exit(1);
}
