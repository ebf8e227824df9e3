// Faults from the programs' surroundings: signals, closed or failing standard
// streams, symbolic links, permissions, limits, a power cut, and a rebuild
// racing the lookups. Whatever happens, no data is lost, torn or left behind,
// and no failure ends in success.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "anaprep/output.h"
#include "anaprep/record.h"
#include "tests/process.h"

namespace {

const std::string kOldDictionary = "old, dlo\n";
std::string WordList(int fillerWords, const std::string& extra) {
  std::string words;
  for (int i = 0; i < fillerWords; i++) words += "filler" + std::to_string(i) + "\n";
  return words + extra;
}

// The sorted dictionary of `words`, words of at most 41 bytes, formed here
// by sorting each word's bytes as signed numbers.
std::string RecordsOf(const std::string& words) {
  std::string records;
  std::istringstream list(words);
  for (std::string word; list >> word;) {
    std::string key = word;
    std::sort(key.begin(), key.end(),
              [](char a, char b) { return static_cast<signed char>(a) < static_cast<signed char>(b); });
    records += word;
    records += ", ";
    records += key;
    records += "\n";
  }
  return records;
}

// The progress lines of `words`, without the closing text.
std::string ProgressOf(const std::string& words) {
  std::string lines;
  std::istringstream list(words);
  int number = 0;
  for (std::string word; list >> word;) lines += "Parsing Word:  " + word + " (" + std::to_string(++number) + ")\n";
  return lines;
}

// The two ways the new dictionary starts: without a name, or with a
// temporary one as where the filesystem has no unnamed files.
struct Builder {
  const char* name;
  const char* path;
};
const Builder kBuilders[] = {{"unnamed new file", ANAPREP_PATH}, {"named new file", ANAPREP_NAMED_TEMPORARY_PATH}};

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

// anaprep (or `program`) with standard output into a pipe that nobody reads:
// once the pipe is full, the build stands still in the middle of its word
// list.
class StalledBuild {
 public:
  StalledBuild(const std::string& folder, const std::function<void()>& prepare, const char* program = ANAPREP_PATH)
      : folder_(std::filesystem::canonical(folder).string()) {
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
      if (chdir(folder.c_str()) == 0) ExecProgram(program);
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

  // True while the build holds its new dictionary open: a file in its folder
  // other than the word list, with or without a name.
  bool WritingNewFile() const {
    for (const std::string& file : OpenFilesOf(pid_)) {
      if (file.starts_with(folder_ + "/") && file != folder_ + "/dictionary.txt") return true;
    }
    return false;
  }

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
    return StatusOf(status);
  }

 private:
  std::string folder_;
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

// AddressSanitizer, where it is built in, reads /proc itself.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs the rest of the child where /proc is not mounted, as in a chroot or a
// small container: an empty filesystem of its own hides it, in a mount
// namespace of the child's own. Root only.
void WithoutProc() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) {
    _exit(125);
  }
}

bool HaveStrace() { return system("strace -V >/dev/null 2>&1") == 0; }

// Runs `program` under strace with `options` (its log goes to `trace`).
Outcome RunTraced(
    const std::vector<std::string>& options, const std::string& trace, const char* program, const std::string& folder,
    const std::function<void()>& prepare = [] {}) {
  std::vector<std::string> command = {"/usr/bin/strace", "-f", "-o", trace};
  command.insert(command.end(), options.begin(), options.end());
  for (const std::string& part : ProgramCommand(program)) command.push_back(part);
  return RunCommand(command, folder, "", [&] {
    // LeakSanitizer, where it is built in, cannot run under strace.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    prepare();
  });
}

// The calls of a strace log, without their process numbers.
std::vector<std::string> TracedCalls(const std::string& trace) {
  std::vector<std::string> calls;
  std::ifstream log(trace);
  // strace pads short process numbers with more spaces.
  for (std::string line; std::getline(log, line);) {
    calls.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
  }
  return calls;
}

}  // namespace

TEST(Faults, SignalsThatStopABuildLeaveTheOldDictionaryAndNothingElse) {
  // Every catchable signal whose default action ends a process, those of
  // faults and the real-time ones included.
  std::vector<int> signals = {SIGHUP,  SIGINT, SIGQUIT, SIGTERM, SIGALRM,   SIGUSR1,  SIGUSR2,
                              SIGABRT, SIGBUS, SIGFPE,  SIGILL,  SIGSEGV,   SIGSYS,   SIGTRAP,
                              SIGIO,   SIGPWR, SIGXCPU, SIGPROF, SIGVTALRM, SIGSTKFLT};
  // The emulator keeps real-time signals of its own.
  if (!Emulated()) signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX});
  for (const Builder& builder : kBuilders) {
    std::vector<int> stopping = signals;
    // Only a file without a name survives even SIGKILL without a trace.
    const bool unnamed = builder.path == kBuilders[0].path && UnnamedNewFilesIn(TempFolder().path());
    if (unnamed) stopping.push_back(SIGKILL);
    for (int signal : stopping) {
      Workplace workplace(200000);
      StalledBuild build(
          workplace.folder.path(), [] {}, builder.path);
      ASSERT_TRUE(build.WritingNewFile()) << builder.name;
      kill(build.pid(), signal);
      EXPECT_EQ(build.Finish(), 128 + signal) << builder.name << ", " << strsignal(signal);
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << strsignal(signal);
      EXPECT_EQ(workplace.Dictionary(), kOldDictionary) << builder.name << ", " << strsignal(signal);
    }
  }
}

TEST(Faults, SignalsIgnoredByTheCallerStayIgnored) {
  for (const Builder& builder : kBuilders) {
    Workplace workplace(200000);
    StalledBuild build(
        workplace.folder.path(),
        [] {
          for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1}) ::signal(signal, SIG_IGN);
        },
        builder.path);
    ASSERT_TRUE(build.WritingNewFile()) << builder.name;
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1}) kill(build.pid(), signal);
    EXPECT_EQ(build.Finish(), 0) << builder.name;
    EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << builder.name;
    EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name;
  }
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

