// Faults from the programs' surroundings: signals, closed or failing standard
// streams, symbolic links, permissions, limits, a power cut, and a rebuild
// racing the lookups. Whatever happens, no data is lost, torn or left behind,
// and no failure ends in success.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

const std::string kOldDictionary = "old, dlo\n";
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

// A folder holding a word list and an old sorted dictionary.
struct Workplace {
  TempFolder folder;
  std::string words;
  explicit Workplace(int fillerWords) : words(WordList(fillerWords, "act cat\n")) {
    WriteFile(folder / "dictionary.txt", words);
    WriteFile(folder / "alphadictionary.txt", kOldDictionary);
  }
  std::string Files() const { return ListFolder(folder.path()); }
  std::string Dictionary() const { return ReadFile(folder / "alphadictionary.txt"); }
};

const char kBothFiles[] = "alphadictionary.txt\ndictionary.txt\n";

void OutputTo(const char* path, int flags) {
  int descriptor = open(path, flags);
  if (descriptor < 0 || dup2(descriptor, STDOUT_FILENO) < 0) _exit(125);
}

void OutputToAClosedPipe() {
  int ends[2];
  if (pipe(ends) != 0) _exit(125);
  close(ends[0]);
  dup2(ends[1], STDOUT_FILENO);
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

// anaprep with standard output into a pipe that nobody reads: once the pipe
// is full, the build stands still in the middle of its word list.
class StalledBuild {
 public:
  StalledBuild(const std::string& folder, const std::function<void()>& prepare) {
    int output[2], input[2];
    if (pipe(output) != 0 || pipe(input) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      for (int end : {output[0], output[1], input[0], input[1]}) close(end);
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      prepare();
      if (chdir(folder.c_str()) == 0) ExecProgram(ANAPREP_PATH);
      _exit(127);
    }
    close(output[1]);
    close(input[0]);
    output_ = output[0];
    input_ = input[1];
    for (int queued = 0; queued < 65536; ioctl(output_, FIONREAD, &queued)) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("anaprep ended before the pipe was full");
      usleep(1000);
    }
  }
  ~StalledBuild() {
    close(output_);
    close(input_);
  }

  pid_t pid() const { return pid_; }

  // Reads the rest of the output and ends the final wait; the exit status, or
  // 128 + the signal that ended the build.
  int Finish() {
    close(input_);
    input_ = -1;
    char chunk[65536];
    while (read(output_, chunk, sizeof chunk) > 0) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_;
  int output_;
  int input_;
};

// Runs the rest of the child as the user nobody when the suite runs as root;
// an unprivileged suite stays as it is. Cases that use it set the same
// permission bits for a file's owner and for others.
void Unprivileged() {
  if (geteuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
}

}  // namespace

TEST(Faults, SignalsThatStopABuildLeaveTheOldDictionaryAndNothingElse) {
  std::vector<int> signals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1};
#ifdef ANAGRAM_HAVE_O_TMPFILE
  // Only a file without a name survives even SIGKILL without a trace.
  signals.push_back(SIGKILL);
#endif
  for (int signal : signals) {
    Workplace workplace(200000);
    StalledBuild build(workplace.folder.path(), [] {});
    kill(build.pid(), signal);
    EXPECT_EQ(build.Finish(), 128 + signal) << strsignal(signal);
    EXPECT_EQ(workplace.Files(), kBothFiles) << strsignal(signal);
    EXPECT_EQ(workplace.Dictionary(), kOldDictionary) << strsignal(signal);
  }
}

TEST(Faults, SignalsIgnoredByTheCallerStayIgnored) {
  Workplace workplace(200000);
  StalledBuild build(workplace.folder.path(), [] {
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
  });
  kill(build.pid(), SIGHUP);
  kill(build.pid(), SIGINT);
  EXPECT_EQ(build.Finish(), 0);
  EXPECT_EQ(workplace.Dictionary(), Build(workplace.words));
  EXPECT_EQ(workplace.Files(), kBothFiles);
}

TEST(Faults, BuildRunsInOneThread) {
  if (Emulated()) GTEST_SKIP() << "the emulator runs threads of its own";
  Workplace workplace(200000);
  StalledBuild build(workplace.folder.path(), [] {});
  std::ifstream status("/proc/" + std::to_string(build.pid()) + "/status");
  std::string line;
  while (std::getline(status, line) && !line.starts_with("Threads:")) {
  }
  EXPECT_EQ(line, "Threads:\t1");
  EXPECT_EQ(build.Finish(), 0);
}

TEST(Faults, FileSizeLimitIsACleanError) {
  Workplace workplace(20000);
  Outcome outcome = RunProgram(ANAPREP_PATH, workplace.folder.path(), "", LimitFileSize);
  EXPECT_EQ(outcome.err, "Error: cannot write alphadictionary.txt: File too large\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(workplace.Dictionary(), kOldDictionary);
  EXPECT_EQ(workplace.Files(), kBothFiles);
}

TEST(Faults, FailingStandardOutputKeepsTheOldDictionary) {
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
TEST(Faults, FailedClosingTextIsAnErrorAfterTheReplacement) {
  TempFolder folder;
  WriteFile(folder / "dictionary.txt", "\n");
  WriteFile(folder / "alphadictionary.txt", kOldDictionary);
  Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "", [] { OutputTo("/dev/full", O_WRONLY); });
  EXPECT_EQ(outcome.err, "Error: cannot write standard output: No space left on device\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "");
}

TEST(Faults, SolverReportsLostOutput) {
  // A closed pipe ends the solver by SIGPIPE, as it ends cat.
  for (const OutputFault& c : std::span(kOutputFaults).subspan(1)) {
    TempFolder folder;
    WriteFile(folder / "alphadictionary.txt", "act, act\ncat, act\n");
    Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), "tca\nn\n\n", c.prepare);
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.status, 1) << c.name;
  }
}

