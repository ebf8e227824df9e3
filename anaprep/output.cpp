/*
 * Sends everything gathered in an Output to one descriptor through WriteAll, then resets its
 * count.
 */
#include "anaprep/output.h"

#include "platform/system.h"

int WriteOut(Output* output, int descriptor) {
  int error = WriteAll(descriptor, output->bytes, output->used);
  output->used = 0;
  return error;
}
