// The programs at a real pseudo-terminal, used the way a person would: each
// answer is typed only once its prompt is on the screen. POSIX only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/process.h"

namespace {

class Console {
 public:
  // With `inputElsewhere`, standard input is the null device, as in
  // `anaprep < /dev/null` at a terminal.
  Console(const char* program, const std::string& folder, bool inputElsewhere = false) {
    child_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (child_ == 0) {
      if (inputElsewhere) dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      if (chdir(folder.c_str()) == 0) ExecProgram(program);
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
