// The programs at a real pseudo-terminal, used the way a person would: each
// answer is typed only once its prompt is on the screen. POSIX only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fault.h"
#include "tests/process.h"

namespace {

class Console {
 public:
  // With `inputElsewhere`, standard input is the null device, as in
  // `anaprep < /dev/null` at a terminal. `prepare` runs in the child just
  // before exec.
  Console(
      const char* program, const std::string& folder, bool inputElsewhere = false,
      const std::vector<std::string>& arguments = {}, const std::function<void()>& prepare = [] {}) {
    child_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (child_ == 0) {
      if (inputElsewhere) dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      prepare();
      if (chdir(folder.c_str()) == 0) ExecProgram(program, arguments);
      _exit(127);
    }
  }
  ~Console() { close(terminal_); }

  // Reads the screen until it shows `text`; false if the program stops
  // printing first. The generous wait only guards against a hang.
  bool WaitFor(const std::string& text) {
    while (screen_.find(text, seen_) == std::string::npos) {
      pollfd ready{terminal_, POLLIN, 0};
      if (poll(&ready, 1, 20000) <= 0) return false;
      char chunk[4096];
      ssize_t n = read(terminal_, chunk, sizeof chunk);
      if (n <= 0) return false;
      screen_.append(chunk, n);
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return true;
  }

  // Reads the screen until the program has ended and closed the terminal;
  // false if it stops printing first.
  bool WaitForTheEnd() {
    for (;;) {
      pollfd ready{terminal_, POLLIN, 0};
      if (poll(&ready, 1, 20000) <= 0) return false;
      char chunk[4096];
      ssize_t n = read(terminal_, chunk, sizeof chunk);
      if (n <= 0) return true;  // EIO once no process holds the terminal
      screen_.append(chunk, n);
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int Status() {
    int status = 0;
    waitpid(child_, &status, 0);
    return StatusOf(status);
  }

  const std::string& screen() const { return screen_; }

  // True while the program holds the file at `path` open.
  bool Holds(const std::string& path) const {
    const std::string file = std::filesystem::canonical(path).string();
    for (const std::string& open : OpenFilesOf(child_)) {
      if (open == file) return true;
    }
    return false;
  }

 private:
  pid_t child_;
  int terminal_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

}  // namespace

TEST(Console, LooksUpWordsAsAPersonAtATerminalWould) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "act, act\ncat, act\ndog, dgo\n");
  Console console(ANASOLVE_PATH, folder.path());

  ASSERT_TRUE(console.WaitFor("Enter scrambled word:  "));
  console.Type("tca\n");
  ASSERT_TRUE(console.WaitFor("Would you like to rerun the program (y/n) ?  "));
  EXPECT_NE(console.screen().find("Your unscrambled word: act\r\nYour unscrambled word: cat\r\n"), std::string::npos);

  // The next lookup reads the dictionary as it stands when "y" is answered.
  WriteFile(folder / "alphadictionary.txt", "tac, act\n");
  console.Type("maybe\n");
  ASSERT_TRUE(
      console.WaitFor("This is not a valid response.\r\n\r\n\r\nWould you like to rerun the program (y/n) ?  "));
  console.Type("y\n");
  ASSERT_TRUE(console.WaitFor("y\r\n\r\n\r\nEnter scrambled word:  "));
  console.Type("cat\n");
  ASSERT_TRUE(console.WaitFor("Your unscrambled word: tac\r\n\r\n\r\nWould you like to rerun the program (y/n) ?  "));
  console.Type("n\n");
  ASSERT_TRUE(console.WaitFor("n\r\n\r\n\r\nProgram terminated."));
  console.Type("\n");
  EXPECT_EQ(console.Status(), 0);
}

TEST(Console, DictionaryGoneBeforeTheNextLookupEndsLikeAMissingOne) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "act, act\n");
  Console console(ANASOLVE_PATH, folder.path());
  ASSERT_TRUE(console.WaitFor("Enter scrambled word:  "));
  console.Type("tca\n");
  ASSERT_TRUE(console.WaitFor("Would you like to rerun the program (y/n) ?  "));
  std::remove((folder / "alphadictionary.txt").c_str());
  console.Type("y\n");
  ASSERT_TRUE(console.WaitFor(
      "y\r\nFile not found. Make sure the file is named alphadictionary.txt and is in the same directory."));
  console.Type("\n");
  EXPECT_EQ(console.Status(), 0);
}

