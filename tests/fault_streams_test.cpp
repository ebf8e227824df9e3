// Standard streams and files that meet: closed, full or failing standard
// output and input, a file-size limit, a write that takes nothing, errors
// that follow what was printed, a word list that is also standard output or
// the dictionary, files that cannot be read, read errors half-way, an endless
// input line under a memory limit, lookups under a low descriptor limit.
// Whatever happens, no data is lost or torn and no failure ends in success.
// POSIX only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "anaprep/output.h"
#include "anaprep/record.h"
#include "tests/fault.h"
#include "tests/process.h"

namespace {

// The progress lines of `words`, without the closing text.
std::string ProgressOf(const std::string& words) {
  std::string lines;
  std::istringstream list(words);
  int number = 0;
  for (std::string word; list >> word;) lines += "Parsing Word:  " + word + " (" + std::to_string(++number) + ")\n";
  return lines;
}

void OutputTo(const char* path, int flags) {
  int descriptor = open(path, flags);
  if (descriptor < 0 || dup2(descriptor, STDOUT_FILENO) < 0) _exit(125);
}

// A file-size limit of 64 KiB, with SIGXFSZ at its default as a shell leaves
// it.
void LimitFileSize() {
  signal(SIGXFSZ, SIG_DFL);
  rlimit limit{rlim_t{64} << 10, rlim_t{64} << 10};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Standard outputs that cannot be written, and what the programs say of them.
struct OutputFault {
  const char* name;
  std::function<void()> prepare;
  const char* err;
};

const std::vector<OutputFault> kOutputFaults = {
    {"closed pipe", OutputToAClosedPipe, "Error: cannot write standard output: Broken pipe\n"},
    {"full disk", [] { OutputTo("/dev/full", O_WRONLY); },
     "Error: cannot write standard output: No space left on device\n"},
    {"closed", [] { close(STDOUT_FILENO); }, "Error: cannot write standard output: Bad file descriptor\n"},
    {"closed, with closed input",
     [] {
       close(STDIN_FILENO);
       close(STDOUT_FILENO);
     },
     "Error: cannot write standard output: Bad file descriptor\n"},
};

}  // namespace

TEST(StreamFaults, FileSizeLimitIsACleanError) {
  Workplace workplace(20000);
  Outcome outcome = RunProgram(ANAPREP_PATH, workplace.folder.path(), "", LimitFileSize);
  EXPECT_EQ(outcome.err, "Error: cannot write alphadictionary.txt: File too large\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(workplace.Dictionary(), kOldDictionary);
  EXPECT_EQ(workplace.Files(), kBothFiles);
}

TEST(StreamFaults, FailingStandardOutputKeepsTheOldDictionary) {
  // Progress lines that fit the output buffer, and ones that do not.
  for (int words : {10, 100000}) {
    for (const OutputFault& c : kOutputFaults) {
      Workplace workplace(words);
      Outcome outcome = RunProgram(ANAPREP_PATH, workplace.folder.path(), "", c.prepare);
      EXPECT_EQ(outcome.err, c.err) << c.name << ", " << words;
      EXPECT_EQ(outcome.status, 1) << c.name << ", " << words;
      EXPECT_EQ(workplace.Dictionary(), kOldDictionary) << c.name << ", " << words;
      EXPECT_EQ(workplace.Files(), kBothFiles) << c.name << ", " << words;
    }
  }
}

// Without words only the closing text is printed, after the dictionary has
// been replaced: its failure still fails the run.
TEST(StreamFaults, FailedClosingTextIsAnErrorAfterTheReplacement) {
  TempFolder folder;
  WriteFile(folder / "dictionary.txt", "\n");
  WriteFile(folder / "alphadictionary.txt", kOldDictionary);
  Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "", [] { OutputTo("/dev/full", O_WRONLY); });
  EXPECT_EQ(outcome.err, "Error: cannot write standard output: No space left on device\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "");
}

// A write that takes no byte and names no error, tried again, would take
// nothing again, for ever.
TEST(StreamFaults, WriteThatTakesNothingIsAFailedWrite) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  Workplace workplace(10);
  WriteFile(workplace.folder / "output", "");
  const std::string output = std::filesystem::canonical(workplace.folder / "output").string();
  Outcome outcome =
      RunTraced({"-P", output, "-e", "trace=write", "-e", "inject=write:retval=0:when=1+"}, workplace.folder / "trace",
                ANAPREP_PATH, workplace.folder.path(), [] { OutputTo("output", O_WRONLY); });
  EXPECT_EQ(outcome.err, "Error: cannot write standard output: No space left on device\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(workplace.Dictionary(), kOldDictionary);
  EXPECT_EQ(workplace.Files(), "alphadictionary.txt\ndictionary.txt\noutput\ntrace\n");
}

TEST(StreamFaults, SolverReportsLostOutput) {
  // A closed pipe, a case of its own on every system, is
  // Anasolve.ClosedPipeAsOutputIsFatal.
  for (const OutputFault& c : std::span(kOutputFaults).subspan(1)) {
    TempFolder folder;
    WriteFile(folder / "alphadictionary.txt", "act, act\ncat, act\n");
    Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), "tca\nn\n\n", c.prepare);
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.status, 1) << c.name;
  }
}

