// Faults injected into the running programs: closed pipes, memory limits and
// a rebuild racing the lookups. Whatever happens, no data is lost or torn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/process.h"

namespace {

std::string WordList(int fillerWords, const std::string& extra) {
  std::string words;
  for (int i = 0; i < fillerWords; i++) words += "filler" + std::to_string(i) + "\n";
  return words + extra;
}

// The sorted dictionary that anaprep makes of `words`.
std::string Build(const std::string& words) {
  TempFolder folder;
  WriteFile(folder / "dictionary.txt", words);
  RunProgram(ANAPREP_PATH, folder.path(), "");
  return ReadFile(folder / "alphadictionary.txt");
}

}  // namespace

TEST(Faults, ClosedStandardOutputLeavesAWholeDictionary) {
  const std::string oldDictionary = "old, dlo\n";
  // Small enough that the progress lines are written only at the end, and
  // large enough that they are written while the dictionary is built.
  for (int words : {10, 100000}) {
    TempFolder folder;
    std::string list = WordList(words, "");
    WriteFile(folder / "dictionary.txt", list);
    WriteFile(folder / "alphadictionary.txt", oldDictionary);
    Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "", [] {
      int closed[2];
      if (pipe(closed) != 0) _exit(125);
      close(closed[0]);
      dup2(closed[1], STDOUT_FILENO);
    });
    EXPECT_EQ(outcome.err, "Error: cannot write standard output: Broken pipe\n") << words;
    EXPECT_EQ(outcome.status, 1) << words;
    std::string dictionary = ReadFile(folder / "alphadictionary.txt");
    EXPECT_TRUE(dictionary == oldDictionary || dictionary == Build(list)) << words;
    EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\n") << words;
  }
}

TEST(Faults, InterruptedBuildKeepsTheDictionaryAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string oldDictionary = "old, dlo\n";
  const std::string list = WordList(200000, "");
  WriteFile(folder / "dictionary.txt", list);
  WriteFile(folder / "alphadictionary.txt", oldDictionary);
  // The build waits for a character at its end, so it is still running when
  // the signal comes, its new dictionary complete or not.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (chdir(folder.path().c_str()) == 0) execl(ANAPREP_PATH, ANAPREP_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  while (ListFolder(folder.path()).find("alphadictionary.txt.") == std::string::npos) usleep(1000);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  close(input[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\n");
  std::string dictionary = ReadFile(folder / "alphadictionary.txt");
  EXPECT_TRUE(dictionary == oldDictionary || dictionary == Build(list));
}

TEST(Faults, EndlessLineUnderAMemoryLimitIsACleanError) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "act, act\n");
  std::string endless(256 << 20, 'x');
  Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), endless, [] {
    rlimit limit{64 << 20, 64 << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(outcome.out, "Enter scrambled word:  ");
  EXPECT_TRUE(outcome.err.starts_with("Error: GetBlock could not allocate ")) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with(" bytes\n")) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  EXPECT_EQ(outcome.status, 1);
}

// In the least address space that anaprep runs in, there is no room for the
// stack of its writer's thread (at least 2 MiB), so it writes the dictionary
// itself: the same dictionary.
TEST(Faults, BuildWithoutRoomForASecondThreadWritesTheSameDictionary) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
  const std::string words = WordList(200000, "act cat tac\n");
  const std::string expected = Build(words);
  TempFolder folder;
  WriteFile(folder / "dictionary.txt", words);
  for (rlim_t megabytes = 4; megabytes <= 256; megabytes++) {
    Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "", [megabytes] {
      rlimit limit{megabytes << 20, megabytes << 20};
      setrlimit(RLIMIT_AS, &limit);
    });
    if (outcome.status != 0) continue;
    EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), expected) << megabytes << " MiB";
    return;
  }
  FAIL() << "anaprep did not run in 256 MiB";
}

TEST(Faults, LookupsDuringRebuildsSeeAWholeDictionary) {
  TempFolder folder;
  const std::string listA = WordList(60000, "act cat tac\n");
  const std::string listB = WordList(60000, "cat\n");
  WriteFile(folder / "dictionary.txt", listA);
  ASSERT_EQ(RunProgram(ANAPREP_PATH, folder.path(), "").status, 0);

  pid_t rebuilder = fork();
  if (rebuilder == 0) {
    for (int round = 0; round < 20; round++) {
      WriteFile(folder / "next.txt", round % 2 == 0 ? listB : listA);
      std::rename((folder / "next.txt").c_str(), (folder / "dictionary.txt").c_str());
      RunProgram(ANAPREP_PATH, folder.path(), "");
    }
    _exit(0);
  }
  std::string input;
  const int lookups = 100;
  for (int i = 0; i < lookups; i++) input += i + 1 < lookups ? "tca\ny\n" : "tca\nn\n";
  Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), input);
  waitpid(rebuilder, nullptr, 0);

  const std::string matchesA = "Your unscrambled word: act\nYour unscrambled word: cat\nYour unscrambled word: tac\n";
  const std::string matchesB = "Your unscrambled word: cat\n";
  const std::string before = "We are now finding your word through our dictionary...\n\n";
  int seen = 0;
  for (std::size_t at = outcome.out.find(before); at != std::string::npos; at = outcome.out.find(before, at)) {
    at += before.size();
    std::size_t end = outcome.out.find("\n\n\nWould you like", at);
    ASSERT_NE(end, std::string::npos);
    std::string matches = outcome.out.substr(at, end + 1 - at);
    EXPECT_TRUE(matches == matchesA || matches == matchesB) << matches;
    seen++;
  }
  EXPECT_EQ(seen, lookups);
  EXPECT_EQ(outcome.status, 0);
}