// A solver waiting for its user holds no dictionary open, so that a rebuild
// can replace it on every system.
TEST(Console, SolverHoldsTheDictionaryOnlyWhileItReadsIt) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "act, act\n");
  Console console(ANASOLVE_PATH, folder.path());
  ASSERT_TRUE(console.WaitFor("Enter scrambled word:  "));
  EXPECT_FALSE(console.Holds(folder / "alphadictionary.txt"));
  console.Type("tca\n");
  ASSERT_TRUE(console.WaitFor("Would you like to rerun the program (y/n) ?  "));
  EXPECT_FALSE(console.Holds(folder / "alphadictionary.txt"));
  console.Type("y\n");
  ASSERT_TRUE(console.WaitFor("Enter scrambled word:  "));
  EXPECT_FALSE(console.Holds(folder / "alphadictionary.txt"));
  console.Type("tca\nn\n");
  ASSERT_TRUE(console.WaitFor("Program terminated."));
  console.Type("\n");
  EXPECT_EQ(console.Status(), 0);
}

// At a console each progress line shows as soon as its word is read; the word
// list here is a pipe that hands out the words one line at a time.
// What decides is standard output at a terminal, wherever the input comes
// from.
TEST(Console, BuilderShowsEachProgressLineAtOnce) {
  for (bool inputElsewhere : {false, true}) {
    TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "dictionary.txt").c_str(), 0600), 0);
    Console console(ANAPREP_PATH, folder.path(), inputElsewhere);
    int words = open((folder / "dictionary.txt").c_str(), O_WRONLY);
    ASSERT_GE(words, 0);
    ASSERT_EQ(write(words, "listen silent\n", 14), 14);
    ASSERT_TRUE(console.WaitFor("Parsing Word:  listen (1)\r\nParsing Word:  silent (2)\r\n")) << inputElsewhere;
    ASSERT_EQ(write(words, "enlist\n", 7), 7);
    ASSERT_TRUE(console.WaitFor("Parsing Word:  enlist (3)\r\n")) << inputElsewhere;
    close(words);
    ASSERT_TRUE(console.WaitFor("\r\n\r\nAll words parsed.")) << inputElsewhere;
    if (!inputElsewhere) console.Type("\n");
    EXPECT_EQ(console.Status(), 0);
    EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "listen, eilnst\nsilent, eilnst\nenlist, eilnst\n");
  }
}

namespace {

// The terminal ends each line it shows in CR LF.
std::string AsShown(const std::string& text) {
  std::string shown;
  for (char c : text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return shown;
}

std::string ProgressOf(const std::string& words) {
  std::string lines;
  int number = 0;
  std::istringstream list(words);
  for (std::string word; list >> word;) lines += "Parsing Word:  " + word + " (" + std::to_string(++number) + ")\n";
  return lines;
}

}  // namespace

// Progress of 20 000 words (about 600 KiB) goes to a terminal in blocks, and
// the word list is read in several pieces: the text is the same as anywhere.
TEST(Console, BuilderPrintsTheSameTextAtATerminal) {
  TempFolder folder;
  const std::string words = FillerWords(20000);
  WriteFile(folder / "dictionary.txt", words);
  Console console(ANAPREP_PATH, folder.path(), true);
  ASSERT_TRUE(console.WaitForTheEnd());
  EXPECT_TRUE(console.screen() == AsShown(ProgressOf(words) + "\n\nAll words parsed."))
      << console.screen().size() << " bytes shown";
  EXPECT_EQ(console.Status(), 0);
  EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), RecordsOf(words));
}