// With both streams on one console, an error comes after every progress line
// printed before it, the line of the word whose record failed included: a
// word's progress line comes before its record. The records are gathered in
// one buffer; the word whose record no longer fits has it written out, and
// under a file-size limit that write fails, while progress lines are still
// gathered too.
TEST(StreamFaults, BuilderErrorsFollowWhatWasPrinted) {
  Workplace workplace(200000);
  Outcome outcome = RunProgram(ANAPREP_PATH, workplace.folder.path(), "", [] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    LimitFileSize();
  });
  std::string expected;
  std::size_t gathered = 0;
  int number = 0;
  std::istringstream list(workplace.words);
  for (std::string word; list >> word;) {
    expected += "Parsing Word:  " + word + " (" + std::to_string(++number) + ")\n";
    if (gathered + kMaxRecordBytes > kOutputBufferBytes) break;
    gathered += 2 * word.size() + 3;
  }
  ASSERT_LT(number, 200000);
  expected += "Error: cannot write alphadictionary.txt: File too large\n";
  // Megabytes of text: a failure shows only their ends.
  auto end = [](const std::string& text) { return text.substr(text.size() - std::min<std::size_t>(text.size(), 120)); };
  EXPECT_TRUE(outcome.out == expected) << "printed " << outcome.out.size() << " bytes ending in\n"
                                       << end(outcome.out) << "\ninstead of " << expected.size() << " bytes ending in\n"
                                       << end(expected);
  EXPECT_EQ(outcome.status, 1);
}

