// Both programs start with descriptors 0, 1 and 2 in use, so that no file
// they open lands on one of them.
#pragma once

// Opens /dev/null read-only on each of descriptors 0 to 2 that is closed. A
// closed standard input then reads as the end of input, and writing to a
// closed standard output fails (EBADF) and is reported. Ends the process with
// status 1 when /dev/null cannot be opened.
void OpenClosedStandardDescriptors();
