// Holds "alphadictionary.txt" open, as an editor, a scanner or another
// program's replacement would, from printing "holding" until its standard
// input ends. On Windows what a held file allows others depends on how it is
// held:
//   hold_dictionary [ACCESS [SHARING]]
// ACCESS is "read" (the default) or "delete"; SHARING holds the letters of
// what others may do meanwhile: r(ead), w(rite), d(elete), "rw" by default,
// "-" for nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* access = argc > 1 ? argv[1] : "read";
  const char* sharing = argc > 2 ? argv[2] : "rw";
  DWORD share = (std::strchr(sharing, 'r') ? FILE_SHARE_READ : 0) | (std::strchr(sharing, 'w') ? FILE_SHARE_WRITE : 0) |
                (std::strchr(sharing, 'd') ? FILE_SHARE_DELETE : 0);
  HANDLE dictionary = CreateFileA("alphadictionary.txt", std::strcmp(access, "delete") == 0 ? DELETE : GENERIC_READ,
                                  share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (dictionary == INVALID_HANDLE_VALUE) return 1;
  std::puts("holding");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(dictionary);
  return 0;
}
