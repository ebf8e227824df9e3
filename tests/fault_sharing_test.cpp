// How lookups and builds share the dictionary with each other and with any
// program that locks it: a wait for another program is said on standard
// error after a moment, naming the process that holds the lock, and goes on
// until the lock goes or a signal ends it, with the dictionary as it was; a
// lookup that cannot lock the dictionary gives no answer; the answers held
// while the dictionary is read take the same memory however many they are.
// POSIX only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "tests/fault.h"
#include "tests/process.h"

namespace {

const std::string kLookup = "lod\nn\n";  // finds "old" in the old dictionary

// The locks that another program of each kind holds.
const std::vector<LockHolder::Range> kBuildsTurn = {{F_WRLCK, kTurnLockOffset, 1}};
const std::vector<LockHolder::Range> kLookupReading = {{F_RDLCK, 0, kTurnLockOffset}};
const std::vector<LockHolder::Range> kBuildCopying = {{F_WRLCK, kTurnstileOffset, 1}, {F_WRLCK, 0, kTurnLockOffset}};
const std::vector<LockHolder::Range> kBuildWaitingToCopy = {{F_WRLCK, kTurnstileOffset, 1}};
const std::vector<LockHolder::Range> kWholeFile = {{F_WRLCK, 0, 0}};

constexpr char kBuildWaitsForBuild[] = "Waiting for another build of alphadictionary.txt to finish";
constexpr char kBuildWaitsForLookups[] = "Waiting for the lookups reading alphadictionary.txt to finish";
constexpr char kLookupWaitsForBuild[] = "Waiting for the build rewriting alphadictionary.txt to finish";

std::string SaidWait(const char* waitsFor, pid_t holder) {
  return std::string(waitsFor) + " (process " + std::to_string(holder) + " holds it)...\n";
}

bool Lookup(const char* program) { return std::string(program) == ANASOLVE_PATH; }

}  // namespace

// Each wait for another program's lock is said once, with the process that
// holds it, and goes on: once the lock goes, the program ends as it would
// have without the wait, its dialogue the same byte for byte; a SIGINT ends
// it with the dictionary as it was. Builds rewrite in place (an append-only
// folder), so that they take the locks.
TEST(SharingFaults, WaitsForAnotherProgramAreSaidAndEndedBySignals) {
  if (geteuid() != 0) GTEST_SKIP() << "an append-only folder needs root";
  if (!kReadsFolderFlags) GTEST_SKIP() << "built without statx, through which the folder's flags are read";
  struct Case {
    const char* name;
    const char* program;
    const std::vector<LockHolder::Range>& held;
    const char* said;
  };
  const Case cases[] = {
      {"a build, for another build's turn", ANAPREP_PATH, kBuildsTurn, kBuildWaitsForBuild},
      {"a build about to copy, for a lookup reading", ANAPREP_PATH, kLookupReading, kBuildWaitsForLookups},
      {"a build, for a program locking the whole file", ANAPREP_PATH, kWholeFile, kBuildWaitsForBuild},
      {"a lookup, for a build copying", ANASOLVE_PATH, kBuildCopying, kLookupWaitsForBuild},
      {"a lookup, for a build waiting to copy", ANASOLVE_PATH, kBuildWaitingToCopy, kLookupWaitsForBuild},
      {"a lookup, for a program locking the whole file", ANASOLVE_PATH, kWholeFile, kLookupWaitsForBuild},
  };
  for (const Case& c : cases) {
    for (bool interrupted : {false, true}) {
      const std::string where = std::string(c.name) + (interrupted ? ", interrupted" : "");
      Workplace workplace(100);
      const std::string dictionary = workplace.folder / "alphadictionary.txt";
      const Outcome unhindered =
          Lookup(c.program) ? RunProgram(c.program, workplace.folder.path(), kLookup) : Outcome{};
      FileFlag appendOnly(workplace.folder.path(), FS_APPEND_FL);
      if (!appendOnly.made()) GTEST_SKIP() << "this filesystem cannot make a folder append-only";
      LockHolder holder(dictionary, c.held);
      Session waiting(c.program, workplace.folder.path());
      if (Lookup(c.program)) waiting.Send(kLookup);
      const std::string said = SaidWait(c.said, holder.pid());
      ASSERT_TRUE(waiting.ReadErrorUntil(said)) << where;
      if (interrupted) {
        kill(waiting.pid(), SIGINT);
      } else {
        holder.LetGo();
      }
      Outcome outcome = waiting.Finish();
      EXPECT_EQ(outcome.err, said) << where;
      EXPECT_EQ(outcome.status, interrupted ? 128 + SIGINT : 0) << where;
      const bool rebuilt = !interrupted && !Lookup(c.program);
      EXPECT_EQ(workplace.Dictionary(), rebuilt ? RecordsOf(workplace.words) : kOldDictionary) << where;
      EXPECT_EQ(workplace.Files(), kBothFiles) << where;
      if (Lookup(c.program) && !interrupted) {
        EXPECT_EQ(outcome.out, unhindered.out) << where;
      }
    }
  }
}

