// with_input [--output OUTPUT] INPUT COMMAND [ARGUMENT...]: runs COMMAND with
// INPUT as its standard input and, where given, OUTPUT (created or emptied)
// as its standard output. Lets hyperfine time programs that read their input
// without a shell in between, whose start-up would blur times of a few
// milliseconds. An output to a file keeps GNU grep from stopping at its first
// match, as it does where its output is the null device.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--output") == 0) {
    int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0 || dup2(output, STDOUT_FILENO) < 0) {
      std::perror(argv[2]);
      return 2;
    }
    first = 3;
  }
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: with_input [--output OUTPUT] INPUT COMMAND [ARGUMENT...]\n");
    return 2;
  }
  int input = open(argv[first], O_RDONLY);
  if (input < 0 || dup2(input, STDIN_FILENO) < 0) {
    std::perror(argv[first]);
    return 2;
  }
  execvp(argv[first + 1], argv + first + 1);
  std::perror(argv[first + 1]);
  return 127;
}
