// anasolve: asks for a scrambled word and lists every word of the sorted
// dictionary "alphadictionary.txt" made of exactly its letters.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "anaprep/letter_key.h"
#include "anasolve/scan.h"
#include "platform/system.h"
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
// "in out dictionary" is kept as it has always read: users' scripts match it.
constexpr char kNoMatch[] = "Sorry, we could not find a match in out dictionary.";
constexpr char kRerunQuestion[] = "\n\nWould you like to rerun the program (y/n) ?  ";
constexpr char kInvalidAnswer[] = "This is not a valid response.";
constexpr char kNextLookup[] = "\n";
constexpr char kClosingText[] = "\n\nProgram terminated.";

// Room for what a lookup prints, written out before each read.
constexpr std::size_t kAnswerBufferBytes = 1 << 16;

void PrintBare(const char* text) { std::fputs(text, stdout); }

void PrintLine(const char* text) { std::puts(text); }

// The match lines of a lookup, gathered while it holds the dictionary and
// printed once it has let it go, so that output that nobody reads (a pager, a
// paused terminal) never keeps a build waiting. As large as the answers.
struct Answers {
  char* bytes;
  std::size_t used;
  std::size_t size;
};
Answers answers;

void GatherMatch(const char* word, int length) {
  std::size_t needed = sizeof kMatchPrefix - 1 + length + 1;
  if (answers.used + needed > answers.size) {
    std::size_t size = answers.size * 2 > answers.used + needed ? answers.size * 2 : answers.used + needed;
    char* bytes = static_cast<char*>(GetBlock(size));
    if (answers.used > 0) std::memcpy(bytes, answers.bytes, answers.used);
    FreeBlock(answers.bytes);
    answers = {bytes, answers.used, size};
  }
  char* at = answers.bytes + answers.used;
  std::memcpy(at, kMatchPrefix, sizeof kMatchPrefix - 1);
  std::memcpy(at + sizeof kMatchPrefix - 1, word, length);
  at[needed - 1] = '\n';
  answers.used += needed;
}

void PrintAnswers() {
  if (answers.used > 0) std::fwrite(answers.bytes, 1, answers.used, stdout);
  answers.used = 0;
}

// The reason a standard stream's call just failed; errno may be unset by it.
const char* StreamFailureReason() { return ReasonText(ReasonOfRuntimeFailure(errno != 0 ? errno : EIO)); }

// Puts everything printed so far on the console; a failure to write it is
// fatal, so that lost answers never end in success.
void WriteOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Error("cannot write standard output: %s", StreamFailureReason());
  }
}

// Reads one line once everything printed is on the console. Null at the end
// of input; a failed read is fatal, so that it is not taken for that end.
char* ReadTypedLine() {
  WriteOutput();
  errno = 0;
  char* line = GetLine();
  // Also a line that a failed read cut short is not used.
  if (std::ferror(stdin)) {
    Error("cannot read standard input: %s", StreamFailureReason());
  }
  if (line != nullptr) TrimTypedLineEnding(line);
  return line;
}

// The final wait: one character, once everything printed is on the console.
[[noreturn]] void WaitAndExit() {
  WriteOutput();
  std::getchar();
  std::exit(0);
}

int OpenDictionary() {
  int dictionary;
  int error = OpenToRead(kDictionaryName, &dictionary);
  if (error == ENOENT) {
    PrintBare(kMissingDictionary);
    WaitAndExit();
  }
  if (error != 0) Error("cannot open %s: %s", kDictionaryName, ReasonText(error));
  return dictionary;
}

// Opens the dictionary for a lookup, once no build is copying a new version
// over it, and keeps the next copy waiting until it is closed.
int OpenDictionaryWhole() {
  int dictionary = OpenDictionary();
  if (int error = LockToRead(dictionary)) Error("cannot read %s: %s", kDictionaryName, ReasonText(error));
  return dictionary;
}

// Asks the rerun question until the answer is "y" or "n"; true for "y".
bool WantsAnotherLookup() {
  while (true) {
    PrintBare(kRerunQuestion);
    char* answer = ReadTypedLine();
    // At the end of input `answer` is null, and the string library's check
    // ends the program with "NULL string passed to StringEqual", as it always
    // has: users' scripts expect that line and status 1.
    bool no = StringEqual(answer, "n");
    bool yes = !no && StringEqual(answer, "y");
    FreeBlock(answer);
    if (no || yes) return yes;
    PrintLine(kInvalidAnswer);
  }
}

}  // namespace

int main() {
  PrepareStandardStreams();
  // Every read writes out what was printed first, so matches can gather in a
  // big buffer.
  std::setvbuf(stdout, nullptr, _IOFBF, kAnswerBufferBytes);
  // The dictionary is held only while a lookup reads it, never at a prompt,
  // so that a solver waiting for its user never keeps a rebuild waiting.
  CloseFile(OpenDictionary());
  while (true) {
    PrintBare(kWordPrompt);
    char* typed = ReadTypedLine();
    // At the end of input `typed` is null: the string library's check ends
    // the program with "NULL string passed to StringLength", kept as above.
    int length = StringLength(typed);
    PrintLine(kAlphabetizing);
    AlphabetizeWord(typed, length);
    PrintLine(kFinding);
    int dictionary = OpenDictionaryWhole();
    long matches = 0;
    int error = FindWordsWithKey(dictionary, typed, length, GatherMatch, &matches);
    CloseFile(dictionary);
    PrintAnswers();
    if (error != 0) Error("cannot read %s: %s", kDictionaryName, ReasonText(error));
    FreeBlock(typed);
    if (matches == 0) PrintBare(kNoMatch);
    if (!WantsAnotherLookup()) break;
    CloseFile(OpenDictionary());
    PrintLine(kNextLookup);
  }
  PrintBare(kClosingText);
  WaitAndExit();
}
