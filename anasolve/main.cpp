// anasolve: asks for a scrambled word and lists every word of the sorted
// dictionary "alphadictionary.txt" made of exactly its letters.
#include <cstdio>
#include <cstdlib>

#include "anaprep/letter_key.h"
#include "anaprep/record.h"
#include "support/core.h"
#include "support/input.h"
#include "support/strings.h"

namespace {

constexpr char kDictionaryName[] = "alphadictionary.txt";
constexpr char kMissingDictionary[] =
    "File not found. Make sure the file is named alphadictionary.txt and is in the same directory.";
constexpr char kWordPrompt[] = "Enter scrambled word:  ";
constexpr char kAlphabetizing[] = "\n\nWe are now alphabetizing your word...\n";
constexpr char kFinding[] = "\n\nWe are now finding your word through our dictionary...\n";
constexpr char kMatchPrefix[] = "Your unscrambled word: ";
constexpr char kNoMatch[] = "Sorry, we could not find a match in out dictionary.";
constexpr char kRerunQuestion[] = "\n\nWould you like to rerun the program (y/n) ?  ";
constexpr char kInvalidAnswer[] = "This is not a valid response.";
constexpr char kNextLookup[] = "\n";
constexpr char kClosingText[] = "\n\nProgram terminated.";

constexpr std::size_t kOutputBufferBytes = 1 << 16;

void PrintBare(const char* text) { std::fputs(text, stdout); }

void PrintLine(const char* text) { std::puts(text); }

void PrintMatch(const char* word, int length) {
  std::fwrite(kMatchPrefix, 1, sizeof kMatchPrefix - 1, stdout);
  std::fwrite(word, 1, length, stdout);
  std::putchar('\n');
}

// The final wait: one character, once everything printed is on the console.
[[noreturn]] void WaitAndExit() {
  std::fflush(stdout);
  std::getchar();
  std::exit(0);
}

std::FILE* OpenDictionary() {
  std::FILE* dictionary = std::fopen(kDictionaryName, "r");
  if (dictionary == nullptr) {
    PrintBare(kMissingDictionary);
    WaitAndExit();
  }
  return dictionary;
}

// Asks the rerun question until the answer is "y" or "n"; true for "y".
bool WantsAnotherLookup() {
  while (true) {
    PrintBare(kRerunQuestion);
    char* answer = GetLine();
    bool no = StringEqual(answer, "n");
    bool yes = !no && StringEqual(answer, "y");
    FreeBlock(answer);
    if (no || yes) return yes;
    PrintLine(kInvalidAnswer);
  }
}

}  // namespace

int main() {
  // GetLine flushes before every read, so matches can gather in a big buffer.
  std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferBytes);
  std::FILE* dictionary = OpenDictionary();
  while (true) {
    PrintBare(kWordPrompt);
    char* typed = GetLine();
    int length = StringLength(typed);
    PrintLine(kAlphabetizing);
    AlphabetizeWord(typed, length);
    PrintLine(kFinding);
    bool matchFound = FindWordsWithKey(dictionary, kDictionaryName, typed, length, PrintMatch) > 0;
    FreeBlock(typed);
    if (!matchFound) PrintBare(kNoMatch);
    if (!WantsAnotherLookup()) break;
    std::fclose(dictionary);
    dictionary = OpenDictionary();
    PrintLine(kNextLookup);
  }
  std::fclose(dictionary);
  PrintBare(kClosingText);
  WaitAndExit();
}