// A build about to put a first dictionary in an append-only folder, where
// another build has put one meanwhile that a lookup reads, waits for the
// lookup with its signals free: a SIGINT ends it with the other dictionary
// as it was. The word list is a pipe that the test fills, so that the other
// dictionary appears while the build reads it.
TEST(SharingFaults, BuildWaitingForALookupOfAFirstDictionaryMadeMeanwhileHearsSignals) {
  if (geteuid() != 0) GTEST_SKIP() << "an append-only folder needs root";
  if (!kReadsFolderFlags) GTEST_SKIP() << "built without statx, through which the folder's flags are read";
  for (const Builder& builder : kBuilders) {
    Workplace workplace(100);
    const std::string dictionary = workplace.folder / "alphadictionary.txt";
    const std::string wordList = workplace.folder / "dictionary.txt";
    std::filesystem::remove(dictionary);
    std::filesystem::remove(wordList);
    ASSERT_EQ(mkfifo(wordList.c_str(), 0644), 0);
    FileFlag appendOnly(workplace.folder.path(), FS_APPEND_FL);
    if (!appendOnly.made()) GTEST_SKIP() << "this filesystem cannot make a folder append-only";
    Session build(builder.path, workplace.folder.path());
    int words = open(wordList.c_str(), O_WRONLY);
    ASSERT_GE(words, 0);
    ASSERT_EQ(write(words, workplace.words.data(), workplace.words.size()),
              static_cast<ssize_t>(workplace.words.size()));
    WriteFile(dictionary, kOldDictionary);
    LockHolder lookup(dictionary, kLookupReading);
    close(words);
    const std::string said = SaidWait(kBuildWaitsForLookups, lookup.pid());
    ASSERT_TRUE(build.ReadErrorUntil(said)) << builder.name;
    kill(build.pid(), SIGINT);
    EXPECT_FALSE(build.GoesOnWaiting()) << builder.name << ": the signal was held";
    lookup.LetGo();
    Outcome outcome = build.Finish();
    EXPECT_EQ(outcome.status, 128 + SIGINT) << builder.name;
    EXPECT_EQ(workplace.Dictionary(), kOldDictionary) << builder.name;
  }
}

// A lookup whose lock fails, so that a build might copy over the dictionary
// while it reads, gives no answer and says why.
TEST(SharingFaults, LookupThatCannotLockGivesNoAnswer) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const char* error : {"ENOLCK", "EOPNOTSUPP"}) {
    Workplace workplace(10);
    const std::string dictionary = workplace.folder / "alphadictionary.txt";
    TempFolder traces;
    Outcome outcome = RunTraced(
        {"-P", dictionary, "-e", "trace=fcntl,fcntl64", "-e", std::string("inject=fcntl,fcntl64:error=") + error},
        traces / "trace", ANASOLVE_PATH, workplace.folder.path(), [] {}, kLookup);
    EXPECT_EQ(outcome.out,
              "Enter scrambled word:  \n\nWe are now alphabetizing your word...\n\n\n\n"
              "We are now finding your word through our dictionary...\n\n")
        << error;
    EXPECT_EQ(outcome.err, std::string("Error: cannot lock alphadictionary.txt to read it: ") +
                               (error == std::string("ENOLCK") ? "No locks available" : "Operation not supported") +
                               "\n")
        << error;
    EXPECT_EQ(outcome.status, 1) << error;
  }
}

