// anaprep: turns the word list "dictionary.txt" into the sorted dictionary
// "alphadictionary.txt", one record per word, printing a progress line each.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "anaprep/record.h"
#include "anaprep/word_list.h"
#include "support/core.h"
#include "support/strings.h"

namespace {

constexpr char kWordListName[] = "dictionary.txt";
constexpr char kDictionaryName[] = "alphadictionary.txt";
constexpr char kMissingWordList[] = "File not found. Make sure 'dictionary.txt' is in the same directory.";
constexpr char kProgressPrefix[] = "Parsing Word:  ";
constexpr char kClosingText[] = "\n\nAll words parsed.";

constexpr std::size_t kOutputBufferBytes = 1 << 20;

// The dictionary is built under this name and renamed over the old one only
// when complete, so a failed run leaves the old dictionary as it was.
char newDictionaryName[] = "alphadictionary.txt.XXXXXX";

[[noreturn]] void Fail(const char* fileName, const char* operation) {
  int reason = errno;
  unlink(newDictionaryName);
  Error("cannot %s %s: %s", operation, fileName, std::strerror(reason));
}

// A fresh file gets 0666 less the umask; mkstemp's 0600 would surprise.
void GiveUsualPermissions(int descriptor) {
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(descriptor, 0666 & ~mask) != 0) Fail(kDictionaryName, "create");
}

std::FILE* CreateNewDictionary() {
  int descriptor = mkstemp(newDictionaryName);
  if (descriptor < 0) Fail(kDictionaryName, "create");
  GiveUsualPermissions(descriptor);
  std::FILE* dictionary = fdopen(descriptor, "w");
  if (dictionary == nullptr) Fail(kDictionaryName, "create");
  std::setvbuf(dictionary, nullptr, _IOFBF, kOutputBufferBytes);
  return dictionary;
}

void InstallNewDictionary(std::FILE* dictionary) {
  if (std::fclose(dictionary) != 0) Fail(kDictionaryName, "write");
  if (std::rename(newDictionaryName, kDictionaryName) != 0) Fail(kDictionaryName, "replace");
}

// Writes "Parsing Word:  <word> (<number>)\n" as one piece.
void PrintProgress(const char* word, int length, std::uint64_t number) {
  char line[sizeof kProgressPrefix + kMaxWordBytes + 24];
  char* end = line;
  end = static_cast<char*>(mempcpy(end, kProgressPrefix, sizeof kProgressPrefix - 1));
  end = static_cast<char*>(mempcpy(end, word, length));
  *end++ = ' ';
  *end++ = '(';
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) *end++ = digits[--count];
  *end++ = ')';
  *end++ = '\n';
  if (std::fwrite(line, 1, end - line, stdout) != static_cast<std::size_t>(end - line)) {
    Fail("standard output", "write");
  }
}

}  // namespace

int main() {
  // A closed standard output is reported like any other write failure.
  std::signal(SIGPIPE, SIG_IGN);
  std::FILE* wordFile = std::fopen(kWordListName, "r");
  if (wordFile == nullptr) Error("%s", kMissingWordList);
  std::FILE* dictionary = CreateNewDictionary();
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferBytes);

  static WordList wordList;
  OpenWordList(&wordList, wordFile);
  char word[kMaxWordBytes + 1];
  char record[kMaxRecordBytes];
  std::uint64_t wordNumber = 0;
  while (ReadWord(&wordList, word) > 0) {
    wordNumber++;
    int length = StringLength(word);
    PrintProgress(word, length, wordNumber);
    int recordBytes = FormatRecord(word, length, record);
    if (std::fwrite(record, 1, recordBytes, dictionary) != static_cast<std::size_t>(recordBytes)) {
      Fail(kDictionaryName, "write");
    }
  }
  if (std::ferror(wordFile)) Fail(kWordListName, "read");
  InstallNewDictionary(dictionary);

  std::fputs(kClosingText, stdout);
  if (std::fflush(stdout) != 0) Error("cannot write standard output: %s", std::strerror(errno));
  std::getchar();
  return 0;
}