// A word list that is also where the build writes stops the build before
// anything is read or changed, as cat refuses to copy a file onto itself.
TEST(StreamFaults, FilesThatMeetAreRefused) {
  const std::string words = "act cat\n";
  const char kIsDictionary[] = "Error: dictionary.txt and alphadictionary.txt are the same file\n";
  const char kIsOutput[] = "Error: alphadictionary.txt: output file is standard output\n";
  struct {
    const char* name;
    std::function<void(const TempFolder&)> arrange;
    std::function<void()> prepare;
    const char* err;
  } cases[] = {
      {"standard output appended to the word list", [&](const TempFolder&) {},
       [] { OutputTo("dictionary.txt", O_WRONLY | O_APPEND); }, "Error: dictionary.txt: input file is output file\n"},
      {"word list a link to the dictionary",
       [&](const TempFolder& folder) {
         WriteFile(folder / "alphadictionary.txt", words);
         std::filesystem::remove(folder / "dictionary.txt");
         ASSERT_EQ(symlink("alphadictionary.txt", (folder / "dictionary.txt").c_str()), 0);
       },
       [] {}, kIsDictionary},
      {"dictionary a link to the word list",
       [&](const TempFolder& folder) {
         ASSERT_EQ(symlink("dictionary.txt", (folder / "alphadictionary.txt").c_str()), 0);
       },
       [] {}, kIsDictionary},
      {"hard link",
       [&](const TempFolder& folder) {
         ASSERT_EQ(link((folder / "dictionary.txt").c_str(), (folder / "alphadictionary.txt").c_str()), 0);
       },
       [] {}, kIsDictionary},
      {"link in a folder that takes no new file",
       [&](const TempFolder& folder) {
         ASSERT_EQ(symlink("dictionary.txt", (folder / "alphadictionary.txt").c_str()), 0);
         chmod((folder / "dictionary.txt").c_str(), 0666);
         chmod(folder.path().c_str(), 0555);
       },
       Unprivileged, kIsDictionary},
      {"standard output appended to the dictionary",
       [&](const TempFolder& folder) { WriteFile(folder / "alphadictionary.txt", kOldDictionary); },
       [] { OutputTo("alphadictionary.txt", O_WRONLY | O_APPEND); }, kIsOutput},
      {"standard output appended to the dictionary, in a folder that takes no new file",
       [&](const TempFolder& folder) {
         WriteFile(folder / "alphadictionary.txt", kOldDictionary);
         chmod((folder / "alphadictionary.txt").c_str(), 0666);
         chmod(folder.path().c_str(), 0555);
       },
       [] {
         Unprivileged();
         OutputTo("alphadictionary.txt", O_WRONLY | O_APPEND);
       },
       kIsOutput},
      // Standard output is the test's pipe, which /dev/stdout leads to
      // through /proc, where no path names it.
      {"dictionary a link to /dev/stdout, a pipe",
       [&](const TempFolder& folder) {
         ASSERT_EQ(symlink("/dev/stdout", (folder / "alphadictionary.txt").c_str()), 0);
       },
       [] {}, kIsOutput},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    WriteFile(folder / "dictionary.txt", words);
    c.arrange(folder);
    const std::string files = ListFolder(folder.path());
    const bool hasDictionary = std::filesystem::is_regular_file(folder / "alphadictionary.txt");
    const std::string dictionary = hasDictionary ? ReadFile(folder / "alphadictionary.txt") : "";
    Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "", c.prepare);
    chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.status, 1) << c.name;
    EXPECT_EQ(ReadFile(folder / "dictionary.txt"), words) << c.name;
    if (hasDictionary) {
      EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), dictionary) << c.name;
    }
    EXPECT_EQ(ListFolder(folder.path()), files) << c.name;
  }
}

// Files that meet only as one character device are no files that meet: a
// null device, where writes of two kinds may meet, is refused neither as the
// word list nor as the dictionary while it is also standard output. The device
// is a node of the test's own.
TEST(StreamFaults, FilesThatMeetOnlyAsOneCharacterDeviceAreNotRefused) {
  TempFolder devices;
  const std::string null = devices / "null";
  if (geteuid() != 0 || mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "a null device of the test's own needs root";
  }
  struct {
    const char* name;
    const char* link;  // the file that is a link to the device
  } cases[] = {
      {"the word list", "dictionary.txt"},
      {"the dictionary", "alphadictionary.txt"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    WriteFile(folder / "dictionary.txt", "act cat");
    std::filesystem::remove(folder / c.link);
    ASSERT_EQ(symlink(null.c_str(), (folder / c.link).c_str()), 0);
    Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "", [&] { OutputTo(null.c_str(), O_WRONLY); });
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_EQ(std::filesystem::read_symlink(folder / c.link), null) << c.name;
    if (std::string(c.link) == "dictionary.txt") {
      EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "") << c.name;
    } else {
      EXPECT_EQ(ReadFile(folder / "dictionary.txt"), "act cat") << c.name;
    }
    EXPECT_EQ(ListFolder(folder.path()), kBothFiles) << c.name;
  }
}

