// A temporary name beside a file: the file's own name, a dot and six random
// letters or digits, as alphadictionary.txt.Xq3fZ9.
#pragma once

#include <cstddef>

// The length of the directory part of `path`, up to and with its last directory
// separator; 0 for a bare name.
std::size_t DirectoryPartLength(const char* path);

// Writes the directory that holds `path` to `directory` (PATH_MAX bytes): "."
// for a bare name, "/" for a name in the root.
void DirectoryOf(const char* path, char* directory);

// The bytes after the file's own name, without the terminating zero byte.
constexpr std::size_t kTemporarySuffixBytes = 7;

// Writes a temporary name beside the file at `target` to `name` (PATH_MAX
// bytes), with other letters at each call. The file's own name (after the
// directory part) is cut short where it and the suffix would pass `nameLimit`
// bytes; a limit of 0 or less is none. Returns 0, or ENAMETOOLONG when the
// name would not fit PATH_MAX.
int MakeTemporaryName(const char* target, long nameLimit, char* name);
