// anaprep: turns the word list "dictionary.txt" into the sorted dictionary
// "alphadictionary.txt", one record per word, printing a progress line each.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "anaprep/output.h"
#include "anaprep/record.h"
#include "anaprep/word_list.h"
#include "anaprep/word_number.h"
#include "platform/replacement.h"
#include "platform/system.h"
#include "support/core.h"

namespace {

constexpr int kStandardOutput = 1;
constexpr char kWordListName[] = "dictionary.txt";
constexpr char kDictionaryName[] = "alphadictionary.txt";
constexpr char kStandardOutputName[] = "standard output";
constexpr char kMissingWordList[] = "File not found. Make sure 'dictionary.txt' is in the same directory.";
constexpr char kWordListIsOutput[] = "dictionary.txt: input file is output file";
constexpr char kWordListIsDictionary[] = "dictionary.txt and alphadictionary.txt are the same file";
constexpr char kDictionaryIsOutput[] = "alphadictionary.txt: output file is standard output";
constexpr char kCannotRead[] = "cannot read %s: %s";
constexpr char kCannotWrite[] = "cannot write %s: %s";
constexpr char kCannotCreate[] = "cannot create %s: %s";
constexpr char kCannotRewrite[] = "cannot open %s for writing: %s";
constexpr char kCannotLock[] = "cannot lock %s: %s";
constexpr char kCannotGiveMode[] = "cannot give %s its mode: %s";
constexpr char kCannotReplace[] = "cannot replace %s: %s";
constexpr char kCannotCreateElsewhere[] = "cannot create a temporary file in %s: %s";
constexpr char kCannotWriteElsewhere[] = "cannot write a temporary file in %s: %s";
constexpr char kLeftIncomplete[] = "%s is left incomplete: the copy over it failed: %s";
constexpr char kReplacedWithoutMode[] = "%s was replaced, but its mode could not be given again: %s";
constexpr char kReplacedNotDurable[] =
    "%s was replaced, but the change may not survive a power cut: cannot sync it: %s";
constexpr char kRenameNotDurable[] =
    "%s was replaced, but the change may not survive a power cut: cannot sync its folder: %s";
constexpr char kWaitForBuild[] = "Waiting for another build of alphadictionary.txt to finish";
constexpr char kWaitForLookups[] = "Waiting for the lookups reading alphadictionary.txt to finish";
constexpr char kProgressPrefix[] = "Parsing Word:  ";
constexpr char kClosingText[] = "\n\nAll words parsed.";
// A terminal takes a block of progress lines for little more than the cost of
// one line, and shows it in a moment that a person cannot tell from a line's.
constexpr std::size_t kTerminalBlockBytes = 1 << 16;

// Zero-initialised, so that their buffers take no room in the program file.
Output progress;
Output records;
Replacement dictionary;
bool progressOnTerminal = false;  // then in blocks, and before each read of the word list

// `message` is one of the texts above, to be completed with the file's name
// and the reason's text.
[[noreturn]] void Fail(const char* message, const char* fileName, int reason) {
  // What was printed comes before the error, as far as it can be written.
  WriteOut(&progress, kStandardOutput);
  AbandonReplacement(&dictionary);
  Error(message, fileName, ReasonText(reason));
}

const char* FailureMessage(ReplacementStep step) {
  switch (step) {
    case ReplacementStep::kCreate:
      return kCannotCreate;
    case ReplacementStep::kRewrite:
      return kCannotRewrite;
    case ReplacementStep::kLock:
      return kCannotLock;
    case ReplacementStep::kMode:
      return kCannotGiveMode;
    case ReplacementStep::kWrite:
      return kCannotWrite;
    case ReplacementStep::kReplace:
      return kCannotReplace;
    case ReplacementStep::kCreateElsewhere:
      return kCannotCreateElsewhere;
    case ReplacementStep::kWriteElsewhere:
      return kCannotWriteElsewhere;
    case ReplacementStep::kCopyCutShort:
      return kLeftIncomplete;
    case ReplacementStep::kModeAfterCopy:
      return kReplacedWithoutMode;
    case ReplacementStep::kNotDurable:
      return kReplacedNotDurable;
    case ReplacementStep::kDirectoryNotDurable:
      return kRenameNotDurable;
  }
  return kCannotReplace;
}

void FailUnlessDone(const ReplacementError& error) {
  if (error.reason == 0) return;
  bool elsewhere = error.step == ReplacementStep::kCreateElsewhere || error.step == ReplacementStep::kWriteElsewhere;
  Fail(FailureMessage(error.step), elsewhere ? dictionary.newFile.folder : kDictionaryName, error.reason);
}

void WriteProgressOut() {
  if (int error = WriteOut(&progress, kStandardOutput)) Fail(kCannotWrite, kStandardOutputName, error);
}

void WriteRecordsOut() {
  ReplacementError error = WriteToReplacement(&dictionary, records.bytes, records.used);
  records.used = 0;
  FailUnlessDone(error);
}

int OpenWordListFile() {
  int wordFile;
  int error = OpenToRead(kWordListName, &wordFile);
  if (error == ENOENT) Error("%s", kMissingWordList);
  if (error != 0) Error("cannot open %s: %s", kWordListName, ReasonText(error));
  return wordFile;
}

// Stops before anything is read or changed when two of the files meet: the
// word list as standard output would grow without end, the word list as the
// sorted dictionary would be emptied before it is read, and the progress
// lines would be mixed into a dictionary that is standard output.
void RefuseFilesThatMeet(int wordFile) {
  if (SameRegularFile(wordFile, kStandardOutput)) Error("%s", kWordListIsOutput);
  if (SameFileAsNamed(wordFile, kDictionaryName)) Error("%s", kWordListIsDictionary);
  if (SameFileAsNamed(kStandardOutput, kDictionaryName)) Error("%s", kDictionaryIsOutput);
}

// The most that a progress line writes: its prefix, a word and the number's
// text, each copied whole.
constexpr std::size_t kProgressRoomBytes = sizeof kProgressPrefix + kWordReadableBytes + sizeof WordNumber::leading;

// Writes "Parsing Word:  <word> (<number>)\n" at `at` and returns its end.
char* FormatProgress(char* at, const Word& word, const WordNumber& number) {
  std::memcpy(at, kProgressPrefix, sizeof kProgressPrefix);
  at += sizeof kProgressPrefix - 1;
  CopyWordBlocks(at, word.bytes, word.length);
  at += word.length;
  std::memcpy(at, number.leading, sizeof number.leading);
  at += number.leadingLength;
  at[0] = static_cast<char>('0' + number.lastDigit);
  at[1] = ')';
  at[2] = '\n';
  return at + 3;
}

void PrintProgress(const Word& word, const WordNumber& number) {
  std::size_t block = progressOnTerminal ? kTerminalBlockBytes : kOutputBufferBytes;
  if (progress.used + kProgressRoomBytes > block) WriteProgressOut();
  char* end = FormatProgress(progress.bytes + progress.used, word, number);
  progress.used = end - progress.bytes;
}

void WriteRecord(const Word& word) {
  if (records.used + kMaxRecordBytes > kOutputBufferBytes) WriteRecordsOut();
  records.used += FormatRecord(word.bytes, word.length, records.bytes + records.used);
}

// Says on standard error what the build waits for; the wait goes on until the
// other program lets go or a signal ends the build.
void SayWaiting(LockWait what, long holder) {
  SayWaitOnStandardError(what == LockWait::kOtherBuildsTurn ? kWaitForBuild : kWaitForLookups, holder);
}

void BeginDictionary() { FailUnlessDone(BeginReplacement(&dictionary, kDictionaryName, SayWaiting)); }

void InstallDictionary() {
  WriteRecordsOut();
  FailUnlessDone(FinishReplacement(&dictionary));
}

void PrintClosingText() {
  if (int error = WriteAll(kStandardOutput, kClosingText, sizeof kClosingText - 1)) {
    Fail(kCannotWrite, kStandardOutputName, error);
  }
}

}  // namespace

int main() {
  PrepareStandardStreams();
  int wordFile = OpenWordListFile();
  RefuseFilesThatMeet(wordFile);
  BeginDictionary();
  progressOnTerminal = IsConsole(kStandardOutput);

  static WordList wordList;
  // A read may wait for the list's writer: what is gathered shows meanwhile.
  OpenWordList(&wordList, wordFile, progressOnTerminal ? WriteProgressOut : nullptr);
  Word word;
  WordNumber wordNumber = kNoWordYet;
  while (ReadWord(&wordList, &word)) {
    CountWord(&wordNumber);
    PrintProgress(word, wordNumber);
    WriteRecord(word);
  }
  if (wordList.error != 0) Fail(kCannotRead, kWordListName, wordList.error);
  // Every progress line is out before the old dictionary is replaced, so a
  // failure to print them keeps it.
  WriteProgressOut();
  InstallDictionary();

  PrintClosingText();
  std::getchar();
  return 0;
}
