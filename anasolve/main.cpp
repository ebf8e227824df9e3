// anasolve: asks for a scrambled word and lists every word of the sorted
// dictionary "alphadictionary.txt" made of exactly its letters.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "anaprep/letter_key.h"
#include "anasolve/held_answers.h"
#include "anasolve/scan.h"
#include "platform/file_lock.h"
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

constexpr char kCannotLock[] = "cannot lock %s to read it: %s";
constexpr char kCannotReadBack[] = "cannot read back the answers held in a temporary file: %s";
constexpr char kWaitForBuild[] = "Waiting for the build rewriting alphadictionary.txt to finish";

// Room for what a lookup prints, written out before each read.
constexpr std::size_t kOutputBufferBytes = 1 << 16;

void PrintBare(const char* text) { std::fputs(text, stdout); }

void PrintLine(const char* text) { std::puts(text); }

void HoldMatch(const char* word, int length) { HoldAnswer(kMatchPrefix, word, length); }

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

// Says on standard error that the lookup waits; it goes on waiting until the
// build lets go or a signal ends the solver.
void SayWaiting(LockWait, long holder) {
  WriteOutput();
  SayWaitOnStandardError(kWaitForBuild, holder);
}

// Opens the dictionary for a lookup, once no build is copying a new version
// over it, and keeps the next copy waiting until it is closed. Where it
// cannot be locked, a build might copy over it during the read: no answer
// is given that could be wrong.
int OpenDictionaryWhole() {
  int dictionary = OpenDictionary();
  if (int error = LockToRead(dictionary, SayWaiting)) Error(kCannotLock, kDictionaryName, ReasonText(error));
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
  // Every read writes out what was printed first.
  std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferBytes);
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
    int error = FindWordsWithKey(dictionary, typed, length, HoldMatch, &matches);
    CloseFile(dictionary);
    if (int readBack = PrintHeldAnswers()) Error(kCannotReadBack, ReasonText(readBack));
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
