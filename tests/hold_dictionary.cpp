// Holds "alphadictionary.txt" open, as an editor or a scanner would, from
// printing "holding" until its standard input ends. On Windows a file held
// open cannot be replaced.
#include <cstdio>

int main() {
  std::FILE* dictionary = std::fopen("alphadictionary.txt", "rb");
  if (dictionary == nullptr) return 1;
  std::puts("holding");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  std::fclose(dictionary);
  return 0;
}
