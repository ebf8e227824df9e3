// Running code and programs in child processes, with every byte they print.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, or 128 + signal number
};

// Runs `body` in a child process, then exits it with status 0: a forked one,
// or on Windows the test program started again, which runs the test up to
// this call.
Outcome RunInChild(const std::function<void()>& body, const std::string& input = "");

// True when a child of RunInChild shares what the test made before the call
// (a fork); false where it runs the test anew and so makes temporary folders
// of its own (Windows).
bool ChildSharesTheTestsFiles();

// Runs `program` in `folder` with `input` as standard input. `prepare` runs in
// the child just before exec (to set limits, signal dispositions or
// descriptors).
Outcome RunProgram(
    const std::string& program, const std::string& folder, const std::string& input,
    const std::function<void()>& prepare = [] {});

// The command that starts `program`: itself, or its emulator and itself in a
// cross build.
std::vector<std::string> ProgramCommand(const std::string& program);

// True when the programs run under an emulator (a cross build, or programs
// built for Windows under wine).
bool Emulated();

// True when the programs under test are built for Windows.
bool WindowsPrograms();

// The text that a program under test wrote, with its line endings as line
// feeds. Programs built for Windows end every line in CR LF: that is checked
// (a bare line feed fails the test) and taken back, so that one expectation
// serves every system.
std::string ProgramText(const std::string& text);

// Replaces the calling child process with `program` and its `arguments`,
// started as ProgramCommand tells; ends the child with status 127 if that
// fails.
[[noreturn]] void ExecProgram(const std::string& program, const std::vector<std::string>& arguments = {});

// The same with arguments: `command` is the program and its arguments.
Outcome RunCommand(
    const std::vector<std::string>& command, const std::string& folder, const std::string& input,
    const std::function<void()>& prepare = [] {});

// `program` run in `folder` with `arguments`, step by step: the test sends
// input when it chooses and reads what the program prints until a text shows.
class Session {
 public:
  Session(const std::string& program, const std::string& folder, const std::vector<std::string>& arguments = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Send(const std::string& input);

  // Reads standard output until it ends with `text` (lines ended as the
  // program ends them); false when the output ends first.
  bool ReadUntil(const std::string& text);
  // The same for standard error.
  bool ReadErrorUntil(const std::string& text);

  // Waits until the program has printed something, without reading it; false
  // when its output ends first.
  bool WaitForOutput();

  // True when the program is still running after half a second.
  bool GoesOnWaiting();

  int pid() const { return pid_; }

  // Closes standard input, reads the rest, and returns all that the program
  // printed (as ProgramText) and how it ended.
  Outcome Finish();

 private:
  int pid_;
  int in_;
  int out_;
  int err_;
  int status_ = 0;
  bool ended_ = false;
  std::string out_text_;
  std::string err_text_;
};

// True while the child `pid` has not ended; it is left to be waited for.
bool StillRunning(int pid);

// A wait status as the tests compare it: the exit status, or 128 + the
// number of the signal that ended the process.
int StatusOf(int waitStatus);

// True when the programs under test start a new dictionary in `folder`
// without a name, so that even SIGKILL leaves nothing of it: where the build
// uses unnamed files and the folder's filesystem has them, or on Windows,
// where the system removes the unfinished file.
bool UnnamedNewFilesIn(const std::string& folder);

// Moves the test process, and so every child it starts from then on, into a
// mount namespace of its own, so that whatever it mounts goes with it; false
// where it may not (an unprivileged suite). POSIX only.
bool InMountNamespaceOfItsOwn();

// A flag of chattr's set on a file or folder for as long as this lives, as
// FS_IMMUTABLE_FL (+i: a folder takes no new name and lets none go, a file is
// not written) or FS_APPEND_FL (+a: a folder takes new names but lets none
// go). POSIX only; as root.
class FileFlag {
 public:
  FileFlag(const std::string& path, int flag);
  ~FileFlag();
  FileFlag(const FileFlag&) = delete;
  FileFlag& operator=(const FileFlag&) = delete;
  // False where the filesystem or the user cannot set it.
  bool made() const { return made_; }

 private:
  bool Set(bool on);
  std::string path_;
  int flag_;
  bool made_;
};

// The files that process `pid` holds open, by their paths.
std::vector<std::string> OpenFilesOf(int pid);

// For a child's `prepare`: standard output into a pipe whose reading end is
// closed.
void OutputToAClosedPipe();

// A descriptor open for writing only, so that reading it fails (EBADF) on
// every system. The caller closes it.
int WriteOnlyDescriptor();

// A pipe that a thread fills with `bytes`, `piece` bytes at a time, and then
// closes: its reading end, which the reader closes, delivers them in short
// pieces.
class FeedingPipe {
 public:
  FeedingPipe(const std::string& bytes, std::size_t piece);
  ~FeedingPipe();  // waits until all is written
  FeedingPipe(const FeedingPipe&) = delete;
  FeedingPipe& operator=(const FeedingPipe&) = delete;
  int descriptor() const { return read_; }

 private:
  int read_;
  std::thread writer_;
};

// A fresh temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  // In the system's temporary folder, or in `parent`.
  TempFolder();
  explicit TempFolder(const std::string& parent);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A temporary stream holding `bytes`, positioned at its start; fclose it.
std::FILE* StreamOf(const std::string& bytes);

// The bytes of a string from the support library, which is then released.
std::string Take(char* s);

// How many times `piece` stands in `text`.
std::size_t Occurrences(const std::string& text, const std::string& piece);

// A word list of `count` distinct words, "filler0" to "filler<count - 1>",
// one a line.
std::string FillerWords(int count);

// The bytes of the file at `path`; a file that is missing or cannot be read
// fails the test.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// The names in `folder`, sorted, without "." and "..".
std::string ListFolder(const std::string& folder);
