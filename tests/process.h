// Running code and programs in child processes, with every byte they print.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, or 128 + signal number
};

// Runs `body` in a forked child, then exits it with status 0.
Outcome RunInChild(const std::function<void()>& body, const std::string& input = "");

// Runs `program` in `folder` with `input` as standard input. `prepare` runs in
// the child just before exec (to set limits, signal dispositions or
// descriptors).
Outcome RunProgram(
    const std::string& program, const std::string& folder, const std::string& input,
    const std::function<void()>& prepare = [] {});

// The command that starts `program`: itself, or its emulator and itself in a
// cross build.
std::vector<std::string> ProgramCommand(const std::string& program);

// True when the programs run under an emulator (a cross build).
bool Emulated();

// Replaces the calling child process with `program`, started as
// ProgramCommand tells; ends the child with status 127 if that fails.
[[noreturn]] void ExecProgram(const std::string& program);

// The same with arguments: `command` is the program and its arguments.
Outcome RunCommand(
    const std::vector<std::string>& command, const std::string& folder, const std::string& input,
    const std::function<void()>& prepare = [] {});

// Runs `program` in `folder` with `input` on a standard input that stays open
// after it, until standard output ends with `finalText`. Then checks that the
// program goes on waiting (for half a second) and sets `waited` to whether
// it did, sends one character and closes standard input. Returns all that
// the program printed, and how it ended.
Outcome RunToTheFinalWait(const std::string& program, const std::string& folder, const std::string& input,
                          const std::string& finalText, bool* waited);

// The files that process `pid` holds open, by their paths.
std::vector<std::string> OpenFilesOf(int pid);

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

// The bytes of the file at `path`; a file that is missing or cannot be read
// fails the test.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// The names in `folder`, sorted, without "." and "..".
std::string ListFolder(const std::string& folder);