TEST(StreamFaults, FilesThatExistButCannotBeReadAreNamedWithTheReason) {
  TempFolder folder;
  chmod(folder.path().c_str(), 0755);
  WriteFile(folder / "dictionary.txt", "act cat");
  WriteFile(folder / "alphadictionary.txt", kOldDictionary);
  chmod((folder / "dictionary.txt").c_str(), 0);
  chmod((folder / "alphadictionary.txt").c_str(), 0);
  Outcome builder = RunProgram(ANAPREP_PATH, folder.path(), "", Unprivileged);
  EXPECT_EQ(builder.out, "");
  EXPECT_EQ(builder.err, "Error: cannot open dictionary.txt: Permission denied\n");
  EXPECT_EQ(builder.status, 1);
  Outcome solver = RunProgram(ANASOLVE_PATH, folder.path(), "tca\nn\n", Unprivileged);
  EXPECT_EQ(solver.out, "");
  EXPECT_EQ(solver.err, "Error: cannot open alphadictionary.txt: Permission denied\n");
  EXPECT_EQ(solver.status, 1);
  chmod((folder / "alphadictionary.txt").c_str(), 0644);
  EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), kOldDictionary);
}

// A read error in the word list after some words: the progress lines of the
// words read come first, then the error; the old dictionary stays and nothing
// is left beside it.
TEST(StreamFaults, WordListReadErrorFollowsTheWordsRead) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  struct {
    const char* name;
    const char* injected;
    std::string err;
  } cases[] = {
      // The first read takes the whole list; the second, which would find
      // its end, fails.
      {"a read fails", "inject=read:error=EIO:when=2", "Error: cannot read dictionary.txt: Input/output error\n"},
      {"a read is interrupted", "inject=read:error=EINTR:when=1", ""},
  };
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      Workplace workplace(10);
      TempFolder traces;
      Outcome outcome = RunTraced({"-P", std::filesystem::canonical(workplace.folder / "dictionary.txt").string(), "-e",
                                   "trace=read", "-e", c.injected},
                                  traces / "trace", builder.path, workplace.folder.path());
      const bool built = c.err.empty();
      EXPECT_EQ(outcome.out, ProgressOf(workplace.words) + (built ? "\n\nAll words parsed." : ""))
          << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.err, c.err) << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, built ? 0 : 1) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Dictionary(), built ? RecordsOf(workplace.words) : kOldDictionary)
          << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << c.name;
    }
  }
}

// A line that a failed read cuts short is not looked up: the failure is named
// before any of it is used.
TEST(StreamFaults, LineCutShortByAReadErrorIsNotLookedUp) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "act, act\ncat, act\n");
  const std::string input = folder / "input";
  ASSERT_EQ(mkfifo(input.c_str(), 0644), 0);
  std::thread typist([&] {
    int end = open(input.c_str(), O_WRONLY);
    if (write(end, "tac", 3) != 3) ADD_FAILURE() << "input";
    close(end);
  });
  // The first read takes "tac"; the second, which would find the end, fails.
  Outcome outcome = RunTraced(
      {"-P", std::filesystem::canonical(input).string(), "-e", "trace=read", "-e", "inject=read:error=EIO:when=2"},
      folder / "trace", ANASOLVE_PATH, folder.path(), [] {
        int end = open("input", O_RDONLY);
        if (end < 0 || dup2(end, STDIN_FILENO) < 0) _exit(125);
      });
  typist.join();
  EXPECT_EQ(outcome.out, "Enter scrambled word:  ");
  EXPECT_EQ(outcome.err, "Error: cannot read standard input: Input/output error\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST(StreamFaults, EndlessLineUnderAMemoryLimitIsACleanError) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
  if (Emulated()) GTEST_SKIP() << "the emulator needs more address space than the limit allows";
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

// Every lookup opens the dictionary afresh and closes it again, so a session
// of many lookups needs no more descriptors than one.
TEST(StreamFaults, ManyLookupsUnderALowDescriptorLimit) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "act, act\ncat, act\n");
  std::string input;
  for (int i = 0; i < 40; i++) input += "tca\ny\n";
  Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), input + "tca\nn\n", [] {
    rlimit limit{32, 32};
    setrlimit(RLIMIT_NOFILE, &limit);
  });
  const std::string answer = "Your unscrambled word: act\nYour unscrambled word: cat\n";
  std::size_t answers = 0;
  for (std::size_t at = outcome.out.find(answer); at != std::string::npos; at = outcome.out.find(answer, at + 1)) {
    answers++;
  }
  EXPECT_EQ(answers, 41u);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}
