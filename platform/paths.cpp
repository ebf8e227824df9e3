/*
 * Splits paths at the last separator from kDirectorySeparators to name the directory that holds
 * them.
 */
#include "platform/paths.h"

#include <cstring>

#include "platform/system.h"

bool IsDirectorySeparator(wchar_t character) {
  // The 0 check keeps strchr from matching the list's terminator, and the 0x80 bound keeps UTF-16
  // units from being narrowed.
  return character > 0 && character < 0x80 &&
         std::strchr(kDirectorySeparators, static_cast<char>(character)) != nullptr;
}

std::size_t DirectoryPartLength(const char* path) { return DirectoryPartLength(path, std::strlen(path)); }

void DirectoryOf(const char* path, char* directory) {
  std::size_t withSeparator = DirectoryPartLength(path);
  if (withSeparator == 0) {
    std::memcpy(directory, ".", 2);
    return;
  }
  // The root keeps its separator; other directories end before theirs.
  std::size_t length = withSeparator == 1 ? 1 : withSeparator - 1;
  std::memcpy(directory, path, length);
  directory[length] = '\0';
}