// A write that takes no byte and names no error, tried again, would take
// nothing again, for ever.
TEST(Faults, WriteThatTakesNothingIsAFailedWrite) {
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

TEST(Faults, SolverReportsLostOutput) {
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
TEST(Faults, BuilderErrorsFollowWhatWasPrinted) {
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

TEST(Faults, SymbolicLinksAreFollowedAndStay) {
  struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it leads to; "@" is the folder
    std::string target;                                      // the file the links lead to
    bool targetExists;
  };
  const std::string name248(248, 'n'), name249(249, 'n'), name255(255, 'n');
  const LinkCase cases[] = {
      {"relative", {{"alphadictionary.txt", "shared/dict.txt"}}, "shared/dict.txt", true},
      {"relative, no file yet", {{"alphadictionary.txt", "shared/dict.txt"}}, "shared/dict.txt", false},
      {"to a link in a subfolder",
       {{"alphadictionary.txt", "shared/link.txt"}, {"shared/link.txt", "dict.txt"}},
       "shared/dict.txt",
       true},
      {"absolute", {{"alphadictionary.txt", "@/shared/dict.txt"}}, "shared/dict.txt", true},
      // The temporary name beside the target fits the name limit too.
      {"248-byte name", {{"alphadictionary.txt", "shared/" + name248}}, "shared/" + name248, true},
      {"249-byte name", {{"alphadictionary.txt", "shared/" + name249}}, "shared/" + name249, true},
      {"255-byte name", {{"alphadictionary.txt", "shared/" + name255}}, "shared/" + name255, false},
  };
  for (const Builder& builder : kBuilders) {
    for (const LinkCase& c : cases) {
      TempFolder folder;
      WriteFile(folder / "dictionary.txt", "new");
      mkdir((folder / "shared").c_str(), 0755);
      if (c.targetExists) WriteFile(folder / c.target, kOldDictionary);
      std::vector<std::string> inShared = {c.target.substr(7)};
      for (auto [name, leadsTo] : c.links) {
        if (leadsTo.starts_with("@")) leadsTo = folder.path() + leadsTo.substr(1);
        ASSERT_EQ(symlink(leadsTo.c_str(), (folder / name).c_str()), 0) << c.name;
        if (name.starts_with("shared/")) inShared.push_back(name.substr(7));
      }
      Outcome outcome = RunProgram(builder.path, folder.path(), "");
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << c.name;
      for (auto [name, leadsTo] : c.links) {
        if (leadsTo.starts_with("@")) leadsTo = folder.path() + leadsTo.substr(1);
        EXPECT_EQ(std::filesystem::read_symlink(folder / name), leadsTo) << builder.name << ", " << c.name;
      }
      EXPECT_EQ(ReadFile(folder / c.target), "new, enw\n") << builder.name << ", " << c.name;
      EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\nshared\n") << c.name;
      std::sort(inShared.begin(), inShared.end());
      std::string expected;
      for (const std::string& name : inShared) expected += name + "\n";
      EXPECT_EQ(ListFolder(folder / "shared"), expected) << builder.name << ", " << c.name;
    }
  }
}

TEST(Faults, ModeOfTheOldDictionaryIsKept) {
  for (const Builder& builder : kBuilders) {
    for (mode_t mode : {0600, 0640, 0444, 02664, 01644}) {
      Workplace workplace(0);
      chmod((workplace.folder / "alphadictionary.txt").c_str(), mode);
      Outcome outcome = RunProgram(builder.path, workplace.folder.path(), "", [] { umask(022); });
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << std::oct << mode;
      struct stat info;
      ASSERT_EQ(stat((workplace.folder / "alphadictionary.txt").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode) << builder.name;
      EXPECT_EQ(workplace.Dictionary(), "act, act\ncat, act\n") << builder.name << ", " << std::oct << mode;
    }
  }
}

// Root rebuilding a user's dictionary leaves it to that user, with the set-ID
// bits that a change of owner clears.
// The old dictionary's access control list is kept, its entries for named
// users and its mask among them, for both ways the new file starts.
// The old dictionary's access control list is kept, its entries for named
// users and its mask among them, for both ways the new file starts; a
// filesystem that takes no list is no error, a list that cannot be written is.
TEST(Faults, AccessControlListOfTheOldDictionaryIsKept) {
#ifndef ANAGRAM_HAVE_XATTR
  GTEST_SKIP() << "built without extended attributes";
#endif
  struct {
    const char* name;
    std::vector<std::string> injected;
    std::string err;
    bool kept;
  } cases[] = {
      {"kept", {}, "", true},
      {"the new file's filesystem takes no list",
       {"-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=EOPNOTSUPP"},
       "",
       false},
      {"the list cannot be written",
       {"-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=EIO"},
       "Error: cannot create alphadictionary.txt: Input/output error\n",
       true},
  };
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      if (!c.injected.empty() && !HaveStrace()) continue;
      Workplace workplace(10);
      const std::string dictionary = workplace.folder / "alphadictionary.txt";
      chmod(dictionary.c_str(), 0600);
      if (system(("setfacl -m u:nobody:r,g::-,m::r " + dictionary + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "this filesystem has no access control lists, or setfacl is missing";
      }
      auto listOf = [&] {
        std::FILE* listing = popen(("getfacl -c " + dictionary + " 2>&1").c_str(), "r");
        std::string text;
        for (int ch; (ch = std::fgetc(listing)) != EOF;) text += static_cast<char>(ch);
        pclose(listing);
        return text;
      };
      const std::string before = listOf();
      ASSERT_NE(before.find("user:nobody:r--"), std::string::npos) << before;
      TempFolder traces;
      Outcome outcome = c.injected.empty()
                            ? RunProgram(builder.path, workplace.folder.path(), "")
                            : RunTraced(c.injected, traces / "trace", builder.path, workplace.folder.path());
      const bool built = c.err.empty();
      EXPECT_EQ(outcome.err, c.err) << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, built ? 0 : 1) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Dictionary(), built ? RecordsOf(workplace.words) : kOldDictionary)
          << builder.name << ", " << c.name;
      EXPECT_EQ(listOf() == before, c.kept) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << c.name;
    }
  }
}

// A list longer than 8 KiB (1,100 named users), as a memory filesystem takes
// one, is kept whole too.
TEST(Faults, LongAccessControlListIsKeptWhole) {
#ifndef ANAGRAM_HAVE_XATTR
  GTEST_SKIP() << "built without extended attributes";
#endif
  if (!Exists("/dev/shm")) GTEST_SKIP() << "no memory filesystem";
  auto listOf = [](const std::string& path) {
    std::string list(1 << 16, '\0');
    ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size());
    list.resize(size < 0 ? 0 : size);
    return list;
  };
  std::string entries = "g::-,m::r";
  for (int user = 0; user < 1100; user++) entries.append(",u:").append(std::to_string(100000 + user)).append(":r");
  for (const Builder& builder : kBuilders) {
    TempFolder folder("/dev/shm");
    WriteFile(folder / "dictionary.txt", "act cat");
    WriteFile(folder / "alphadictionary.txt", kOldDictionary);
    const std::string dictionary = folder / "alphadictionary.txt";
    std::string command = "setfacl -m ";
    command.append(entries).append(" ").append(dictionary).append(" 2>/dev/null");
    if (system(command.c_str()) != 0) {
      GTEST_SKIP() << "this filesystem takes no list this long, or setfacl is missing";
    }
    const std::string before = listOf(dictionary);
    ASSERT_GT(before.size(), 8192u) << builder.name;
    Outcome outcome = RunProgram(builder.path, folder.path(), "");
    EXPECT_EQ(outcome.status, 0) << builder.name << outcome.err;
    EXPECT_EQ(ReadFile(dictionary), "act, act\ncat, act\n") << builder.name;
    const std::string after = listOf(dictionary);
    EXPECT_EQ(after.size(), before.size()) << builder.name;
    EXPECT_TRUE(after == before) << builder.name;
  }
}