// With both streams on one console, an error comes after the progress lines
// printed before it.
TEST(Faults, BuilderErrorsFollowWhatWasPrinted) {
  Workplace workplace(20000);
  Outcome outcome = RunProgram(ANAPREP_PATH, workplace.folder.path(), "", [] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    LimitFileSize();
  });
  EXPECT_TRUE(outcome.out.starts_with("Parsing Word:  filler0 (1)\n"));
  EXPECT_TRUE(outcome.out.ends_with(")\nError: cannot write alphadictionary.txt: File too large\n"));
  EXPECT_EQ(outcome.status, 1);
}

TEST(Faults, SymbolicLinksAreFollowedAndStay) {
  const std::string newDictionary = Build("new");
  for (bool targetExists : {true, false}) {
    TempFolder folder;
    WriteFile(folder / "dictionary.txt", "new");
    mkdir((folder / "shared").c_str(), 0755);
    if (targetExists) WriteFile(folder / "shared/dict.txt", kOldDictionary);
    ASSERT_EQ(symlink("shared/dict.txt", (folder / "alphadictionary.txt").c_str()), 0);
    Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "");
    EXPECT_EQ(outcome.status, 0) << targetExists;
    char link[PATH_MAX] = {};
    EXPECT_EQ(readlink((folder / "alphadictionary.txt").c_str(), link, sizeof link - 1), 15) << targetExists;
    EXPECT_STREQ(link, "shared/dict.txt");
    EXPECT_EQ(ReadFile(folder / "shared/dict.txt"), newDictionary) << targetExists;
    EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\nshared\n") << targetExists;
    EXPECT_EQ(ListFolder(folder / "shared"), "dict.txt\n") << targetExists;
  }
}

TEST(Faults, PermissionBitsOfTheOldDictionaryAreKept) {
  for (mode_t mode : {0600, 0640, 0444}) {
    Workplace workplace(0);
    chmod((workplace.folder / "alphadictionary.txt").c_str(), mode);
    Outcome outcome = RunProgram(ANAPREP_PATH, workplace.folder.path(), "", [] { umask(022); });
    EXPECT_EQ(outcome.status, 0) << std::oct << mode;
    struct stat info;
    ASSERT_EQ(stat((workplace.folder / "alphadictionary.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(workplace.Dictionary(), "act, act\ncat, act\n") << std::oct << mode;
  }
}

TEST(Faults, FolderThatTakesNoNewFile) {
  for (bool dictionaryExists : {true, false}) {
    TempFolder folder;
    WriteFile(folder / "dictionary.txt", "act cat");
    chmod((folder / "dictionary.txt").c_str(), 0444);
    if (dictionaryExists) {
      WriteFile(folder / "alphadictionary.txt", kOldDictionary);
      chmod((folder / "alphadictionary.txt").c_str(), 0666);
    }
    chmod(folder.path().c_str(), 0555);
    Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "", Unprivileged);
    chmod(folder.path().c_str(), 0755);
    if (dictionaryExists) {
      // The dictionary itself is writable: it is rewritten in place.
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "act, act\ncat, act\n");
      EXPECT_EQ(ListFolder(folder.path()), kBothFiles);
    } else {
      EXPECT_EQ(outcome.err, "Error: cannot create alphadictionary.txt: Permission denied\n");
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(ListFolder(folder.path()), "dictionary.txt\n");
    }
  }
}

TEST(Faults, FilesThatExistButCannotBeReadAreNamedWithTheReason) {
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

// The new dictionary's data is on the disk before it takes the name, and the
// rename is on the disk before the build reports success.
TEST(Faults, NewDictionaryIsDurableBeforeItIsReported) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  Workplace workplace(1000);
  const std::string trace = workplace.folder / "trace";
  std::vector<std::string> command = {"/usr/bin/strace",
                                      "-f",
                                      "-o",
                                      trace,
                                      "-e",
                                      "trace=open,openat,fsync,fdatasync,link,linkat,rename,renameat,renameat2,close"};
  for (const std::string& part : ProgramCommand(ANAPREP_PATH)) command.push_back(part);
  Outcome outcome = RunCommand(command, workplace.folder.path(), "",
                               // LeakSanitizer, where it is built in, cannot run under strace.
                               [] { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); });
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> calls;
  std::ifstream log(trace);
  for (std::string line; std::getline(log, line);) calls.push_back(line.substr(line.find(' ') + 1));
  auto find = [&](const std::string& text, std::size_t from) {
    for (std::size_t i = from; i < calls.size(); i++) {
      if (calls[i].find(text) != std::string::npos) return i;
    }
    return calls.size();
  };
  auto result = [&](std::size_t call) { return calls[call].substr(calls[call].rfind("= ") + 2); };
  std::size_t created = std::min(find("O_TMPFILE", 0), find("O_EXCL", 0));
  ASSERT_LT(created, calls.size());
  std::string file = result(created);
  std::size_t synced = find("fsync(" + file + ")", created);
  std::size_t renamed = find("rename", created);
  ASSERT_LT(renamed, calls.size());
  EXPECT_LT(synced, renamed);
  std::size_t folderOpened = find("\".\", O_RDONLY", renamed);
  ASSERT_LT(folderOpened, calls.size());
  EXPECT_LT(find("fsync(" + result(folderOpened) + ")", folderOpened), calls.size());
  EXPECT_EQ(workplace.Dictionary(), Build(workplace.words));
}

TEST(Faults, EndlessLineUnderAMemoryLimitIsACleanError) {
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
