// anaprep: turns the word list "dictionary.txt" into the sorted dictionary
// "alphadictionary.txt", one record per word, printing a progress line each.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

// The longest progress line: prefix, word, " (", 20 digits, ")\n".
constexpr std::size_t kMaxProgressBytes = sizeof kProgressPrefix + kMaxWordBytes + 24;

// The dictionary is built under this name and renamed over the old one only
// when complete, so a failed or interrupted run leaves the old dictionary as
// it was.
char newDictionaryName[] = "alphadictionary.txt.XXXXXX";
volatile std::sig_atomic_t newDictionaryExists = false;

constexpr std::size_t kOutputBufferBytes = 1 << 20;

// Output gathered in one large buffer and written out when it is full.
struct Output {
  int descriptor;
  const char* name;
  bool flushEveryLine;
  std::size_t used;
  char* bytes;  // kOutputBufferBytes
};

char progressBytes[kOutputBufferBytes];
char dictionaryBytes[kOutputBufferBytes];
Output progress{STDOUT_FILENO, "standard output", false, 0, progressBytes};
Output dictionary{-1, kDictionaryName, false, 0, dictionaryBytes};

void RemoveNewDictionary() {
  if (newDictionaryExists) unlink(newDictionaryName);
}

[[noreturn]] void Fail(const char* fileName, const char* operation) {
  int reason = errno;
  RemoveNewDictionary();
  Error("cannot %s %s: %s", operation, fileName, std::strerror(reason));
}

void RemoveNewDictionaryAndStop(int signal) {
  RemoveNewDictionary();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void Flush(Output* out) {
  for (std::size_t done = 0; done < out->used;) {
    ssize_t written = write(out->descriptor, out->bytes + done, out->used - done);
    if (written < 0 && errno != EINTR) Fail(out->name, "write");
    if (written > 0) done += written;
  }
  out->used = 0;
}

// Returns where `size` more bytes can go, writing out what is held first if
// they would not fit.
char* Reserve(Output* out, std::size_t size) {
  if (out->used + size > kOutputBufferBytes) Flush(out);
  return out->bytes + out->used;
}

void Append(Output* out, const char* bytes, std::size_t size) {
  char* at = Reserve(out, size);
  std::memcpy(at, bytes, size);
  out->used += size;
}

// The word number as decimal text, counted up digit by digit so that no
// per-word conversion is needed; room for every 64-bit count.
struct WordNumber {
  char digits[20];
  int first;  // digits[first..19] hold the number
};

void CountWord(WordNumber* number) {
  int digit = 19;
  while (digit >= number->first && number->digits[digit] == '9') number->digits[digit--] = '0';
  if (digit < number->first) {
    number->first = digit;
    number->digits[digit] = '1';
  } else {
    number->digits[digit]++;
  }
}

// Writes "Parsing Word:  <word> (<number>)\n" at `at` and returns its end.
char* FormatProgress(char* at, const char* word, int length, const WordNumber& number) {
  at = static_cast<char*>(mempcpy(at, kProgressPrefix, sizeof kProgressPrefix - 1));
  at = static_cast<char*>(mempcpy(at, word, length));
  *at++ = ' ';
  *at++ = '(';
  at = static_cast<char*>(mempcpy(at, number.digits + number.first, 20 - number.first));
  *at++ = ')';
  *at++ = '\n';
  return at;
}

// A fresh file gets 0666 less the umask; mkstemp's 0600 would surprise.
void GiveUsualPermissions(int descriptor) {
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(descriptor, 0666 & ~mask) != 0) Fail(kDictionaryName, "create");
}

void CreateNewDictionary() {
  dictionary.descriptor = mkstemp(newDictionaryName);
  if (dictionary.descriptor < 0) Fail(kDictionaryName, "create");
  newDictionaryExists = true;
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) std::signal(signal, RemoveNewDictionaryAndStop);
  GiveUsualPermissions(dictionary.descriptor);
}

void InstallNewDictionary() {
  Flush(&dictionary);
  if (close(dictionary.descriptor) != 0) Fail(kDictionaryName, "write");
  if (std::rename(newDictionaryName, kDictionaryName) != 0) Fail(kDictionaryName, "replace");
  newDictionaryExists = false;
}

void PrintProgress(const char* word, int length, const WordNumber& number) {
  char* end = FormatProgress(Reserve(&progress, kMaxProgressBytes), word, length, number);
  progress.used = end - progress.bytes;
  if (progress.flushEveryLine) Flush(&progress);
}

void WriteRecord(const char* word, int length) {
  dictionary.used += FormatRecord(word, length, Reserve(&dictionary, kMaxRecordBytes));
}

}  // namespace

int main() {
  // A closed standard output is reported like any other write failure.
  std::signal(SIGPIPE, SIG_IGN);
  std::FILE* wordFile = std::fopen(kWordListName, "r");
  if (wordFile == nullptr) Error("%s", kMissingWordList);
  CreateNewDictionary();
  progress.flushEveryLine = isatty(STDOUT_FILENO);

  static WordList wordList;
  OpenWordList(&wordList, wordFile);
  char word[kMaxWordBytes + 1];
  WordNumber wordNumber{{}, 20};
  while (ReadWord(&wordList, word) > 0) {
    CountWord(&wordNumber);
    int length = StringLength(word);
    PrintProgress(word, length, wordNumber);
    WriteRecord(word, length);
  }
  if (std::ferror(wordFile)) Fail(kWordListName, "read");
  InstallNewDictionary();

  Append(&progress, kClosingText, sizeof kClosingText - 1);
  Flush(&progress);
  std::getchar();
  return 0;
}
