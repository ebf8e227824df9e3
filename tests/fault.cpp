/*
 * Shared helpers for the fault tests: word-list fixtures with their expected records, child
 * processes that stall a build on a full pipe or hold fcntl locks, setup that runs in a child
 * before exec (dropping privileges, private memory filesystems), and strace command building and
 * log parsing. Each child is made with fork and reports to the test through pipes. The
 * StalledBuild and LockHolder constructors block until their child has reached the wanted state. A
 * StalledBuild child is reaped only by Finish; a LockHolder child is reaped by LetGo, which its
 * destructor also calls.
 */
#include "tests/fault.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

const std::string kOldDictionary = "old, dlo\n";

const Builder kBuilders[2] = {{"unnamed new file", ANAPREP_PATH}, {"named new file", ANAPREP_NAMED_TEMPORARY_PATH}};

// Each whitespace-separated word gives the line "word, key", where the key is the word's bytes
// sorted as signed numbers, so bytes above 127 sort before ASCII letters; "cat" gives "cat, act",
// and empty input gives an empty string.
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

// The word list always ends in "act cat", and the old dictionary lets a test check whether a
// failed build left it in place.
Workplace::Workplace(int fillerWords) : words(FillerWords(fillerWords) + "act cat\n") {
  WriteFile(folder / "dictionary.txt", words);
  WriteFile(folder / "alphadictionary.txt", kOldDictionary);
}

// The child reads from a pipe whose write end the test keeps open, so its input never ends before
// Finish, and it writes to a pipe that nobody reads.
StalledBuild::StalledBuild(const std::string& folder, const std::function<void()>& prepare, const char* program)
    : folder_(std::filesystem::canonical(folder).string()) {
  int output[2], input[2];
  if (pipe(output) != 0 || pipe(input) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    // The child's own copies of the pipe ends are closed; a kept copy of input's write end would
    // stop its standard input from ever reaching end of file.
    for (int end : {output[0], output[1], input[0], input[1]}) close(end);
    rlimit noCore{0, 0};
    // A zero core limit means a build killed by a signal leaves no core file behind.
    setrlimit(RLIMIT_CORE, &noCore);
    prepare();
    if (chdir(folder.c_str()) == 0) ExecProgram(program);
    _exit(127);
  }
  close(output[1]);
  close(input[0]);
  output_ = output[0];
  input_ = input[1];
  // Polls every millisecond until at least 65536 bytes are queued, taking the build as blocked on
  // a write from then on; throws if the child ends first.
  for (int queued = 0; queued < 65536; ioctl(output_, FIONREAD, &queued)) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("anaprep ended before the pipe was full");
    usleep(1000);
  }
}

