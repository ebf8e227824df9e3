// Both programs start with descriptors 0, 1 and 2 in use, so that no file
// they open lands on one of them.
#pragma once

// Opens /dev/null the wrong way round on each of descriptors 0 to 2 that is
// closed: write-only as standard input, read-only as standard output and
// standard error. A closed standard input then reads as the end of input, and
// writing to a closed standard output fails and is reported. Ends the process
// with status 1 when /dev/null cannot be opened.
void OpenClosedStandardDescriptors();