// The new dictionary carries the old one's identity whole: its owner and
// group where the builder may give them (root both, a member of the old
// group that group alone), its whole mode, and its access control list or
// the absence of one, whatever the folder's default list would give a new
// file. A first dictionary gets what any new file of its folder gets.
TEST(Faults, IdentityOfTheOldDictionaryIsCarriedWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "the files must belong to several users";
  constexpr uid_t kRoot = 0, kNobody = 65534;
  constexpr gid_t kSharedGroup = 4242;
  const std::string kDefaultList = "d:u:nobody:rwx,d:g::r-x,d:o::-";
  struct {
    const char* name;
    std::string list = "";                  // setfacl entries of the old dictionary; none when empty
    std::string folderDefault = "";         // the folder's default list; none when empty
    std::vector<gid_t> builderGroups = {};  // the groups of the builder, nobody, unless it is root
    uid_t owner = kRoot;
    gid_t group = kRoot;
    uid_t newOwner = kRoot;
    gid_t newGroup = kRoot;
    mode_t mode = 0;
    bool hasOld = true;
    bool asRoot = false;
    bool newHasList = false;  // the new dictionary has a list of its own
  } cases[] = {
      {.name = "root rebuilds another user's dictionary",
       .owner = kNobody,
       .group = kNobody,
       .newOwner = kNobody,
       .newGroup = kNobody,
       .mode = 06750,
       .asRoot = true},
      {.name = "a member of the dictionary's group",
       .builderGroups = {kSharedGroup},
       .group = kSharedGroup,
       .newOwner = kNobody,
       .newGroup = kSharedGroup,
       .mode = 0664},
      {.name = "no member of the dictionary's group",
       .group = kSharedGroup,
       .newOwner = kNobody,
       .newGroup = kNobody,
       .mode = 0664},
      {.name = "no list, in a folder with a default list", .folderDefault = kDefaultList, .mode = 0640, .asRoot = true},
      {.name = "a list, in a folder with a default list",
       .list = "u:nobody:r,g::-,m::r",
       .folderDefault = kDefaultList,
       .mode = 0640,
       .asRoot = true,
       .newHasList = true},
      {.name = "no old dictionary, in a folder with a default list",
       .folderDefault = kDefaultList,
       .hasOld = false,
       .asRoot = true,
       .newHasList = true},
  };
  auto listOf = [](const std::string& path) {
    std::string list(1 << 16, '\0');
    ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size());
    list.resize(size < 0 ? 0 : size);
    return list;
  };
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      TempFolder folder;
      const std::string dictionary = folder / "alphadictionary.txt";
      WriteFile(folder / "dictionary.txt", "act cat");
      if (c.hasOld) {
        WriteFile(dictionary, kOldDictionary);
        ASSERT_EQ(chown(dictionary.c_str(), c.owner, c.group), 0);
        chmod(dictionary.c_str(), c.mode);
      }
      // The folder is the builder's, so that the builder may rename in it.
      ASSERT_EQ(chown(folder.path().c_str(), c.asRoot ? kRoot : kNobody, kNobody), 0);
      bool listsTaken = true;
      if (!c.list.empty())
        listsTaken = system(("setfacl -m " + c.list + " " + dictionary + " 2>/dev/null").c_str()) == 0;
      if (!c.folderDefault.empty()) {
        listsTaken =
            listsTaken && system(("setfacl -m " + c.folderDefault + " " + folder.path() + " 2>/dev/null").c_str()) == 0;
      }
      if (!listsTaken) continue;  // no access control lists here, or no setfacl
      const std::string listBefore = listOf(dictionary);
      Outcome outcome = RunProgram(builder.path, folder.path(), "", [&] {
        if (c.asRoot) return;
        if (setgroups(c.builderGroups.size(), c.builderGroups.data()) != 0 || setgid(kNobody) != 0 ||
            setuid(kNobody) != 0) {
          _exit(125);
        }
      });
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << c.name;
      EXPECT_EQ(ReadFile(dictionary), "act, act\ncat, act\n") << builder.name << ", " << c.name;
      struct stat info;
      ASSERT_EQ(stat(dictionary.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, c.newOwner) << builder.name << ", " << c.name;
      EXPECT_EQ(info.st_gid, c.newGroup) << builder.name << ", " << c.name;
      const std::string listAfter = listOf(dictionary);
      EXPECT_EQ(!listAfter.empty(), c.newHasList) << builder.name << ", " << c.name;
      if (c.hasOld) {
        EXPECT_EQ(info.st_mode & 07777, c.mode) << builder.name << ", " << c.name;
        EXPECT_TRUE(listAfter == listBefore) << builder.name << ", " << c.name;
      }
      EXPECT_EQ(ListFolder(folder.path()), kBothFiles) << builder.name << ", " << c.name;
    }
  }
}

