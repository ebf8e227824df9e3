#include "anaprep/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

void OpenClosedStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; descriptor++) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one. Read-only, so that
    // reading it is the end of input and writing it fails.
    if (open("/dev/null", O_RDONLY) != descriptor) std::_Exit(1);
  }
}
