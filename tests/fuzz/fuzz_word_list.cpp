// The word list's words, their letter keys and records against a literal
// reading: runs of at most 41 bytes that are not white space, each word ending
// at its run's first zero byte, keys by n - 1 full passes of adjacent
// exchanges of signed bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anaprep/letter_key.h"
#include "anaprep/record.h"
#include "anaprep/word_list.h"

namespace {

bool IsSeparator(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r'; }

std::vector<std::string> ModelWords(const std::string& data) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < data.size() && IsSeparator(data[i])) i++;
    if (i == data.size()) return words;
    std::string word;
    while (i < data.size() && word.size() < 41 && !IsSeparator(data[i])) word += data[i++];
    words.push_back(word.substr(0, word.find('\0')));
  }
}

std::string ModelKey(std::string word) {
  for (std::size_t pass = 1; pass < word.size(); pass++) {
    for (std::size_t i = 0; i + 1 < word.size(); i++) {
      if (static_cast<signed char>(word[i]) > static_cast<signed char>(word[i + 1])) std::swap(word[i], word[i + 1]);
    }
  }
  return word;
}

WordList list;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* bytes, std::size_t size) {
  std::string data(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string> expected = ModelWords(data);
  // For an eighth of the inputs (the padding is slow to read), white space in
  // front puts the reader's first buffer boundary in the middle of the input.
  if (size > 0 && bytes[0] % 8 == 0) data.insert(0, kWordListReadBytes - size / 2, ' ');
  int descriptor = memfd_create("word list", 0);
  if (write(descriptor, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
  lseek(descriptor, 0, SEEK_SET);
  OpenWordList(&list, descriptor);
  std::size_t count = 0;
  Word word;
  while (ReadWord(&list, &word)) {
    std::string got(word.bytes, word.length);
    if (count >= expected.size() || got != expected[count]) std::abort();
    std::string key = got;
    AlphabetizeWord(key.data(), word.length);
    if (key != ModelKey(got)) std::abort();
    char record[kMaxRecordBytes];
    int recordLength = FormatRecord(word.bytes, word.length, record);
    if (std::string(record, recordLength) != got + ", " + key + "\n") std::abort();
    count++;
  }
  if (list.error != 0 || count != expected.size()) std::abort();
  close(descriptor);
  return 0;
}
