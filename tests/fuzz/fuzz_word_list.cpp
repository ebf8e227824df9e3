// The word list's words and their letter keys against a literal reading:
// runs of at most 41 bytes that are not white space, keys by n - 1 full
// passes of adjacent exchanges of signed bytes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anaprep/letter_key.h"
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
    words.push_back(word);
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
  // White space in front puts the reader's first buffer boundary in the
  // middle of the input.
  data.insert(0, sizeof list.buffer - size / 2, ' ');
  std::FILE* file = fmemopen(data.data(), data.size(), "r");
  OpenWordList(&list, file);
  std::vector<std::string> expected = ModelWords(data);
  char word[kMaxWordBytes + 1];
  std::size_t count = 0;
  while (int length = ReadWord(&list, word)) {
    std::string got(word, length);
    if (count >= expected.size() || got != expected[count]) std::abort();
    std::string key = got;
    AlphabetizeWord(key.data(), length);
    if (key != ModelKey(got)) std::abort();
    count++;
  }
  if (count != expected.size()) std::abort();
  std::fclose(file);
  return 0;
}
