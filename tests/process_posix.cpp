/*
 * Runs test code and programs in forked children on POSIX systems, with each child's standard
 * input, output and error on pipes held by the parent. StartChild forks and wires the pipes. Spawn
 * passes them to Communicate, which polls all three so that writing input and draining output do
 * not wait on each other, then reaps the child and maps its wait status through StatusOf. Session
 * keeps the pipes open for a conversation instead, and Finish closes input, drains both streams
 * and reaps the child; GoesOnWaiting shares ended_ and status_ with Finish so the child is reaped
 * only once. The rest are small helpers for tests: temporary folders, a pipe fed by a thread, file
 * attribute flags, a private mount namespace and a check for a running child.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/core.h"
#include "tests/process.h"

namespace {

// Feeds `input` to the child's standard input while gathering its output,
// so that neither side can block the other.
Outcome Communicate(pid_t child, int in, int out, int err, const std::string& input) {
  Outcome outcome{};
  std::size_t written = 0;
  // With no input, stdin is closed at once, so the child sees end of file rather than waiting on a
  // pipe that nothing writes.
  if (input.empty()) {
    close(in);
    in = -1;
  }
  // The loop ends only when both output streams have ended; stdin may still be open then, and it
  // is closed after the loop.
  while (out >= 0 || err >= 0) {
    std::vector<pollfd> fds;
    if (in >= 0) fds.push_back({in, POLLOUT, 0});
    if (out >= 0) fds.push_back({out, POLLIN, 0});
    if (err >= 0) fds.push_back({err, POLLIN, 0});
    // The pollfd list is rebuilt each round because ends that have closed are set to -1 and left
    // out.
    poll(fds.data(), fds.size(), -1);
    for (const pollfd& p : fds) {
      // Any event, POLLHUP or POLLERR included, leads to a write or read, and a failing or empty
      // result closes that end.
      if (p.revents == 0) continue;
      if (p.fd == in) {
        // A partial write leaves the rest for later rounds: 100000 bytes into a pipe that takes
        // 65536 sets written to 65536, and the next round writes the other 34464.
        ssize_t n = write(in, input.data() + written, input.size() - written);
        if (n > 0) written += n;
        // A failed write, such as EPIPE once the child has closed its stdin (SIGPIPE is ignored in
        // the parent), drops the remaining input instead of ending the test.
        if (n < 0 || written == input.size()) {
          close(in);
          in = -1;
        }
        continue;
      }
      char chunk[65536];
      ssize_t n = read(p.fd, chunk, sizeof chunk);
      std::string& sink = p.fd == out ? outcome.out : outcome.err;
      if (n > 0) {
        sink.append(chunk, n);
      } else {
        close(p.fd);
        (p.fd == out ? out : err) = -1;
      }
    }
  }
  if (in >= 0) close(in);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = StatusOf(status);
  return outcome;
}

// A child process whose standard streams are pipes held by the parent.
struct Child {
  pid_t pid;
  int in;   // its standard input
  int out;  // its standard output
  int err;  // its standard error
};

// Forks a child that runs `inChild` (then ends with status 127) with its
// standard streams on pipes.
Child StartChild(const std::function<void()>& inChild) {
  int in[2], out[2], err[2];
  // Closed on exec, so that a child started meanwhile by another thread, or
  // later, holds no end of this child's pipes.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // Flushes every C stream before forking, so buffered output is not written twice, once by each
  // process.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // dup2 does not copy close-on-exec, so descriptors 0, 1 and 2 survive exec while the original
    // pipe ends close.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must not hold in[1], or its own stdin would never reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    inChild();
    // _Exit skips exit handlers and stdio flushing; status 127 shows that inChild returned instead
    // of ending the process.
    std::_Exit(127);
  }
  // The parent drops the child's ends so that reading out[0] and err[0] sees end of file once the
  // child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A write to a child that has exited then fails with EPIPE instead of killing the test process;
  // the setting stays for the rest of the process.
  signal(SIGPIPE, SIG_IGN);
  return {child, in[1], out[0], err[0]};
}

Outcome Spawn(const std::function<void()>& inChild, const std::string& input) {
  Child child = StartChild(inChild);
  return Communicate(child.pid, child.in, child.out, child.err, input);
}

// Replaces the calling child process with `command`; status 127 if that fails.
[[noreturn]] void Exec(const std::vector<std::string>& command) {
  std::vector<char*> arguments;
  arguments.reserve(command.size() + 1);
  for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // execv does not search PATH, so command[0] must be a path to the program.
  execv(arguments[0], arguments.data());
  std::_Exit(127);
}

}  // namespace

Outcome RunInChild(const std::function<void()>& body, const std::string& input) {
  return Spawn(
      [&] {
        body();
        // std::exit flushes stdio, so buffered output the body wrote reaches the pipes, and status
        // 0 marks a body that returned.
        std::exit(0);
      },
      input);
}

void ExecProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = ProgramCommand(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  Exec(command);
}

Outcome RunProgram(const std::string& program, const std::string& folder, const std::string& input,
                   const std::function<void()>& prepare) {
  return RunCommand(ProgramCommand(program), folder, input, prepare);
}

Outcome RunCommand(const std::vector<std::string>& command, const std::string& folder, const std::string& input,
                   const std::function<void()>& prepare) {
  Outcome outcome = Spawn(
      [&] {
        // Status 126 marks a folder that cannot be entered, apart from the 127 of a failed exec.
        if (chdir(folder.c_str()) != 0) std::_Exit(126);
        // An ignored signal stays ignored across exec, so the program gets back the default
        // SIGPIPE that the parent turned off.
        signal(SIGPIPE, SIG_DFL);
        // prepare runs in the child after chdir and before exec, so what it changes affects only
        // the program.
        prepare();
        Exec(command);
      },
      input);
  outcome.out = ProgramText(outcome.out);
  outcome.err = ProgramText(outcome.err);
  return outcome;
}

Session::Session(const std::string& program, const std::string& folder, const std::vector<std::string>& arguments) {
  Child child = StartChild([&] {
    if (chdir(folder.c_str()) != 0) std::_Exit(126);
    ExecProgram(program, arguments);
  });
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
  err_ = child.err;
}

// Closing stdin first lets a program that reads until end of file finish before waitpid; ended_
// keeps a reaped child from being waited on again.
Session::~Session() {
  for (int end : {in_, out_, err_}) {
    if (end >= 0) close(end);
  }
  if (!ended_) waitpid(pid_, nullptr, 0);
}

void Session::Send(const std::string& input) {
  // A blocking write normally takes everything; any shorter result counts as a test failure, with
  // no retry.
  if (write(in_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "input";
}

namespace {

// Reads `from` into `got` until it ends with `text` (lines ended as the
// program ends them); false when the stream ends first.
bool ReadStreamUntil(int from, std::string* got, const std::string& text) {
  std::string written;  // text as the program writes it
  // For example, "ok\n" is looked for as "ok\r\n" when WindowsPrograms() is true.
  for (char byte : text) written += byte == '\n' && WindowsPrograms() ? "\r\n" : std::string(1, byte);
  char chunk[65536];
  ssize_t n;
  // The text must stand at the very end of all that has been gathered, and text read by earlier
  // calls counts too.
  while (!got->ends_with(written)) {
    // Zero at end of file and -1 on an error both give false.
    if ((n = read(from, chunk, sizeof chunk)) <= 0) return false;
    got->append(chunk, n);
  }
  return true;
}

}  // namespace

bool Session::ReadUntil(const std::string& text) { return ReadStreamUntil(out_, &out_text_, text); }

bool Session::ReadErrorUntil(const std::string& text) { return ReadStreamUntil(err_, &err_text_, text); }

bool Session::WaitForOutput() {
  pollfd output = {out_, POLLIN, 0};
  // poll is retried when a signal interrupts it.
  while (poll(&output, 1, -1) < 0 && errno == EINTR) {
  }
  int queued = 0;
  // poll also returns on hang-up; with nothing queued the result is false, which tells a closed
  // stream from one with output waiting.
  return ioctl(out_, FIONREAD, &queued) == 0 && queued > 0;
}

bool Session::GoesOnWaiting() {
  // Up to 50 checks 10 ms apart, about half a second; a child reaped here leaves its status in
  // status_ for Finish.
  for (int check = 0; check < 50 && !ended_; check++) {
    usleep(10000);
    ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
  }
  return !ended_;
}

Outcome Session::Finish() {
  // Input is closed before reading so that a program waiting on it can end; standard output is
  // read to its end, then standard error.
  close(in_);
  in_ = -1;
  Outcome outcome{};
  char chunk[65536];
  ssize_t n;
  while ((n = read(out_, chunk, sizeof chunk)) > 0) out_text_.append(chunk, n);
  while ((n = read(err_, chunk, sizeof chunk)) > 0) err_text_.append(chunk, n);
  if (!ended_) waitpid(pid_, &status_, 0);
  ended_ = true;
  outcome.status = StatusOf(status_);
  outcome.out = ProgramText(out_text_);
  outcome.err = ProgramText(err_text_);
  return outcome;
}

// Exit 3 gives 3; a child killed by SIGKILL (9) gives 137, as shells report it.
int StatusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

bool UnnamedNewFilesIn(const std::string& folder) {
  if (WindowsPrograms()) return true;
#ifdef ANAGRAM_HAVE_O_TMPFILE
  // O_TMPFILE makes an unnamed file in the folder and fails where the file system does not support
  // it.
  int probe = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) return false;
  close(probe);
  return true;
#else
  (void)folder;
  return false;
#endif
}

std::vector<std::string> OpenFilesOf(int pid) {
  std::vector<std::string> files;
  std::error_code ignored;
  // With the error_code overloads, a missing /proc entry gives an empty list, and a link that
  // cannot be read gives an empty string.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    files.push_back(std::filesystem::read_symlink(entry.path(), ignored).string());
  }
  return files;
}

TempFolder::TempFolder(const std::string& parent) {
  // mkdtemp replaces the six X's in place, so the pattern needs writable data().
  std::string pattern = parent + "/anagram-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

void OutputToAClosedPipe() {
  int ends[2];
  // With the read end closed, writes to standard output fail with EPIPE or raise SIGPIPE.
  if (pipe(ends) != 0) _exit(125);
  close(ends[0]);
  dup2(ends[1], STDOUT_FILENO);
}

// Opened for writing only, so a read from it fails with EBADF.
int WriteOnlyDescriptor() { return open("/dev/null", O_WRONLY); }

FeedingPipe::FeedingPipe(const std::string& bytes, std::size_t piece) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  read_ = ends[0];
  // The thread writes in pieces of `piece` bytes, for example 10000 bytes at 4093 as 4093, 4093
  // and 1814, and closes its end so the reader sees end of file.
  writer_ = std::thread([bytes, piece, end = ends[1]] {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      std::size_t size = std::min(piece, bytes.size() - at);
      if (write(end, bytes.data() + at, size) != static_cast<ssize_t>(size)) break;
    }
    close(end);
  });
}

FeedingPipe::~FeedingPipe() { writer_.join(); }

bool ChildSharesTheTestsFiles() { return true; }

bool InMountNamespaceOfItsOwn() {
  // Mounts made afterwards stay inside the new namespace because propagation from / is made
  // private; without the needed privilege unshare fails and the result is false.
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// made_ records whether setting worked, so the destructor clears only a flag that was set.
FileFlag::FileFlag(const std::string& path, int flag) : path_(path), flag_(flag) { made_ = Set(true); }

FileFlag::~FileFlag() {
  if (made_) Set(false);
}

bool FileFlag::Set(bool on) {
  // O_NONBLOCK keeps the open from waiting on special files; only flag_ changes, and the other
  // attribute flags are written back as read.
  int descriptor = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  bool done = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | flag_ : flags & ~flag_;
  done = done && ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  if (descriptor >= 0) close(descriptor);
  return done;
}

std::FILE* StreamOf(const std::string& bytes) {
  // The caller owns the stream, which is rewound so reading starts at the first byte.
  std::FILE* stream = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  return stream;
}

bool StillRunning(int pid) {
  siginfo_t info = {};
  // WNOWAIT leaves an ended child still waitable; with WNOHANG, si_pid stays 0 while the child
  // runs. For a pid that is not a child of this process, waitid fails and the result is false.
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}
