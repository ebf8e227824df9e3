// anaprep: turns the word list "dictionary.txt" into the sorted dictionary
// "alphadictionary.txt", one record per word, printing a progress line each.
#include <fcntl.h>
#include <pthread.h>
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

namespace {

constexpr char kWordListName[] = "dictionary.txt";
constexpr char kDictionaryName[] = "alphadictionary.txt";
constexpr char kStandardOutputName[] = "standard output";
constexpr char kMissingWordList[] = "File not found. Make sure 'dictionary.txt' is in the same directory.";
constexpr char kProgressPrefix[] = "Parsing Word:  ";
constexpr char kClosingText[] = "\n\nAll words parsed.";

// The dictionary is built under this name and renamed over the old one only
// when complete, so a failed or interrupted run leaves the old dictionary as
// it was.
char newDictionaryName[] = "alphadictionary.txt.XXXXXX";
volatile std::sig_atomic_t newDictionaryExists = false;

void RemoveNewDictionary() {
  if (newDictionaryExists) unlink(newDictionaryName);
}

[[noreturn]] void Fail(const char* fileName, const char* operation, int reason) {
  RemoveNewDictionary();
  Error("cannot %s %s: %s", operation, fileName, std::strerror(reason));
}

void RemoveNewDictionaryAndStop(int signal) {
  RemoveNewDictionary();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

constexpr std::size_t kOutputBufferBytes = 1 << 20;

// Output gathered in one large buffer and written out when it is full.
struct Output {
  int descriptor;
  std::size_t used;
  char* bytes;  // kOutputBufferBytes
};

char progressBytes[kOutputBufferBytes];
char dictionaryBytes[2][kOutputBufferBytes];
Output progress{STDOUT_FILENO, 0, progressBytes};
Output dictionary{-1, 0, dictionaryBytes[0]};
bool progressOnTerminal = false;  // then every line is written at once

// Writes all `size` bytes; returns 0, or the errno of a failed write.
int WriteAll(int descriptor, const char* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    ssize_t written = write(descriptor, bytes + done, size - done);
    if (written < 0 && errno != EINTR) return errno;
    if (written > 0) done += written;
  }
  return 0;
}

void WriteProgressOut() {
  if (int error = WriteAll(progress.descriptor, progress.bytes, progress.used)) {
    Fail(kStandardOutputName, "write", error);
  }
  progress.used = 0;
}

// Appends to the dictionary and hands what was written to the disk at once:
// on some filesystems the rename that installs a new dictionary would
// otherwise wait while the whole file is flushed. Returns 0 or the errno of a
// failed write.
int WriteToDictionary(const char* bytes, std::size_t size) {
  static off_t written = 0;
  if (int error = WriteAll(dictionary.descriptor, bytes, size)) return error;
  // Only a hint to start the disk write: its failure changes nothing.
  sync_file_range(dictionary.descriptor, written, size, SYNC_FILE_RANGE_WRITE);
  written += size;
  return 0;
}

// The dictionary is written by a second thread while the other buffer fills.
// The writer holds a buffer while `size` is not 0.
struct DictionaryWriter {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  const char* bytes;
  std::size_t size;
  int error;  // the errno of the first failed write, else 0
  bool running;
};

DictionaryWriter writer{PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, nullptr, 0, 0, false};

// The writer's thread: it runs until the process ends.
void* WriteInBackground(void*) {
  pthread_mutex_lock(&writer.mutex);
  for (;;) {
    while (writer.size == 0) pthread_cond_wait(&writer.changed, &writer.mutex);
    bool failed = writer.error != 0;
    pthread_mutex_unlock(&writer.mutex);
    int error = failed ? 0 : WriteToDictionary(writer.bytes, writer.size);
    pthread_mutex_lock(&writer.mutex);
    if (!failed) writer.error = error;
    writer.size = 0;
    pthread_cond_broadcast(&writer.changed);
  }
}

// Without a second thread the dictionary is written in the foreground.
void StartDictionaryWriter() {
  pthread_t thread;
  writer.running = pthread_create(&thread, nullptr, WriteInBackground, nullptr) == 0;
  if (writer.running) pthread_detach(thread);
}

// Waits until the writer is done with its buffer; a failed write is fatal.
void WaitForDictionaryWriter() {
  pthread_mutex_lock(&writer.mutex);
  while (writer.size != 0) pthread_cond_wait(&writer.changed, &writer.mutex);
  int error = writer.error;
  pthread_mutex_unlock(&writer.mutex);
  if (error != 0) Fail(kDictionaryName, "write", error);
}

void WriteDictionaryOut() {
  if (!writer.running) {
    if (int error = WriteToDictionary(dictionary.bytes, dictionary.used)) Fail(kDictionaryName, "write", error);
    dictionary.used = 0;
    return;
  }
  WaitForDictionaryWriter();
  pthread_mutex_lock(&writer.mutex);
  writer.bytes = dictionary.bytes;
  writer.size = dictionary.used;
  pthread_cond_broadcast(&writer.changed);
  pthread_mutex_unlock(&writer.mutex);
  dictionary.bytes = dictionary.bytes == dictionaryBytes[0] ? dictionaryBytes[1] : dictionaryBytes[0];
  dictionary.used = 0;
}

// The end of a progress line, " (<word number>)\n", counted up as text so
// that no per-word conversion is needed; room for every 64-bit count.
struct NumberText {
  char bytes[32];
  int length;
};

void CountWord(NumberText* number) {
  char* digit = number->bytes + number->length - 3;
  while (*digit == '9') *digit-- = '0';
  if (*digit != '(') {
    ++*digit;
    return;
  }
  // All nines became zeros: a digit more.
  digit[1] = '1';
  std::memcpy(number->bytes + number->length - 2, "0)\n", 3);
  number->length++;
}

// The most that a progress line writes: its prefix, a word and a number text,
// each copied whole.
constexpr std::size_t kProgressRoomBytes = sizeof kProgressPrefix + kWordReadableBytes + sizeof NumberText::bytes;

// Writes "Parsing Word:  <word> (<number>)\n" at `at` and returns its end.
char* FormatProgress(char* at, const Word& word, const NumberText& number) {
  std::memcpy(at, kProgressPrefix, sizeof kProgressPrefix);
  at += sizeof kProgressPrefix - 1;
  std::memcpy(at, word.bytes, kWordReadableBytes);
  at += word.length;
  std::memcpy(at, number.bytes, sizeof number.bytes);
  return at + number.length;
}

void PrintProgress(const Word& word, const NumberText& number) {
  if (progress.used + kProgressRoomBytes > kOutputBufferBytes) WriteProgressOut();
  char* end = FormatProgress(progress.bytes + progress.used, word, number);
  progress.used = end - progress.bytes;
  if (progressOnTerminal) WriteProgressOut();
}

void PrintClosingText() {
  if (progress.used + sizeof kClosingText > kOutputBufferBytes) WriteProgressOut();
  std::memcpy(progress.bytes + progress.used, kClosingText, sizeof kClosingText - 1);
  progress.used += sizeof kClosingText - 1;
  WriteProgressOut();
}

void WriteRecord(const Word& word) {
  if (dictionary.used + kMaxRecordBytes > kOutputBufferBytes) WriteDictionaryOut();
  dictionary.used += FormatRecord(word.bytes, word.length, dictionary.bytes + dictionary.used);
}

// A fresh file gets 0666 less the umask; mkstemp's 0600 would surprise.
void GiveUsualPermissions(int descriptor) {
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(descriptor, 0666 & ~mask) != 0) Fail(kDictionaryName, "create", errno);
}