LockHolder::LockHolder(const std::string& path, const std::vector<Range>& ranges) {
  // held carries one byte once every lock is taken; hold keeps the holder alive until its write
  // end closes.
  int held[2], hold[2];
  // Kept from the programs that the test starts, lest they keep the holder.
  if (pipe2(held, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    // It holds nothing else of the test's, such as the writing end of a pipe.
    for (int descriptor = 3; descriptor < 1024; descriptor++) {
      if (descriptor != held[1] && descriptor != hold[0]) close(descriptor);
    }
    int file = open(path.c_str(), O_RDWR);
    for (const Range& range : ranges) {
      struct flock lock = {};
      lock.l_type = range.type;
      lock.l_whence = SEEK_SET;
      lock.l_start = range.start;
      lock.l_len = range.length;
      // F_SETLKW waits out conflicting locks, so construction blocks until every range is granted;
      // a failure, including a failed open, exits 1 without writing to held.
      if (fcntl(file, F_SETLKW, &lock) != 0) _exit(1);
    }
    char byte = 1;
    if (write(held[1], &byte, 1) != 1) _exit(1);
    // Read returns 0 once LetGo closes the only write end, and the exit then releases the locks.
    while (read(hold[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  close(held[1]);
  close(hold[0]);
  hold_ = hold[1];
  char byte;
  // After the parent closes its copy of the write end, read returns 0 when the child ends without
  // writing, and the constructor throws.
  bool holds = read(held[0], &byte, 1) == 1;
  close(held[0]);
  if (!holds) throw std::runtime_error("the locks could not be taken");
}

// Repeated calls do nothing; the wait means the locks are gone by the time LetGo returns.
void LockHolder::LetGo() {
  if (hold_ < 0) return;
  close(hold_);
  hold_ = -1;
  waitpid(pid_, nullptr, 0);
}

bool ProgramsInTemporaryFolder() { return std::string(ANAPREP_PATH).starts_with("/tmp/"); }

void WithMemoryFilesystemOver(const char* at, const std::string& options) {
  // Mounts are made private recursively before the tmpfs goes on, so the new mount does not
  // propagate into the test's namespace.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", at, "tmpfs", 0, options.c_str()) != 0) {
    _exit(125);
  }
}

StalledBuild::~StalledBuild() {
  close(output_);
  close(input_);
}

bool StalledBuild::WritingNewFile() const {
  for (const std::string& file : OpenFilesOf(pid_)) {
    if (file.starts_with(folder_ + "/") && file != folder_ + "/dictionary.txt") return true;
  }
  return false;
}

// Closing the input ends the word list, and draining the output frees the stalled write; without
// the drain the build would stay blocked and waitpid would never return.
int StalledBuild::Finish() {
  close(input_);
  input_ = -1;
  char chunk[65536];
  while (read(output_, chunk, sizeof chunk) > 0) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  return StatusOf(status);
}

void Unprivileged() {
  if (geteuid() != 0) return;
  // Supplementary groups are dropped first, because after setuid the process may no longer change
  // them; any failure exits with 125.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

namespace {

std::vector<std::string> TracedCommand(const std::vector<std::string>& options, const std::string& trace,
                                       const char* program) {
  // The command is strace, following forks, logging to `trace`, then the caller's options, then
  // the program's own command.
  std::vector<std::string> command = {"/usr/bin/strace", "-f", "-o", trace};
  command.insert(command.end(), options.begin(), options.end());
  for (const std::string& part : ProgramCommand(program)) command.push_back(part);
  return command;
}

// LeakSanitizer, where it is built in, cannot run under strace.
void WithoutLeakChecks() { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); }

}  // namespace

Outcome RunTraced(const std::vector<std::string>& options, const std::string& trace, const char* program,
                  const std::string& folder, const std::function<void()>& prepare, const std::string& input) {
  return RunCommand(TracedCommand(options, trace, program), folder, input, [&] {
    WithoutLeakChecks();
    prepare();
  });
}

pid_t StartTraced(const std::vector<std::string>& options, const char* program, const std::string& folder,
                  const std::string& input) {
  pid_t child = fork();
  if (child != 0) return child;
  // The child's own process group lets strace and the traced program be signalled together through
  // the child's number.
  setpgid(0, 0);
  int typed = open(input.c_str(), O_RDONLY);
  int nothing = open("/dev/null", O_RDWR);
  if (typed < 0 || dup2(typed, STDIN_FILENO) < 0 || dup2(nothing, STDOUT_FILENO) < 0 || chdir(folder.c_str()) != 0) {
    _exit(125);
  }
  WithoutLeakChecks();
  std::vector<std::string> command = TracedCommand(options, "/dev/null", program);
  std::vector<char*> arguments;
  arguments.reserve(command.size() + 1);
  for (std::string& part : command) arguments.push_back(part.data());
  arguments.push_back(nullptr);
  // execv does not search PATH, so the first part must be a full path, as /usr/bin/strace is.
  execv(arguments[0], arguments.data());
  _exit(127);
}

std::vector<std::string> TracedCalls(const std::string& trace) {
  std::vector<std::string> calls;
  std::ifstream log(trace);
  // strace pads short process numbers with more spaces.
  for (std::string line; std::getline(log, line);) {
    // The first space follows the process number; skipping the spaces after it drops strace's
    // padding.
    calls.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
  }
  return calls;
}

std::vector<std::string> CreatingCalls(const std::string& trace) {
  std::vector<std::string> created;
  for (const std::string& call : TracedCalls(trace)) {
    if (call.find("O_EXCL") != std::string::npos || call.find("O_TMPFILE") != std::string::npos)
      created.push_back(call);
  }
  return created;
}

// prepare runs after the three standard streams point at the null device and before the change of
// folder; a failed chdir ends the child with 127.
pid_t StartQuietly(const std::string& folder, const char* program, const std::function<void()>& prepare) {
  pid_t child = fork();
  if (child != 0) return child;
  int nothing = open("/dev/null", O_RDWR);
  for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(nothing, descriptor);
  prepare();
  if (chdir(folder.c_str()) == 0) ExecProgram(program);
  _exit(127);
}
