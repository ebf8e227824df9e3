// with_input FILE COMMAND [ARGUMENT...]: runs COMMAND with FILE as its
// standard input. Lets hyperfine time programs that read their input without
// a shell in between, whose start-up would blur times of a few milliseconds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: with_input FILE COMMAND [ARGUMENT...]\n");
    return 2;
  }
  int input = open(argv[1], O_RDONLY);
  if (input < 0 || dup2(input, STDIN_FILENO) < 0) {
    std::perror(argv[1]);
    return 2;
  }
  execvp(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
