// The solver's record scan against a plain reading of the line rule, over
// arbitrary bytes. The first line of the input is the key; the rest is the
// dictionary.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anaprep/record.h"

namespace {

constexpr std::size_t kLongestLine = 1 << 17;  // and longer lines are never records
// The scan's first window: a mapped regular file's, or the read buffer's.
constexpr std::size_t kMappedWindow = 1 << 20;
constexpr std::size_t kReadWindow = 1 << 17;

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
  // Blank lines in front put the scan's first window boundary in the middle of
  // the lines; the lines twice over cross it once more.
  bool mapped = size % 2 == 0;
  std::size_t blank = (mapped ? kMappedWindow : kReadWindow) - tile.size() / 2;
  std::string dictionary;
  while (dictionary.size() + kLongestLine < blank) dictionary.append(kLongestLine - 1, ' ').append("\n");
  dictionary.append(blank - dictionary.size() - 1, ' ').append("\n").append(tile).append("\n").append(tile);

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

  // A regular file is mapped, a stream without a file is read: both count.
  std::FILE* file;
  if (mapped) {
    file = std::tmpfile();
    std::fwrite(dictionary.data(), 1, dictionary.size(), file);
    std::rewind(file);
  } else {
    file = fmemopen(dictionary.data(), dictionary.size(), "r");
  }
  found.clear();
  long matches = FindWordsWithKey(file, "fuzz", key.data(), static_cast<int>(key.size()),
                                  [](const char* word, int length) { found.emplace_back(word, length); });
  std::fclose(file);
  if (found != expected || matches != static_cast<long>(found.size())) std::abort();
  return 0;
}
