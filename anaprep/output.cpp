#include "anaprep/output.h"

#include <unistd.h>

#include <cerrno>

int WriteAll(int descriptor, const char* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    ssize_t written = write(descriptor, bytes + done, size - done);
    if (written < 0 && errno != EINTR) return errno;
    // A write that takes nothing and names no error would be tried for ever:
    // it counts as a full device, as coreutils count it.
    if (written == 0) return ENOSPC;
    if (written > 0) done += written;
  }
  return 0;
}

int WriteOut(Output* output) {
  int error = WriteAll(output->descriptor, output->bytes, output->used);
  output->used = 0;
  return error;
}