// A folder that takes new names but lets none go (chattr +a) lets no new
// dictionary be renamed over the old one, nor a temporary name be removed:
// the dictionary is written in place there, created where there is none, and
// nothing else is left (a hard link to the old dictionary shows the new
// records).
TEST(Faults, AppendOnlyFolderHasItsDictionaryWrittenInPlace) {
#ifndef ANAGRAM_HAVE_STATX
  GTEST_SKIP() << "built without statx, through which the folder's flags are read";
#endif
  for (const Builder& builder : kBuilders) {
    for (bool hasOld : {true, false}) {
      TempFolder folder;
      WriteFile(folder / "dictionary.txt", "act cat");
      std::string files = "alphadictionary.txt\ndictionary.txt\n";
      if (hasOld) {
        WriteFile(folder / "alphadictionary.txt", kOldDictionary);
        ASSERT_EQ(link((folder / "alphadictionary.txt").c_str(), (folder / "other name").c_str()), 0);
        files += "other name\n";
      }
      Outcome outcome;
      {
        FileFlag appendOnly(folder.path(), FS_APPEND_FL);
        if (!appendOnly.made()) GTEST_SKIP() << "this filesystem or user cannot make a folder append-only";
        outcome = RunProgram(builder.path, folder.path(), "");
      }
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << hasOld;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << hasOld;
      EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "act, act\ncat, act\n") << builder.name << ", " << hasOld;
      if (hasOld) {
        EXPECT_EQ(ReadFile(folder / "other name"), "act, act\ncat, act\n") << builder.name;
      }
      EXPECT_EQ(ListFolder(folder.path()), files) << builder.name << ", " << hasOld;
    }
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

// In a folder like /tmp, only its owner and the owner of a file may rename
// over the file: another user's dictionary that we may write is rewritten in
// place.
TEST(Faults, StickyFolderRewritesAnotherUsersDictionaryInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "the dictionary must belong to another user than the build";
  for (const Builder& builder : kBuilders) {
    TempFolder folder;
    chmod(folder.path().c_str(), 01777);
    WriteFile(folder / "dictionary.txt", "act cat");
    WriteFile(folder / "alphadictionary.txt", kOldDictionary);
    chmod((folder / "alphadictionary.txt").c_str(), 0666);
    Outcome outcome = RunProgram(builder.path, folder.path(), "", Unprivileged);
    EXPECT_EQ(outcome.err, "") << builder.name;
    EXPECT_EQ(outcome.status, 0) << builder.name;
    EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "act, act\ncat, act\n") << builder.name;
    EXPECT_EQ(ListFolder(folder.path()), kBothFiles) << builder.name;
    struct stat info;
    ASSERT_EQ(stat((folder / "alphadictionary.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << builder.name;
  }
}

// Two builds that rewrite one dictionary in place take turns: the second
// waits until the first has written the whole file, so their records never
// mix.
TEST(Faults, BuildsRewritingInPlaceTakeTurns) {
  TempFolder first, second;
  Workplace workplace(200000);
  chmod((workplace.folder / "alphadictionary.txt").c_str(), 0666);
  chmod(workplace.folder.path().c_str(), 0555);
  WriteFile(second / "dictionary.txt", "act cat");
  ASSERT_EQ(symlink((workplace.folder / "alphadictionary.txt").c_str(), (second / "alphadictionary.txt").c_str()), 0);
  chmod(second.path().c_str(), 0555);
  StalledBuild stalled(workplace.folder.path(), Unprivileged);
  pid_t waiting = fork();
  if (waiting == 0) {
    int nothing = open("/dev/null", O_RDWR);
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(nothing, descriptor);
    Unprivileged();
    if (chdir(second.path().c_str()) == 0) ExecProgram(ANAPREP_PATH);
    _exit(127);
  }
  int status = 0;
  pid_t ended = 0;
  for (int check = 0; check < 30 && ended == 0; check++) {
    usleep(10000);
    ended = waitpid(waiting, &status, WNOHANG);
  }
  EXPECT_EQ(ended, 0) << "the second build did not wait for the first";
  EXPECT_EQ(stalled.Finish(), 0);
  if (ended == 0) waitpid(waiting, &status, 0);
  EXPECT_EQ(StatusOf(status), 0);
  chmod(workplace.folder.path().c_str(), 0755);
  chmod(second.path().c_str(), 0755);
  EXPECT_EQ(workplace.Dictionary(), "act, act\ncat, act\n");
  EXPECT_EQ(workplace.Files(), kBothFiles);
}

// A word list that is also where the build writes stops the build before
// anything is read or changed, as cat refuses to copy a file onto itself.
TEST(Faults, FilesThatMeetAreRefused) {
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
         symlink("alphadictionary.txt", (folder / "dictionary.txt").c_str());
       },
       [] {}, kIsDictionary},
      {"dictionary a link to the word list",
       [&](const TempFolder& folder) { symlink("dictionary.txt", (folder / "alphadictionary.txt").c_str()); }, [] {},
       kIsDictionary},
      {"hard link",
       [&](const TempFolder& folder) {
         link((folder / "dictionary.txt").c_str(), (folder / "alphadictionary.txt").c_str());
       },
       [] {}, kIsDictionary},
      {"link in a folder that takes no new file",
       [&](const TempFolder& folder) {
         symlink("dictionary.txt", (folder / "alphadictionary.txt").c_str());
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
       [&](const TempFolder& folder) { symlink("/dev/stdout", (folder / "alphadictionary.txt").c_str()); }, [] {},
       kIsOutput},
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

// Failures of the file system at each step of the replacement: the old
// dictionary stays, or the new one is in place, and nothing else is left.
TEST(Faults, FileSystemFailuresAtEachStep) {
  struct StepCase {
    const char* name;
    std::function<void(const TempFolder&)> arrange;
    std::vector<std::string> injected;  // strace options; none: run plainly
    std::function<void()> prepare;
    std::string err;
    std::string dictionary;  // "" when the dictionary is not a regular file
    int status;
    bool unnamedOnly;  // a step of the unnamed new file alone
  };
  const std::string fresh = "act, act\ncat, act\n";
  const auto nothing = [](const TempFolder&) {};
  // A writable dictionary in a folder that takes no new file: it is rewritten
  // in place.
  const auto takesNoNewFile = [](const TempFolder& folder) {
    chmod((folder / "alphadictionary.txt").c_str(), 0666);
    chmod(folder.path().c_str(), 0555);
  };
  const StepCase cases[] = {
      {"a link loop",
       [](const TempFolder& folder) {
         std::filesystem::remove(folder / "alphadictionary.txt");
         symlink("alphadictionary.txt", (folder / "alphadictionary.txt").c_str());
       },
       {},
       [] {},
       "Error: cannot create alphadictionary.txt: Too many levels of symbolic links\n",
       "",
       1,
       false},
      // As root a null device of the test's own, since a fault that took it
      // for a regular file would replace it; elsewhere the system's, which
      // the build may not replace.
      {"a device",
       [](const TempFolder& folder) {
         const std::string dictionary = folder / "alphadictionary.txt";
         std::filesystem::remove(dictionary);
         if (geteuid() != 0 || mknod(dictionary.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
           symlink("/dev/null", dictionary.c_str());
         }
       },
       {},
       [] {},
       "",
       "",
       0,
       false},
      // The records go to the test's pipe, which /dev/stderr leads to through
      // /proc, where no path names it.
      {"a link to /dev/stderr, a pipe",
       [](const TempFolder& folder) {
         std::filesystem::remove(folder / "alphadictionary.txt");
         symlink("/dev/stderr", (folder / "alphadictionary.txt").c_str());
       },
       {},
       [] {},
       "act, act\ncat, act\n",
       "",
       0,
       false},
      {"read-only, in a folder that takes no new file",
       [](const TempFolder& folder) {
         chmod((folder / "alphadictionary.txt").c_str(), 0444);
         chmod(folder.path().c_str(), 0555);
       },
       {},
       Unprivileged,
       "Error: cannot open alphadictionary.txt for writing: Permission denied\n",
       kOldDictionary,
       1,
       false},
      {"the file's sync fails",
       nothing,
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"},
       [] {},
       "Error: cannot write alphadictionary.txt: Input/output error\n",
       kOldDictionary,
       1,
       false},
      {"the rename fails",
       nothing,
       {"-e", "trace=rename,renameat,renameat2", "-e", "inject=rename,renameat,renameat2:error=EIO"},
       [] {},
       "Error: cannot replace alphadictionary.txt: Input/output error\n",
       kOldDictionary,
       1,
       false},
      {"naming the unnamed file fails",
       nothing,
       {"-e", "trace=linkat", "-e", "inject=linkat:error=EIO"},
       [] {},
       "Error: cannot replace alphadictionary.txt: Input/output error\n",
       kOldDictionary,
       1,
       true},
      {"the folder's sync is not supported",
       nothing,
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EINVAL:when=2"},
       [] {},
       "",
       fresh,
       0,
       false},
      // The progress lines' write and the records' are interrupted, each once.
      {"every write interrupted once",
       nothing,
       {"-e", "trace=write", "-e", "inject=write:error=EINTR:when=1..4+2"},
       [] {},
       "",
       fresh,
       0,
       false},
      // Without /proc, where the kernel does not let the file be linked by
      // its descriptor either, the new file starts with a name.
      {"no /proc",
       nothing,
       {"-e", "trace=linkat", "-e", "inject=linkat:error=EPERM"},
       WithoutProc,
       "",
       fresh,
       0,
       false},
      {"the new file's mode cannot be set",
       nothing,
       {"-e", "trace=fchmod", "-e", "inject=fchmod:error=EIO"},
       [] {},
       "Error: cannot create alphadictionary.txt: Input/output error\n",
       kOldDictionary,
       1,
       false},
      // A change of owner that the filesystem does not support is no error;
      // a failing one is.
      {"the owner's change is not supported",
       nothing,
       {"-e", "trace=fchown", "-e", "inject=fchown:error=EINVAL"},
       [] {},
       "",
       fresh,
       0,
       false},
      {"the owner's change fails",
       nothing,
       {"-e", "trace=fchown", "-e", "inject=fchown:error=EIO"},
       [] {},
       "Error: cannot create alphadictionary.txt: Input/output error\n",
       kOldDictionary,
       1,
       false},
      {"rewritten in place, its lock interrupted",
       takesNoNewFile,
       // The first three calls look at the standard streams; the fourth locks.
       {"-e", "trace=fcntl", "-e", "inject=fcntl:error=EINTR:when=4"},
       Unprivileged,
       "",
       fresh,
       0,
       false},
      {"rewritten in place, its lock fails",
       takesNoNewFile,
       {"-e", "trace=fcntl", "-e", "inject=fcntl:error=ENOLCK:when=4"},
       Unprivileged,
       "Error: cannot open alphadictionary.txt for writing: No locks available\n",
       kOldDictionary,
       1,
       false},
      {"rewritten in place, its emptying fails",
       takesNoNewFile,
       {"-e", "trace=ftruncate", "-e", "inject=ftruncate:error=EIO"},
       Unprivileged,
       "Error: cannot open alphadictionary.txt for writing: Input/output error\n",
       kOldDictionary,
       1,
       false},
      // The kernel follows a link through "./" without end; the path that
      // names where it leads must still fit PATH_MAX.
      {"links whose path passes PATH_MAX",
       [](const TempFolder& folder) {
         std::string dots;
         while (dots.size() < 4000) dots += "./";
         std::filesystem::remove(folder / "alphadictionary.txt");
         symlink((dots + "second").c_str(), (folder / "alphadictionary.txt").c_str());
         symlink((dots.substr(0, 200) + "target").c_str(), (folder / "second").c_str());
       },
       {},
       [] {},
       "Error: cannot create alphadictionary.txt: File name too long\n",
       "",
       1,
       false},
  };
  for (const Builder& builder : kBuilders) {
    for (const StepCase& c : cases) {
      if (!c.injected.empty() && !HaveStrace()) continue;
      if (c.name == std::string("no /proc") && (geteuid() != 0 || kSanitized)) continue;
      // An emulator makes calls of its own: a call counted from the start is
      // then not the program's.
      if (std::string(c.name).find("its lock") != std::string::npos && Emulated()) continue;
      TempFolder folder;
      if (c.unnamedOnly && (builder.path != kBuilders[0].path || !UnnamedNewFilesIn(folder.path()))) continue;
      WriteFile(folder / "dictionary.txt", "act cat");
      WriteFile(folder / "alphadictionary.txt", kOldDictionary);
      c.arrange(folder);
      const std::string files = ListFolder(folder.path());
      TempFolder traces;
      // Where the build runs as another user, so does strace, which writes
      // the trace.
      chmod(traces.path().c_str(), 0777);
      Outcome outcome = c.injected.empty()
                            ? RunProgram(builder.path, folder.path(), "", c.prepare)
                            : RunTraced(c.injected, traces / "trace", builder.path, folder.path(), c.prepare);
      chmod(folder.path().c_str(), 0755);
      EXPECT_EQ(outcome.err, c.err) << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, c.status) << builder.name << ", " << c.name;
      EXPECT_EQ(ListFolder(folder.path()), files) << builder.name << ", " << c.name;
      if (!c.dictionary.empty()) {
        EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), c.dictionary) << builder.name << ", " << c.name;
      }
    }
  }
}

// A rename that fails (the dictionary's name taken by a folder while the
// build reads its word list from a pipe) is an error that leaves nothing.
TEST(Faults, FailedRenameLeavesNothing) {
  for (const Builder& builder : kBuilders) {
    TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "dictionary.txt").c_str(), 0644), 0);
    pid_t writer = fork();
    if (writer == 0) {
      int list = open((folder / "dictionary.txt").c_str(), O_WRONLY);
      if (list < 0 || write(list, "act cat\n", 8) != 8) _exit(1);
      // Once the build reads the list, its new file is open.
      for (int queued = 1; queued > 0; usleep(1000)) ioctl(list, FIONREAD, &queued);
      mkdir((folder / "alphadictionary.txt").c_str(), 0755);
      WriteFile(folder / "alphadictionary.txt/kept", "kept");
      _exit(close(list) == 0 ? 0 : 1);
    }
    Outcome outcome = RunProgram(builder.path, folder.path(), "");
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_EQ(status, 0) << builder.name;
    EXPECT_TRUE(outcome.err.starts_with("Error: cannot replace alphadictionary.txt: ")) << outcome.err;
    EXPECT_EQ(outcome.status, 1) << builder.name;
    EXPECT_EQ(ListFolder(folder.path()), kBothFiles) << builder.name;
    EXPECT_EQ(ListFolder(folder / "alphadictionary.txt"), "kept\n") << builder.name;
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
// rename is on the disk before the build reports success: the last write to
// the new file comes before its sync, the sync before the rename, the rename
// before the folder's sync.
TEST(Faults, NewDictionaryIsDurableBeforeItIsReported) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const Builder& builder : kBuilders) {
    Workplace workplace(100000);
    const std::string trace = workplace.folder / "trace";
    Outcome outcome =
        RunTraced({"-e", "trace=open,openat,write,fsync,fdatasync,link,linkat,rename,renameat,renameat2,close"}, trace,
                  builder.path, workplace.folder.path());
    ASSERT_EQ(outcome.status, 0) << builder.name << outcome.err;
    std::vector<std::string> calls = TracedCalls(trace);
    auto find = [&](const std::string& text, std::size_t from) {
      for (std::size_t i = from; i < calls.size(); i++) {
        if (calls[i].find(text) != std::string::npos) return i;
      }
      return calls.size();
    };
    auto result = [&](std::size_t call) { return calls[call].substr(calls[call].rfind("= ") + 2); };
    std::size_t created = std::min(find("O_TMPFILE", 0), find("O_EXCL", 0));
    ASSERT_LT(created, calls.size()) << builder.name;
    const std::string file = result(created);
    std::size_t synced = find("fsync(" + file + ")", created);
    std::size_t renamed = find("rename", created);
    ASSERT_LT(renamed, calls.size()) << builder.name;
    EXPECT_LT(synced, renamed) << builder.name;
    EXPECT_LT(find("write(" + file + ",", created), synced) << builder.name;
    // The file is closed before the rename; its number may then be taken again.
    EXPECT_GT(find("write(" + file + ",", synced), renamed) << builder.name;
    std::size_t folderOpened = find("\".\", O_RDONLY", renamed);
    ASSERT_LT(folderOpened, calls.size()) << builder.name;
    EXPECT_LT(find("fsync(" + result(folderOpened) + ")", folderOpened), calls.size()) << builder.name;
    EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << builder.name;
  }
}

