// ReadLine over arbitrary streams against splitting at line feeds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/core.h"
#include "support/input.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* bytes, std::size_t size) {
  std::string data(reinterpret_cast<const char*>(bytes), size);
  // The bytes go into a real stream, null bytes included, for ReadLine to read.
  std::FILE* stream = std::tmpfile();
  std::fwrite(data.data(), 1, data.size(), stream);
  std::rewind(stream);
  std::size_t start = 0;
  while (char* line = ReadLine(stream)) {
    // A line returned after every byte has been covered would be one that is not in the data.
    if (start >= data.size()) std::abort();
    std::size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string expected = data.substr(start, end - start);
    // ReadLine's line is compared as a C string, so the expected line ends at its first null.
    expected = expected.substr(0, expected.find('\0'));
    if (expected != line) std::abort();
    FreeBlock(line);
    start = end + 1;
  }
  // The data's last piece must also have come back as a line, even without a final line feed.
  if (start < data.size()) std::abort();
  std::fclose(stream);
  return 0;
}
