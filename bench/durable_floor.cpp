// durable_floor FOLDER BYTES: the input and output of a durable rebuild and
// nothing else, as the floor of what anaprep can take. In FOLDER it reads
// "dictionary.txt" through a 128 KiB buffer, writes BYTES bytes (the size of
// the sorted dictionary) to a new file beside "alphadictionary.txt" in 1 MiB
// writes, syncs it, renames it over "alphadictionary.txt" and syncs the
// folder, as anaprep does. Like anaprep it needs no C++ runtime library, whose
// loading would add to its start.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: durable_floor FOLDER BYTES\n");
    return 2;
  }
  if (chdir(argv[1]) != 0) Fail(argv[1]);
  long long remaining = std::atoll(argv[2]);

  int words = open("dictionary.txt", O_RDONLY);
  if (words < 0) Fail("dictionary.txt");
  static char input[128 << 10];
  for (ssize_t got; (got = read(words, input, sizeof input)) != 0;) {
    if (got < 0) Fail("read");
  }
  close(words);

  const char kNew[] = "alphadictionary.txt.floor";
  int file = open(kNew, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) Fail(kNew);
  static char output[1 << 20];
  std::memset(output, 'x', sizeof output);
  while (remaining > 0) {
    std::size_t size = remaining < static_cast<long long>(sizeof output) ? remaining : sizeof output;
    if (write(file, output, size) != static_cast<ssize_t>(size)) Fail("write");
    remaining -= size;
  }
  if (fsync(file) != 0 || close(file) != 0) Fail("fsync");
  if (rename(kNew, "alphadictionary.txt") != 0) Fail("rename");
  int folder = open(".", O_RDONLY);
  if (folder < 0 || fsync(folder) != 0) Fail("folder");
  close(folder);
  return 0;
}