// A folder that cannot be synced after the rename: the new dictionary is in
// place, but the change may not survive a power cut, and the build says so.
TEST(Faults, FolderSyncFailureIsReportedAfterTheReplacement) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  Workplace workplace(10);
  Outcome outcome = RunTraced({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2"}, workplace.folder / "trace",
                              ANAPREP_PATH, workplace.folder.path());
  EXPECT_EQ(outcome.err,
            "Error: alphadictionary.txt was replaced, but the change may not survive a power cut: "
            "cannot sync its folder: Input/output error\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words));
  EXPECT_EQ(workplace.Files(), "alphadictionary.txt\ndictionary.txt\ntrace\n");
}

// Signals whose default action leaves a process running do not stop a build
// either, also where the new file has a temporary name that a handler would
// remove.
TEST(Faults, SignalsThatLeaveAProcessRunningLeaveTheBuildRunning) {
  const std::vector<std::vector<int>> sequences = {{SIGWINCH}, {SIGCHLD}, {SIGURG}, {SIGTSTP, SIGCONT}};
  for (const Builder& builder : kBuilders) {
    for (const std::vector<int>& sequence : sequences) {
      Workplace workplace(200000);
      StalledBuild build(
          workplace.folder.path(), [] {}, builder.path);
      ASSERT_TRUE(build.WritingNewFile()) << builder.name;
      for (int signal : sequence) {
        kill(build.pid(), signal);
        usleep(20000);
      }
      EXPECT_EQ(build.Finish(), 0) << builder.name << ", " << strsignal(sequence[0]);
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << strsignal(sequence[0]);
      EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << builder.name << ", " << strsignal(sequence[0]);
    }
  }
}

// How the folder refuses the new file decides what follows: a filesystem
// without unnamed files gets a named one, and the old dictionary is replaced
// (a hard link to it keeps the old records); a folder that takes no new file
// has the dictionary rewritten in place (the hard link shows the new ones).
TEST(Faults, RefusedNewFilesLeadToTheRightFallback) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  if (!UnnamedNewFilesIn(TempFolder().path())) GTEST_SKIP() << "the new file starts with a name here";
  struct {
    const char* error;
    bool replaced;
  } cases[] = {{"EOPNOTSUPP", true}, {"EISDIR", true}, {"EINVAL", true}, {"EPERM", false}, {"EACCES", false}};
  for (const auto& c : cases) {
    Workplace workplace(10);
    ASSERT_EQ(link((workplace.folder / "alphadictionary.txt").c_str(), (workplace.folder / "other name").c_str()), 0);
    TempFolder traces;
    // strace matches the path as given: the first open of "." is the one of
    // the unnamed file.
    Outcome outcome =
        RunTraced({"-P", ".", "-e", "trace=openat", "-e", std::string("inject=openat:error=") + c.error + ":when=1"},
                  traces / "trace", ANAPREP_PATH, workplace.folder.path());
    // strace's own notice of where "." leads comes first.
    EXPECT_EQ(outcome.err.substr(outcome.err.find('\n') + 1), "") << c.error;
    EXPECT_EQ(outcome.status, 0) << c.error;
    EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << c.error;
    EXPECT_EQ(ReadFile(workplace.folder / "other name"), c.replaced ? kOldDictionary : RecordsOf(workplace.words))
        << c.error;
    EXPECT_EQ(workplace.Files(), "alphadictionary.txt\ndictionary.txt\nother name\n") << c.error;
  }
}

