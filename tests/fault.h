// What the fault tests (fault_*_test.cpp) share: a folder with a word list
// and an old dictionary, the records a build of it gives, the two ways the
// new dictionary starts, a build stalled half-way, the user nobody, and
// strace's traces and injected errors. POSIX only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/process.h"

extern const std::string kOldDictionary;
constexpr char kBothFiles[] = "alphadictionary.txt\ndictionary.txt\n";

// The sorted dictionary of `words`, words of at most 41 bytes, formed here
// by sorting each word's bytes as signed numbers.
std::string RecordsOf(const std::string& words);

// The two ways the new dictionary starts: without a name, or with a
// temporary one as where the filesystem has no unnamed files.
struct Builder {
  const char* name;
  const char* path;
};
extern const Builder kBuilders[2];

// A folder holding a word list of `fillerWords` words and "act cat", and an
// old sorted dictionary.
struct Workplace {
  TempFolder folder;
  std::string words;
  explicit Workplace(int fillerWords);
  std::string Files() const { return ListFolder(folder.path()); }
  std::string Dictionary() const { return ReadFile(folder / "alphadictionary.txt"); }
};

// anaprep (or `program`) with standard output into a pipe that nobody reads:
// once the pipe is full, the build stands still in the middle of its word
// list.
class StalledBuild {
 public:
  StalledBuild(const std::string& folder, const std::function<void()>& prepare, const char* program = ANAPREP_PATH);
  ~StalledBuild();
  StalledBuild(const StalledBuild&) = delete;
  StalledBuild& operator=(const StalledBuild&) = delete;

  pid_t pid() const { return pid_; }

  // True while the build holds its new dictionary open: a file in its folder
  // other than the word list, with or without a name.
  bool WritingNewFile() const;

  // Reads the rest of the output and ends the final wait; the exit status, or
  // 128 + the signal that ended the build.
  int Finish();

 private:
  std::string folder_;
  pid_t pid_;
  int output_;
  int input_;
};

// Starts `program` in `folder`, its standard streams the null device, after
// `prepare` in the child; returns its process number.
pid_t StartQuietly(const std::string& folder, const char* program, const std::function<void()>& prepare);

// Another process holding fcntl locks of the file at `path`, each a type
// (F_RDLCK, F_WRLCK), a start and a length (0: to the end and past it), from
// its construction until LetGo or its end, as another program of its kind
// would: a lookup, a build, a program that locks the whole file.
class LockHolder {
 public:
  struct Range {
    short type;
    off_t start;
    off_t length;
  };
  LockHolder(const std::string& path, const std::vector<Range>& ranges);
  ~LockHolder() { LetGo(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  pid_t pid() const { return pid_; }
  void LetGo();

 private:
  pid_t pid_;
  int hold_;  // the holder lets go as this closes
};

// The user nobody, who stands for another user.
constexpr uid_t kNobody = 65534;

// Runs the rest of the child as the user nobody when the suite runs as root;
// an unprivileged suite stays as it is. Cases that use it set the same
// permission bits for a file's owner and for others.
void Unprivileged();

bool HaveStrace();

// True when the programs under test lie in /tmp, which WithTemporaryFolder
// would hide.
bool ProgramsInTemporaryFolder();

// Runs the rest of the child in a mount namespace of its own, with a memory
// filesystem of `options` mounted over the folder `at`; its working folder
// stays reachable. Ends the child with status 125 where it cannot. As root.
void WithMemoryFilesystemOver(const char* at, const std::string& options);

// The same over the system's temporary folder, where a program that may not
// write its own folder makes its scratch files.
inline void WithTemporaryFolder(const std::string& options) { WithMemoryFilesystemOver("/tmp", options); }

// Runs `program` under strace with `options` (its log goes to `trace`).
Outcome RunTraced(
    const std::vector<std::string>& options, const std::string& trace, const char* program, const std::string& folder,
    const std::function<void()>& prepare = [] {}, const std::string& input = "");

// Starts `program` under strace with `options` in `folder`, in a process
// group of its own (the child's number), its standard input the file
// `input`, its output the null device; returns its process number.
pid_t StartTraced(const std::vector<std::string>& options, const char* program, const std::string& folder,
                  const std::string& input);

// The calls of a strace log, without their process numbers.
std::vector<std::string> TracedCalls(const std::string& trace);

// The calls of a strace log of open, openat and creat that created a file
// (O_EXCL, O_TMPFILE), each ending in the mode it was created with.
std::vector<std::string> CreatingCalls(const std::string& trace);

// Whether the build reads a folder's flags (append-only) through statx.
#ifdef ANAGRAM_HAVE_STATX
constexpr bool kReadsFolderFlags = true;
#else
constexpr bool kReadsFolderFlags = false;
#endif
