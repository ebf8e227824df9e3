// Paths as the platform layer splits them: the directory part, up to and
// with the last directory separator (kDirectorySeparators, system.h), and
// the file's own name after it.
#pragma once

#include <cstddef>

// True for a character that ends a directory's name in a path.
bool IsDirectorySeparator(wchar_t character);

// The length of the directory part of the first `length` characters of
// `path` (bytes, or on Windows also UTF-16 units); 0 for a bare name.
template <typename Character>
std::size_t DirectoryPartLength(const Character* path, std::size_t length) {
  while (length > 0 && !IsDirectorySeparator(static_cast<wchar_t>(path[length - 1]))) length--;
  return length;
}

// The length of the directory part of `path`; 0 for a bare name.
std::size_t DirectoryPartLength(const char* path);

// Writes the directory that holds `path` to `directory` (PATH_MAX bytes): "."
// for a bare name, "/" for a name in the root.
void DirectoryOf(const char* path, char* directory);