// Who owns the folder and the dictionary decides whether the build may rename
// over it: a hard link to the old dictionary shows whether it was replaced
// (the link keeps the old records) or rewritten in place (the link shows the
// new ones), and the new dictionary's owner is kept where the build may keep
// it, else the builder's.
TEST(Faults, FolderRightsDecideBetweenReplacingAndRewriting) {
  if (geteuid() != 0) GTEST_SKIP() << "the files must belong to several users";
  constexpr uid_t kRoot = 0, kNobody = 65534, kThirdUser = 65533;
  struct {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t dictionaryOwner;
    bool asRoot;
    bool replaced;
    uid_t newOwner;
  } cases[] = {
      {"sticky folder of a third user, built by root", 01777, kThirdUser, kNobody, true, true, kNobody},
      {"sticky folder of the builder, another user's dictionary", 01777, kNobody, kRoot, false, true, kNobody},
      {"shared folder, another user's dictionary", 0777, kRoot, kRoot, false, true, kNobody},
  };
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      TempFolder folder;
      WriteFile(folder / "dictionary.txt", "act cat");
      WriteFile(folder / "alphadictionary.txt", kOldDictionary);
      chmod((folder / "alphadictionary.txt").c_str(), 0666);
      ASSERT_EQ(chown((folder / "alphadictionary.txt").c_str(), c.dictionaryOwner, c.dictionaryOwner), 0);
      ASSERT_EQ(link((folder / "alphadictionary.txt").c_str(), (folder / "other name").c_str()), 0);
      ASSERT_EQ(chown(folder.path().c_str(), c.folderOwner, c.folderOwner), 0);
      chmod(folder.path().c_str(), c.folderMode);
      Outcome outcome =
          RunProgram(builder.path, folder.path(), "", c.asRoot ? std::function<void()>([] {}) : Unprivileged);
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << c.name;
      EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "act, act\ncat, act\n") << builder.name << ", " << c.name;
      EXPECT_EQ(ReadFile(folder / "other name"), c.replaced ? kOldDictionary : "act, act\ncat, act\n")
          << builder.name << ", " << c.name;
      EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\nother name\n")
          << builder.name << ", " << c.name;
      struct stat info;
      ASSERT_EQ(stat((folder / "alphadictionary.txt").c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, c.newOwner) << builder.name << ", " << c.name;
    }
  }
}