// A terminal takes each write for about the same time whatever its size, so
// progress goes to it in blocks of at most 64 KiB, besides the writes before
// each read of the word list and the closing text.
TEST(Console, BuilderWritesATerminalInBlocks) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  if (Emulated()) GTEST_SKIP() << "strace runs here, not under the emulator";
  TempFolder folder;
  const std::string words = FillerWords(20000);
  WriteFile(folder / "dictionary.txt", words);
  const std::string trace = folder / "trace";
  // LeakSanitizer, where it is built in, cannot run under strace.
  Console console("/usr/bin/strace", folder.path(), true,
                  {"-f", "-o", trace, "-e", "trace=read,write", "-e", "signal=none", ANAPREP_PATH},
                  [] { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); });
  ASSERT_TRUE(console.WaitForTheEnd());
  ASSERT_EQ(console.Status(), 0);
  std::size_t writes = 0, largest = 0, reads = 0;
  for (const std::string& call : TracedCalls(trace)) {
    if (call.starts_with("read(")) reads++;
    if (!call.starts_with("write(1,")) continue;
    writes++;
    largest = std::max<std::size_t>(largest, std::stoul(call.substr(call.rfind("= ") + 2)));
  }
  ASSERT_GT(writes, 0) << "no write traced";
  const std::size_t shown = ProgressOf(words).size();
  EXPECT_LE(largest, std::size_t{64} << 10);
  // A full block holds all but the room for one more line.
  EXPECT_LE(writes, shown / ((std::size_t{64} << 10) - 256) + reads + 2) << largest << " bytes at most";
}

// Lines gathered for the terminal come out before an error, as they do into
// a pipe: the write of the records fails under a file-size limit while a
// block is being gathered.
TEST(Console, BuilderErrorFollowsWhatWasPrintedAtATerminal) {
  auto limitFileSize = [] {
    rlimit limit{rlim_t{64} << 10, rlim_t{64} << 10};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  Workplace workplace(200000);
  Outcome intoAPipe = RunProgram(ANAPREP_PATH, workplace.folder.path(), "", [&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    limitFileSize();
  });
  ASSERT_TRUE(intoAPipe.out.ends_with("\nError: cannot write alphadictionary.txt: File too large\n"));
  Console console(ANAPREP_PATH, workplace.folder.path(), true, {}, limitFileSize);
  ASSERT_TRUE(console.WaitForTheEnd());
  EXPECT_TRUE(console.screen() == AsShown(intoAPipe.out))
      << console.screen().size() << " bytes shown, " << AsShown(intoAPipe.out).size() << " expected";
  EXPECT_EQ(console.Status(), 1);
  EXPECT_EQ(workplace.Dictionary(), kOldDictionary);
}

// Ctrl-C while the build waits for more of its word list: the lines of the
// words read so far, fewer than fill a block, are on the screen, and the
// build ends there.
TEST(Console, InterruptedBuildLeavesItsLinesOnTheScreen) {
  TempFolder folder;
  ASSERT_EQ(mkfifo((folder / "dictionary.txt").c_str(), 0600), 0);
  Console console(ANAPREP_PATH, folder.path(), true);
  int list = open((folder / "dictionary.txt").c_str(), O_WRONLY);
  ASSERT_GE(list, 0);
  const std::string words = FillerWords(1000);
  ASSERT_EQ(write(list, words.data(), words.size()), static_cast<ssize_t>(words.size()));
  ASSERT_TRUE(console.WaitFor(AsShown(ProgressOf(words))));
  console.Type("\x03");
  ASSERT_TRUE(console.WaitForTheEnd());
  close(list);
  // The terminal echoes the Ctrl-C it turned into the signal.
  EXPECT_EQ(console.screen(), AsShown(ProgressOf(words)) + "^C");
  EXPECT_EQ(console.Status(), 128 + SIGINT);
  EXPECT_EQ(ListFolder(folder.path()), "dictionary.txt\n");
}
