// The solver's record scan against a plain reading of the line rule, over
// arbitrary bytes. The first line of the input is the key; the rest is the
// dictionary.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "anasolve/scan.h"

namespace {

constexpr std::size_t kLongestLine = 1 << 17;  // and longer lines are never records
constexpr std::size_t kScanBuffer = 1 << 17;

bool IsSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r'; }

bool GoodField(const std::string& field) {
  if (field.empty() || field.size() > 41) return false;
  for (char ch : field) {
    if (IsSpace(ch) || ch == '\0') return false;
  }
  return true;
}

// The word of `line` when it is a record with key `key`, else nothing.
bool ModelMatch(const std::string& line, const std::string& key, std::string* word) {
  std::size_t separator = line.find(", ");
  if (separator == std::string::npos) separator = line.find(',');
  if (separator == std::string::npos) return false;
  std::size_t start = 0;
  while (start < separator && IsSpace(line[start])) start++;
  *word = line.substr(start, separator - start);
  std::size_t keyStart = separator + 1;
  while (keyStart < line.size() && IsSpace(line[keyStart])) keyStart++;
  std::size_t keyEnd = keyStart;
  while (keyEnd < line.size() && !IsSpace(line[keyEnd])) keyEnd++;
  std::string lineKey = line.substr(keyStart, keyEnd - keyStart);
  return GoodField(*word) && GoodField(lineKey) && lineKey == key;
}

std::vector<std::string> found;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* bytes, std::size_t size) {
  std::string data(reinterpret_cast<const char*>(bytes), size);
  std::size_t keyEnd = data.find('\n');
  if (keyEnd == std::string::npos) return 0;
  std::string key = data.substr(0, keyEnd);
  std::string tile = data.substr(keyEnd + 1);
  // For one input in four, blank lines in front put the end of the scan's
  // first buffer in the middle of the lines; the lines twice over cross it
  // once more.
  std::string dictionary;
  if (size % 4 == 0 && tile.size() < kScanBuffer) {
    std::size_t blank = kScanBuffer - tile.size() / 2;
    while (dictionary.size() + kLongestLine < blank) dictionary.append(kLongestLine - 1, ' ').append("\n");
    dictionary.append(blank - dictionary.size() - 1, ' ').append("\n");
  }
  dictionary.append(tile).append("\n").append(tile);

  std::vector<std::string> expected;
  for (std::size_t start = 0; start < dictionary.size();) {
    std::size_t end = dictionary.find('\n', start);
    if (end == std::string::npos) end = dictionary.size();
    std::string word;
    if (end - start < kLongestLine && ModelMatch(dictionary.substr(start, end - start), key, &word)) {
      expected.push_back(word);
    }
    start = end + 1;
  }

  int file = memfd_create("dictionary", 0);
  if (file < 0 || write(file, dictionary.data(), dictionary.size()) != static_cast<ssize_t>(dictionary.size()) ||
      lseek(file, 0, SEEK_SET) != 0) {
    std::abort();
  }
  found.clear();
  long matches = 0;
  if (FindWordsWithKey(
          file, key.data(), static_cast<int>(key.size()),
          [](const char* word, int length) { found.emplace_back(word, length); }, &matches) != 0) {
    std::abort();
  }
  close(file);
  if (found != expected || matches != static_cast<long>(found.size())) std::abort();
  return 0;
}
