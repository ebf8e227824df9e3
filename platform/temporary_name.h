// A temporary name beside a file: the file's own name, a dot and six random
// letters or digits, as alphadictionary.txt.Xq3fZ9.
#pragma once

#include <cerrno>
#include <cstddef>

// The bytes after the file's own name, without the terminating zero byte.
constexpr std::size_t kTemporarySuffixBytes = 7;

// Writes a temporary name beside the file at `target` to `name` (PATH_MAX
// bytes), with other letters at each call. The file's own name (after the
// directory part) is cut short where it and the suffix would pass `nameLimit`
// bytes; a limit of 0 or less is none. Returns 0, or ENAMETOOLONG when the
// name would not fit PATH_MAX.
int MakeTemporaryName(const char* target, long nameLimit, char* name);

// The most temporary names tried: one is taken only by another run's file,
// or by chance.
constexpr int kTemporaryNameAttempts = 100;

// Calls `place` with temporary names beside `target` (see MakeTemporaryName)
// until it returns anything but EEXIST, the name being taken: `place`
// creates or links the file under the name it is given and returns 0 or an
// errno. Returns its last result, or the failure to make a name; on success
// `name` (PATH_MAX bytes) holds the name.
template <typename Place>
int PlaceUnderTemporaryName(const char* target, long nameLimit, char* name, Place place) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; attempt++) {
    error = MakeTemporaryName(target, nameLimit, name);
    if (error == 0) error = place(static_cast<const char*>(name));
  }
  return error;
}