// A read error in the word list after some words: the progress lines of the
// words read come first, then the error; the old dictionary stays and nothing
// is left beside it.
TEST(Faults, WordListReadErrorFollowsTheWordsRead) {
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

// Through a symbolic link into another folder, the folder synced after the
// rename is the one the link leads to, where the rename was.
TEST(Faults, FolderSyncedIsTheOneTheLinkLeadsTo) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const Builder& builder : kBuilders) {
    Workplace workplace(10);
    TempFolder other;
    const std::string otherPath = std::filesystem::canonical(other.path()).string();
    WriteFile(other / "target", kOldDictionary);
    std::filesystem::remove(workplace.folder / "alphadictionary.txt");
    ASSERT_EQ(symlink((otherPath + "/target").c_str(), (workplace.folder / "alphadictionary.txt").c_str()), 0);
    TempFolder traces;
    Outcome outcome = RunTraced({"-y", "-e", "trace=fsync,rename,renameat,renameat2"}, traces / "trace", builder.path,
                                workplace.folder.path());
    EXPECT_EQ(outcome.status, 0) << builder.name << outcome.err;
    EXPECT_EQ(ReadFile(other / "target"), RecordsOf(workplace.words)) << builder.name;
    std::vector<std::string> calls = TracedCalls(traces / "trace");
    auto rename =
        std::find_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("rename"); });
    ASSERT_NE(rename, calls.end()) << builder.name;
    EXPECT_TRUE(std::any_of(rename, calls.end(), [&](const std::string& call) {
      return call.starts_with("fsync(") && call.find("<" + otherPath + ">)") != std::string::npos;
    })) << builder.name;
  }
}

// A close that fails at the end of the writing is a failure to write: of the
// new file, which then goes and leaves the old dictionary; of a dictionary
// rewritten in place, which then holds what was written. The close to fail is
// found in a first, plain build: the first close of the descriptor that the
// file written was opened at.
TEST(Faults, FailedCloseOfTheWrittenFileIsAWriteError) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  struct {
    const char* name;
    bool inPlace;
    std::function<bool(const std::string&)> opensTheFile;  // for a traced open call
  } cases[] = {
      {.name = "the new file",
       .inPlace = false,
       .opensTheFile =
           [](const std::string& call) {
             return call.find("O_TMPFILE") != std::string::npos ||
                    call.find("alphadictionary.txt.") != std::string::npos;
           }},
      {.name = "a dictionary rewritten in place",
       .inPlace = true,
       .opensTheFile =
           [](const std::string& call) { return call.find("\"alphadictionary.txt\", O_WRONLY") != std::string::npos; }},
  };
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      Workplace workplace(10);
      TempFolder traces;
      chmod(traces.path().c_str(), 0777);
      // A writable dictionary in a folder that takes no new file.
      if (c.inPlace) {
        chmod((workplace.folder / "alphadictionary.txt").c_str(), 0666);
        chmod(workplace.folder.path().c_str(), 0555);
      }
      const std::function<void()> prepare = c.inPlace ? Unprivileged : [] {};
      RunTraced({"-e", "trace=open,openat,close"}, traces / "plain", builder.path, workplace.folder.path(), prepare);
      std::string descriptor;
      int closes = 0;
      int fileClose = 0;
      for (const std::string& call : TracedCalls(traces / "plain")) {
        if (descriptor.empty() && c.opensTheFile(call) && call.find(" = ") != std::string::npos) {
          descriptor = call.substr(call.rfind(' ') + 1);
        }
        if (!call.starts_with("close(")) continue;
        closes++;
        if (!descriptor.empty() && call.starts_with("close(" + descriptor + ")")) {
          fileClose = closes;
          break;
        }
      }
      ASSERT_GT(fileClose, 0) << builder.name << ", " << c.name;
      chmod(workplace.folder.path().c_str(), 0755);
      WriteFile(workplace.folder / "alphadictionary.txt", kOldDictionary);
      if (c.inPlace) chmod(workplace.folder.path().c_str(), 0555);
      Outcome outcome =
          RunTraced({"-e", "trace=close", "-e", "inject=close:error=EIO:when=" + std::to_string(fileClose)},
                    traces / "failed", builder.path, workplace.folder.path(), prepare);
      chmod(workplace.folder.path().c_str(), 0755);
      EXPECT_EQ(outcome.err, "Error: cannot write alphadictionary.txt: Input/output error\n")
          << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, 1) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Dictionary(), c.inPlace ? RecordsOf(workplace.words) : kOldDictionary)
          << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << c.name;
    }
  }
}

