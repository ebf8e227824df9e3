// anaprep built for Windows, started under wine as a POSIX shell starts it:
// standard output that the shell appends to the build's own files, and the
// console's Ctrl-C, which wine delivers for SIGINT, before and during the
// copy over a dictionary whose folder takes no new file. Built only with the
// Windows programs; against the programs built for this system the fault
// tests cover the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/fault.h"
#include "tests/process.h"

namespace {

// STATUS_CONTROL_C_EXIT, of which a POSIX parent sees the low byte.
constexpr int kControlCExit = 0xC000013A & 0xFF;

const char kClosing[] = "All words parsed.";

constexpr char kWindowsOnly[] = "of the programs built for Windows; the fault tests cover this system's";

// anaprep started in `folder` with standard output into the file `output`
// and standard input at its end.
pid_t StartBuild(const std::string& folder, const std::string& output) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in[2];
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || pipe(in) != 0 || dup2(in[0], STDIN_FILENO) < 0 ||
        chdir(folder.c_str()) != 0) {
      _exit(125);
    }
    close(in[1]);
    ExecProgram(ANAPREP_PATH);
  }
  return pid;
}

}  // namespace

// Standard output appended to the word list or to the dictionary stops the
// build before it reads or writes anything, though wine names no volume for
// a file that a POSIX shell opened. A file size limit ends a build that
// would read its own progress lines back for ever.
TEST(WindowsBuild, StandardOutputAppendedToItsOwnFilesIsRefused) {
  if (!WindowsPrograms()) GTEST_SKIP() << kWindowsOnly;
  const struct {
    const char* output;
    std::string err;
  } cases[] = {
      {"dictionary.txt", "Error: dictionary.txt: input file is output file\n"},
      {"alphadictionary.txt", "Error: alphadictionary.txt: output file is standard output\n"},
  };
  for (const auto& c : cases) {
    Workplace workplace(10);
    Outcome outcome = RunProgram(ANAPREP_PATH, workplace.folder.path(), "", [&] {
      rlimit oneMebibyte{1 << 20, 1 << 20};
      int file = open(c.output, O_WRONLY | O_APPEND);
      if (setrlimit(RLIMIT_FSIZE, &oneMebibyte) != 0 || file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(125);
    });
    EXPECT_EQ(outcome.err, c.err) << c.output;
    EXPECT_EQ(outcome.status, 1) << c.output;
    EXPECT_EQ(ReadFile(workplace.folder / "dictionary.txt"), workplace.words) << c.output;
    EXPECT_EQ(workplace.Dictionary(), kOldDictionary) << c.output;
    EXPECT_EQ(workplace.Files(), kBothFiles) << c.output;
  }
}

// Where the folder takes no new file, the new dictionary is written whole
// elsewhere and then copied over the old one. A Ctrl-C while the build reads
// its word list ends it and keeps the old dictionary: the progress lines fill
// the pipe, which the test reads only at the end, long before the list ends.
TEST(WindowsBuild, CtrlCBeforeTheCopyInPlaceKeepsTheOldDictionary) {
  if (!WindowsPrograms()) GTEST_SKIP() << kWindowsOnly;
  Workplace workplace(200000);
  FileFlag immutable(workplace.folder.path(), FS_IMMUTABLE_FL);
  if (!immutable.made()) GTEST_SKIP() << "this filesystem or user cannot make a folder immutable";
  Session build(ANAPREP_PATH, workplace.folder.path());
  ASSERT_TRUE(build.WaitForOutput());
  kill(build.pid(), SIGINT);
  // Wine's own Ctrl-C ends a process with status 0, Windows' with
  // STATUS_CONTROL_C_EXIT.
  EXPECT_EQ(build.Finish().out.find(kClosing), std::string::npos);
  EXPECT_EQ(workplace.Dictionary(), kOldDictionary);
  EXPECT_EQ(workplace.Files(), kBothFiles);
}

// A Ctrl-C sent as the copy first changes the old dictionary is held until
// the new one is whole, and then ends the build with STATUS_CONTROL_C_EXIT.
// The copy of some 50 MB lasts long enough for one that acted at once to cut
// it short.
TEST(WindowsBuild, CtrlCDuringTheCopyInPlaceActsOnceTheNewDictionaryIsWhole) {
  if (!WindowsPrograms()) GTEST_SKIP() << kWindowsOnly;
  Workplace workplace(2000000);
  TempFolder streams;
  auto immutable = std::make_unique<FileFlag>(workplace.folder.path(), FS_IMMUTABLE_FL);
  if (!immutable->made()) GTEST_SKIP() << "this filesystem or user cannot make a folder immutable";
  int changes = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(changes, (workplace.folder / "alphadictionary.txt").c_str(), IN_MODIFY), 0);
  pid_t build = StartBuild(workplace.folder.path(), streams / "out");
  pollfd change{changes, POLLIN, 0};
  EXPECT_EQ(poll(&change, 1, 100000), 1);
  kill(build, SIGINT);
  close(changes);
  int status;
  waitpid(build, &status, 0);
  EXPECT_EQ(StatusOf(status), kControlCExit);
  immutable.reset();
  // Megabytes of records: a failure shows none of them.
  EXPECT_TRUE(ProgramText(workplace.Dictionary()) == RecordsOf(workplace.words)) << "not the new dictionary, whole";
  EXPECT_EQ(workplace.Files(), kBothFiles);
}

// A lookup made as the copy first changes the old dictionary waits for the
// copy and sees the new dictionary whole. The word lists hold the same words
// in another order, "jqxz" first in the new one and last in the old, so that
// a lookup that read part of each finds it twice or not at all; the old one
// ends its lines as the build does, so that the copy changes no size. The
// solver is started and at its prompt before the build, since wine's
// start-up would outlast the copy.
TEST(WindowsBuild, LookupDuringTheCopyInPlaceWaitsForIt) {
  if (!WindowsPrograms()) GTEST_SKIP() << kWindowsOnly;
  Workplace workplace(2000000);
  std::string old;
  for (char byte : RecordsOf(workplace.words + " jqxz")) {
    old += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
  }
  WriteFile(workplace.folder / "dictionary.txt", "jqxz " + workplace.words);
  WriteFile(workplace.folder / "alphadictionary.txt", old);
  TempFolder streams;
  auto immutable = std::make_unique<FileFlag>(workplace.folder.path(), FS_IMMUTABLE_FL);
  if (!immutable->made()) GTEST_SKIP() << "this filesystem or user cannot make a folder immutable";
  Session lookup(ANASOLVE_PATH, workplace.folder.path());
  ASSERT_TRUE(lookup.ReadUntil("Enter scrambled word:  "));
  int changes = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(changes, (workplace.folder / "alphadictionary.txt").c_str(), IN_MODIFY), 0);
  pid_t build = StartBuild(workplace.folder.path(), streams / "out");
  pollfd change{changes, POLLIN, 0};
  EXPECT_EQ(poll(&change, 1, 100000), 1);
  lookup.Send("jqxz\nn\n\n");
  Outcome looked = lookup.Finish();
  close(changes);
  int status;
  waitpid(build, &status, 0);
  immutable.reset();
  EXPECT_EQ(Occurrences(looked.out, "word: jqxz\n"), 1u);
  EXPECT_EQ(StatusOf(status), 0);
  EXPECT_TRUE(ProgramText(workplace.Dictionary()) == RecordsOf("jqxz " + workplace.words))
      << "not the new dictionary, whole";
  EXPECT_EQ(workplace.Files(), kBothFiles);
}