void CreateNewDictionary() {
  dictionary.descriptor = mkstemp(newDictionaryName);
  if (dictionary.descriptor < 0) Fail(kDictionaryName, "create", errno);
  newDictionaryExists = true;
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) std::signal(signal, RemoveNewDictionaryAndStop);
  GiveUsualPermissions(dictionary.descriptor);
  StartDictionaryWriter();
}

void InstallNewDictionary() {
  WriteDictionaryOut();
  if (writer.running) WaitForDictionaryWriter();
  if (close(dictionary.descriptor) != 0) Fail(kDictionaryName, "write", errno);
  if (std::rename(newDictionaryName, kDictionaryName) != 0) Fail(kDictionaryName, "replace", errno);
  newDictionaryExists = false;
}

}  // namespace

int main() {
  // A closed standard output is reported like any other write failure.
  std::signal(SIGPIPE, SIG_IGN);
  int wordFile = open(kWordListName, O_RDONLY);
  if (wordFile < 0) Error("%s", kMissingWordList);
  CreateNewDictionary();
  progressOnTerminal = isatty(STDOUT_FILENO);

  static WordList wordList;
  OpenWordList(&wordList, wordFile);
  Word word;
  NumberText wordNumber{" (0)\n", 5};
  while (ReadWord(&wordList, &word)) {
    CountWord(&wordNumber);
    PrintProgress(word, wordNumber);
    WriteRecord(word);
  }
  if (wordList.failed) Fail(kWordListName, "read", errno);
  InstallNewDictionary();

  PrintClosingText();
  std::getchar();
  return 0;
}