// Past a mebibyte of records the build starts the writeback of what it
// wrote, each range where the one before ended, within the file.
TEST(Faults, WritebackCoversTheFileInOrder) {
#ifndef ANAGRAM_HAVE_SYNC_FILE_RANGE
  GTEST_SKIP() << "built without sync_file_range";
#endif
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  Workplace workplace(150000);
  TempFolder traces;
  Outcome outcome = RunTraced({"-e", "trace=sync_file_range"}, traces / "trace", ANAPREP_PATH, workplace.folder.path());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const long long size = static_cast<long long>(RecordsOf(workplace.words).size());
  ASSERT_GT(size, 2 << 20);
  long long next = 0;
  int ranges = 0;
  for (const std::string& call : TracedCalls(traces / "trace")) {
    long long offset = 0, length = 0;
    if (std::sscanf(call.c_str(), "sync_file_range(%*d, %lld, %lld,", &offset, &length) != 2) continue;
    ranges++;
    EXPECT_EQ(offset, next) << call;
    EXPECT_GE(length, 1 << 20) << call;
    EXPECT_LE(offset + length, size) << call;
    next = offset + length;
  }
  EXPECT_GE(ranges, 2);
}

// A folder that its owner may write and search but not read cannot be opened
// to sync the rename: the filesystem that holds the renamed file is synced
// instead, after the rename; where that fails, the failure is reported.
TEST(Faults, FolderThatCannotBeReadHasItsFilesystemSynced) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string notDurable =
      "Error: alphadictionary.txt was replaced, but the change may not survive a power cut: cannot sync its folder: ";
  struct {
    const char* name;
    mode_t dictionaryMode;  // the old one's, and so the new one's
    std::vector<std::string> injected;
    std::string err;
    int status;
    bool synced;
  } cases[] = {
      {"synced", 0644, {}, "", 0, true},
      {"the new dictionary cannot be read either", 0200, {}, notDurable + "Permission denied\n", 1, false},
      {"the sync fails", 0644, {"-e", "inject=syncfs:error=EIO"}, notDurable + "Input/output error\n", 1, true},
  };
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
#ifndef ANAGRAM_HAVE_SYNCFS
      // Without syncfs the whole system is synced, which cannot fail.
      if (!c.injected.empty()) continue;
#endif
      Workplace workplace(10);
      TempFolder traces;
      const std::string folder = workplace.folder.path();
      chmod((folder + "/alphadictionary.txt").c_str(), c.dictionaryMode);
      if (geteuid() == 0) {
        for (const char* file : {"", "/dictionary.txt", "/alphadictionary.txt"}) {
          ASSERT_EQ(chown((folder + file).c_str(), 65534, 65534), 0);
        }
        chmod(traces.path().c_str(), 0777);
      }
      chmod(folder.c_str(), 0333);
      std::vector<std::string> options = {"-e", "trace=fsync,syncfs,rename,renameat,renameat2,sync"};
      options.insert(options.end(), c.injected.begin(), c.injected.end());
      Outcome outcome = RunTraced(options, traces / "trace", builder.path, folder, Unprivileged);
      chmod(folder.c_str(), 0755);
      chmod((folder + "/alphadictionary.txt").c_str(), 0644);
      EXPECT_EQ(outcome.err, c.err) << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, c.status) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << c.name;
      std::vector<std::string> calls = TracedCalls(traces / "trace");
      auto rename =
          std::find_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("rename"); });
      ASSERT_NE(rename, calls.end()) << builder.name << ", " << c.name;
      EXPECT_EQ(
          std::any_of(rename, calls.end(),
                      [](const std::string& call) { return call.starts_with("syncfs(") || call.starts_with("sync("); }),
          c.synced)
          << builder.name << ", " << c.name;
    }
  }
}

// A dictionary mounted over its name (a bind mount of one file, as containers
// give them), from the same filesystem or another, cannot be renamed over: it
// is rewritten in place from the complete new file, which then goes, and the
// file mounted there gets the new records. The mount is made in the test's
// own mount namespace, so that it goes with the test.
TEST(Faults, DictionaryMountedOverItsNameIsRewrittenInPlace) {
  if (!InMountNamespaceOfItsOwn()) GTEST_SKIP() << "this user cannot mount";
  for (const Builder& builder : kBuilders) {
    // The system's temporary folder, and a memory filesystem beside it.
    for (const std::string& source : {std::filesystem::temp_directory_path().string(), std::string("/dev/shm")}) {
      if (!Exists(source)) continue;
      Workplace workplace(10);
      TempFolder elsewhere(source);
      WriteFile(elsewhere / "mounted", kOldDictionary);
      const std::string dictionary = workplace.folder / "alphadictionary.txt";
      ASSERT_EQ(mount((elsewhere / "mounted").c_str(), dictionary.c_str(), nullptr, MS_BIND, nullptr), 0) << source;
      Outcome outcome = RunProgram(builder.path, workplace.folder.path(), "");
      umount2(dictionary.c_str(), MNT_DETACH);
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << source;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << source;
      EXPECT_EQ(ReadFile(elsewhere / "mounted"), RecordsOf(workplace.words)) << builder.name << ", " << source;
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << source;
    }
  }
}

// A line that a failed read cuts short is not looked up: the failure is named
// before any of it is used.
TEST(Faults, LineCutShortByAReadErrorIsNotLookedUp) {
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

// A lookup while a rebuild stands still half-way sees the old dictionary
// whole; a lookup after it, the new one.
TEST(Faults, LookupsDuringRebuildsSeeAWholeDictionary) {
  Workplace workplace(200000);
  WriteFile(workplace.folder / "alphadictionary.txt", "act, act\ncat, act\ntac, act\n");
  const std::string lookup = "tca\nn\n";
  const std::string before = "We are now finding your word through our dictionary...\n\n";
  auto matches = [&](const Outcome& outcome) {
    std::size_t start = outcome.out.find(before) + before.size();
    return outcome.out.substr(start, outcome.out.find("\n\n\nWould you like") + 1 - start);
  };
  StalledBuild build(workplace.folder.path(), [] {});
  ASSERT_TRUE(build.WritingNewFile());
  Outcome during = RunProgram(ANASOLVE_PATH, workplace.folder.path(), lookup);
  EXPECT_EQ(matches(during), "Your unscrambled word: act\nYour unscrambled word: cat\nYour unscrambled word: tac\n");
  ASSERT_EQ(build.Finish(), 0);
  Outcome after = RunProgram(ANASOLVE_PATH, workplace.folder.path(), lookup);
  EXPECT_EQ(matches(after), "Your unscrambled word: act\nYour unscrambled word: cat\n");
}

// Every lookup opens the dictionary afresh and closes it again, so a session
// of many lookups needs no more descriptors than one.
TEST(Faults, ManyLookupsUnderALowDescriptorLimit) {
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