// Far more answers than the memory that the solver may take are each printed
// once, in the order of the dictionary, whether they are held in a scratch
// file or, where none can be made, printed as they come.
TEST(SharingFaults, AnswersBeyondTheMemoryLimitArePrintedOnceInOrder) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more memory than the limit";
#else
  if (Emulated()) GTEST_SKIP() << "an emulator takes memory of its own under the limit";
  if (geteuid() != 0) GTEST_SKIP() << "a temporary folder of the test's own needs root";
  if (ProgramsInTemporaryFolder()) GTEST_SKIP() << "the programs are in /tmp, which the test's own would hide";
  constexpr int kMatches = 1000000;  // 25 MB of answers
  constexpr rlim_t kMemoryLimit = 16 << 20;
  Workplace workplace(10);
  std::string dictionary, expected;
  for (int match = 0; match < kMatches; match++) {
    const std::string word = match % 2 == 0 ? "ab" : "ba";
    dictionary += word + ", ab\n";
    expected += "Your unscrambled word: " + word + "\n";
  }
  WriteFile(workplace.folder / "alphadictionary.txt", dictionary);
  chmod((workplace.folder / "alphadictionary.txt").c_str(), 0644);
  for (bool scratchFile : {true, false}) {
    chmod(workplace.folder.path().c_str(), scratchFile ? 0755 : 0555);
    Outcome outcome = RunProgram(ANASOLVE_PATH, workplace.folder.path(), "ba\nn\n", [&] {
      if (!scratchFile) WithTemporaryFolder("ro,mode=1777");
      rlimit limit{kMemoryLimit, kMemoryLimit};
      if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(125);
      Unprivileged();
    });
    chmod(workplace.folder.path().c_str(), 0755);
    const std::string where = scratchFile ? "in a scratch file" : "without one";
    EXPECT_EQ(outcome.err, "") << where;
    EXPECT_EQ(outcome.status, 0) << where;
    const std::size_t begin = outcome.out.find("Your unscrambled word: ");
    const std::size_t end = outcome.out.rfind("\n\n\nWould you like");
    ASSERT_NE(begin, std::string::npos) << where;
    ASSERT_NE(end, std::string::npos) << where;
    EXPECT_TRUE(outcome.out.compare(begin, end + 1 - begin, expected) == 0)
        << where << ": not every answer once in order";
  }
#endif
}

// A dictionary made immutable or append-only while a build waits for a
// lookup to end is kept as it was: the build looks at its flags again once it
// holds its locks, before the copy, which would else fail part-way.
TEST(SharingFaults, DictionaryMadeUnreplaceableWhileABuildWaitsIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "an append-only folder needs root";
  if (!kReadsFolderFlags) GTEST_SKIP() << "built without statx, through which the flags are read";
  for (int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
    const std::string where = flag == FS_APPEND_FL ? "append-only" : "immutable";
    Workplace workplace(100);
    const std::string dictionary = workplace.folder / "alphadictionary.txt";
    WriteFile(dictionary, RecordsOf(FillerWords(200)));  // longer than the new version
    const std::string old = workplace.Dictionary();
    FileFlag appendOnlyFolder(workplace.folder.path(), FS_APPEND_FL);
    if (!appendOnlyFolder.made()) GTEST_SKIP() << "this filesystem cannot make a folder append-only";
    LockHolder lookup(dictionary, kLookupReading);
    Session build(ANAPREP_PATH, workplace.folder.path());
    const std::string said = SaidWait(kBuildWaitsForLookups, lookup.pid());
    ASSERT_TRUE(build.ReadErrorUntil(said)) << where;
    FileFlag dictionaryFlag(dictionary, flag);
    ASSERT_TRUE(dictionaryFlag.made()) << where;
    lookup.LetGo();
    Outcome outcome = build.Finish();
    EXPECT_EQ(outcome.err, said + "Error: cannot replace alphadictionary.txt: Operation not permitted\n") << where;
    EXPECT_EQ(outcome.status, 1) << where;
    EXPECT_TRUE(workplace.Dictionary() == old) << where << ": not the old dictionary";
    EXPECT_EQ(workplace.Files(), kBothFiles) << where;
  }
}
