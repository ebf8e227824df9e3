// The replacement's steps: the rewrite in place taken in turns, a failure at
// each step of the replacement (strace injects the errors), the syncs and the
// writeback in order and on the right folder, a refused unnamed file and the
// fallback it leads to, and lookups during a rebuild. The old dictionary
// stays whole, or the new one is whole and durable. POSIX only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tests/fault.h"
#include "tests/left_out_rows.h"
#include "tests/process.h"

namespace {

// AddressSanitizer, where it is built in, reads /proc itself.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs the rest of the child where /proc is not mounted, as in a chroot or a
// small container: an empty filesystem of its own hides it. Root only.
void WithoutProc() { WithMemoryFilesystemOver("/proc", ""); }

}  // namespace

// Failures of the file system at each step of the replacement: the old
// dictionary stays, or the new one is in place, and nothing else is left.
TEST(ReplacementFaults, FileSystemFailuresAtEachStep) {
  const std::string fresh = "act, act\ncat, act\n";
  struct StepCase {
    const char* name;
    std::function<void(const TempFolder&)> arrange = [](const TempFolder&) {};
    std::vector<std::string> injected = {};  // strace options; none: run plainly
    std::function<void()> prepare = [] {};
    std::string err = "";
    std::string dictionary = "";  // none when the dictionary is not a regular file
    int status = 0;
    bool unnamedOnly = false;  // a step of the unnamed new file alone
    // Skipped unless root, and not under AddressSanitizer, which reads /proc
    // itself.
    bool hidesProc = false;
    // Skipped under an emulator, which makes calls of its own: a call counted
    // from the start is then not the program's.
    bool countsCallsFromStart = false;
    bool reservesRoom = false;     // a step of builds that reserve room on the disk alone
    bool onTheDictionary = false;  // the calls traced and injected are those on the dictionary alone
  };
#ifdef ANAGRAM_HAVE_FALLOCATE
  constexpr bool kReservesRoom = true;
#else
  constexpr bool kReservesRoom = false;
#endif
  // A writable dictionary in a folder that takes no new file: it is rewritten
  // in place.
  const auto takesNoNewFile = [](const TempFolder& folder) {
    chmod((folder / "alphadictionary.txt").c_str(), 0666);
    chmod(folder.path().c_str(), 0555);
  };
  const std::string longerOld = "an old dictionary, longer than the new one\n";
  const StepCase cases[] = {
      {.name = "a link loop",
       .arrange =
           [](const TempFolder& folder) {
             std::filesystem::remove(folder / "alphadictionary.txt");
             std::filesystem::create_symlink("alphadictionary.txt", folder / "alphadictionary.txt");
           },
       .err = "Error: cannot create alphadictionary.txt: Too many levels of symbolic links\n",
       .status = 1},
      // As root a null device of the test's own, since a fault that took it
      // for a regular file would replace it; elsewhere the system's, which
      // the build may not replace.
      {.name = "a device",
       .arrange =
           [](const TempFolder& folder) {
             const std::string dictionary = folder / "alphadictionary.txt";
             std::filesystem::remove(dictionary);
             if (geteuid() != 0 || mknod(dictionary.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
               std::filesystem::create_symlink("/dev/null", dictionary);
             }
           }},
      // The records go to the test's pipe, which /dev/stderr leads to through
      // /proc, where no path names it.
      {.name = "a link to /dev/stderr, a pipe",
       .arrange =
           [](const TempFolder& folder) {
             std::filesystem::remove(folder / "alphadictionary.txt");
             std::filesystem::create_symlink("/dev/stderr", folder / "alphadictionary.txt");
           },
       .err = "act, act\ncat, act\n"},
      {.name = "read-only, in a folder that takes no new file",
       .arrange =
           [](const TempFolder& folder) {
             chmod((folder / "alphadictionary.txt").c_str(), 0444);
             chmod(folder.path().c_str(), 0555);
           },
       .prepare = Unprivileged,
       .err = "Error: cannot open alphadictionary.txt for writing: Permission denied\n",
       .dictionary = kOldDictionary,
       .status = 1},
      {.name = "the file's sync fails",
       .injected = {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"},
       .err = "Error: cannot write alphadictionary.txt: Input/output error\n",
       .dictionary = kOldDictionary,
       .status = 1},
      {.name = "the rename fails",
       .injected = {"-e", "trace=rename,renameat,renameat2", "-e", "inject=rename,renameat,renameat2:error=EIO"},
       .err = "Error: cannot replace alphadictionary.txt: Input/output error\n",
       .dictionary = kOldDictionary,
       .status = 1},
      // A dictionary mounted over its name that the look before the build
      // could not tell: the rename's refusal leads to the copy in place.
      {.name = "the rename refused as by a mount",
       .injected = {"-e", "trace=rename,renameat,renameat2", "-e", "inject=rename,renameat,renameat2:error=EBUSY"},
       .dictionary = fresh},
      {.name = "naming the unnamed file fails",
       .injected = {"-e", "trace=linkat", "-e", "inject=linkat:error=EIO"},
       .err = "Error: cannot replace alphadictionary.txt: Input/output error\n",
       .dictionary = kOldDictionary,
       .status = 1,
       .unnamedOnly = true},
      {.name = "the folder's sync is not supported",
       .injected = {"-e", "trace=fsync", "-e", "inject=fsync:error=EINVAL:when=2"},
       .dictionary = fresh},
      // The progress lines' write and the records' are interrupted, each once.
      {.name = "every write interrupted once",
       .injected = {"-e", "trace=write", "-e", "inject=write:error=EINTR:when=1..4+2"},
       .dictionary = fresh},
      // Without /proc, where the kernel does not let the file be linked by
      // its descriptor either, the new file starts with a name.
      {.name = "no /proc",
       .injected = {"-e", "trace=linkat", "-e", "inject=linkat:error=EPERM"},
       .prepare = WithoutProc,
       .dictionary = fresh,
       .hidesProc = true},
      {.name = "the new file's mode cannot be set",
       .injected = {"-e", "trace=fchmod", "-e", "inject=fchmod:error=EIO"},
       .err = "Error: cannot create alphadictionary.txt: Input/output error\n",
       .dictionary = kOldDictionary,
       .status = 1},
      // The mode is given again after the last write, which may have
      // cleared its set-ID bits.
      {.name = "the new file's mode cannot be given again",
       .injected = {"-e", "trace=fchmod", "-e", "inject=fchmod:error=EIO:when=2"},
       .err = "Error: cannot give alphadictionary.txt its mode: Input/output error\n",
       .dictionary = kOldDictionary,
       .status = 1},
      // A change of owner that the filesystem does not support is no error;
      // a failing one is. (32-bit x86 programs make fchown, fcntl and
      // ftruncate under other names: fchown32, fcntl64, ftruncate64.)
      {.name = "the owner's change is not supported",
       .injected = {"-e", "trace=fchown,fchown32", "-e", "inject=fchown,fchown32:error=EINVAL"},
       .dictionary = fresh},
      {.name = "the owner's change fails",
       .injected = {"-e", "trace=fchown,fchown32", "-e", "inject=fchown,fchown32:error=EIO"},
       .err = "Error: cannot create alphadictionary.txt: Input/output error\n",
       .dictionary = kOldDictionary,
       .status = 1},
      {.name = "rewritten in place, its lock interrupted",
       .arrange = takesNoNewFile,
       .injected =  // The first three calls look at the standard streams; the fourth locks.
       {"-e", "trace=fcntl,fcntl64", "-e", "inject=fcntl,fcntl64:error=EINTR:when=4"},
       .prepare = Unprivileged,
       .dictionary = fresh,
       .countsCallsFromStart = true},
      // The fourth call takes the build's turn, the fifth the turnstile that
      // stops new lookups, the sixth the readers' lock.
      {.name = "rewritten in place, the readers' lock fails",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=fcntl,fcntl64", "-e", "inject=fcntl,fcntl64:error=ENOLCK:when=6"},
       .prepare = Unprivileged,
       .err = "Error: cannot lock alphadictionary.txt: No locks available\n",
       .dictionary = kOldDictionary,
       .status = 1,
       .countsCallsFromStart = true},
      {.name = "rewritten in place, the turnstile fails",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=fcntl,fcntl64", "-e", "inject=fcntl,fcntl64:error=ENOLCK:when=5"},
       .prepare = Unprivileged,
       .err = "Error: cannot lock alphadictionary.txt: No locks available\n",
       .dictionary = kOldDictionary,
       .status = 1,
       .countsCallsFromStart = true},
      {.name = "rewritten in place, its turn's lock fails",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=fcntl,fcntl64", "-e", "inject=fcntl,fcntl64:error=ENOLCK:when=4"},
       .prepare = Unprivileged,
       .err = "Error: cannot lock alphadictionary.txt: No locks available\n",
       .dictionary = kOldDictionary,
       .status = 1,
       .countsCallsFromStart = true},
      // The new version is complete before the old file changes, and the
      // part past the old end is written first, which changes nothing old: a
      // failure up to then keeps it whole. A failure after it, or where the
      // file cannot be cut back, says that the dictionary is lost.
      {.name = "rewritten in place, the part past its old end cannot be written",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=write", "-e", "inject=write:error=EIO:when=1"},
       .prepare = Unprivileged,
       .err = "Error: cannot write alphadictionary.txt: Input/output error\n",
       .dictionary = kOldDictionary,
       .status = 1,
       .onTheDictionary = true},
      {.name = "rewritten in place, a filesystem that reserves no room, full",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=fallocate,write", "-e", "inject=fallocate:error=EOPNOTSUPP", "-e",
                    "inject=write:error=ENOSPC:when=1"},
       .prepare = Unprivileged,
       .err = "Error: cannot write alphadictionary.txt: No space left on device\n",
       .dictionary = kOldDictionary,
       .status = 1,
       .onTheDictionary = true},
      {.name = "rewritten in place, the part past its old end and the cut back fail",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=write,ftruncate,ftruncate64", "-e", "inject=write:error=EIO:when=1", "-e",
                    "inject=ftruncate,ftruncate64:error=EIO"},
       .prepare = Unprivileged,
       .err = "Error: alphadictionary.txt is left incomplete: the copy over it failed: Input/output error\n",
       .status = 1,
       .onTheDictionary = true},
      {.name = "rewritten in place, the copy fails midway",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=write", "-e", "inject=write:error=EIO:when=2"},
       .prepare = Unprivileged,
       .err = "Error: alphadictionary.txt is left incomplete: the copy over it failed: Input/output error\n",
       .dictionary = kOldDictionary + fresh.substr(kOldDictionary.size()),
       .status = 1,
       .onTheDictionary = true},
      {.name = "rewritten in place, its cut to the shorter new version fails",
       .arrange =
           [&](const TempFolder& folder) {
             WriteFile(folder / "alphadictionary.txt", longerOld);
             takesNoNewFile(folder);
           },
       .injected = {"-e", "trace=ftruncate,ftruncate64", "-e", "inject=ftruncate,ftruncate64:error=EIO"},
       .prepare = Unprivileged,
       .err = "Error: alphadictionary.txt is left incomplete: the copy over it failed: Input/output error\n",
       .dictionary = fresh + longerOld.substr(fresh.size()),
       .status = 1,
       .onTheDictionary = true},
      {.name = "rewritten in place, its sync fails",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO"},
       .prepare = Unprivileged,
       .err = "Error: alphadictionary.txt was replaced, but the change may not survive a power cut: cannot sync it: "
              "Input/output error\n",
       .dictionary = fresh,
       .status = 1,
       .onTheDictionary = true},
      {.name = "rewritten in place, no room for the new version",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=fallocate", "-e", "inject=fallocate:error=ENOSPC"},
       .prepare = Unprivileged,
       .err = "Error: cannot write alphadictionary.txt: No space left on device\n",
       .dictionary = kOldDictionary,
       .status = 1,
       .reservesRoom = true},
      {.name = "rewritten in place, a filesystem that reserves no room",
       .arrange = takesNoNewFile,
       .injected = {"-e", "trace=fallocate", "-e", "inject=fallocate:error=EOPNOTSUPP"},
       .prepare = Unprivileged,
       .dictionary = fresh},
      // The kernel follows a link through "./" without end; the path that
      // names where it leads must still fit PATH_MAX.
      {.name = "links whose path passes PATH_MAX",
       .arrange =
           [](const TempFolder& folder) {
             std::string dots;
             while (dots.size() < 4000) dots += "./";
             std::filesystem::remove(folder / "alphadictionary.txt");
             std::filesystem::create_symlink(dots + "second", folder / "alphadictionary.txt");
             std::filesystem::create_symlink(dots.substr(0, 200) + "target", folder / "second");
           },
       .err = "Error: cannot create alphadictionary.txt: File name too long\n",
       .status = 1},
  };
  // Why a row cannot run here, or null.
  const auto WhyLeftOut = [&](const StepCase& c, const std::string& folder) -> const char* {
    if (!c.injected.empty() && !HaveStrace()) return "strace is not installed";
    if (c.hidesProc && geteuid() != 0) return "hiding /proc needs root";
    if (c.hidesProc && kSanitized) return "the sanitizer reads /proc itself";
    if (c.countsCallsFromStart && Emulated()) return "the emulator makes calls of its own";
    if (c.reservesRoom && !kReservesRoom) return "built without fallocate";
    if (c.unnamedOnly && !UnnamedNewFilesIn(folder)) return "the new file starts with a name here";
    return nullptr;
  };
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (const StepCase& c : cases) {
      // The rows of the unnamed new file alone do not apply to the named one.
      if (c.unnamedOnly && builder.path != kBuilders[0].path) continue;
      TempFolder folder;
      if (const char* reason = WhyLeftOut(c, folder.path())) {
        leftOut.Add(std::string(builder.name) + ", " + c.name, reason);
        continue;
      }
      WriteFile(folder / "dictionary.txt", "act cat");
      WriteFile(folder / "alphadictionary.txt", kOldDictionary);
      c.arrange(folder);
      const std::string files = ListFolder(folder.path());
      TempFolder traces;
      // Where the build runs as another user, so does strace, which writes
      // the trace.
      chmod(traces.path().c_str(), 0777);
      std::vector<std::string> options = c.injected;
      if (c.onTheDictionary) options.insert(options.begin(), {"-P", folder / "alphadictionary.txt"});
      Outcome outcome = c.injected.empty()
                            ? RunProgram(builder.path, folder.path(), "", c.prepare)
                            : RunTraced(options, traces / "trace", builder.path, folder.path(), c.prepare);
      chmod(folder.path().c_str(), 0755);
      EXPECT_EQ(outcome.err, c.err) << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, c.status) << builder.name << ", " << c.name;
      EXPECT_EQ(ListFolder(folder.path()), files) << builder.name << ", " << c.name;
      if (!c.dictionary.empty()) {
        EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), c.dictionary) << builder.name << ", " << c.name;
      }
    }
  }
  leftOut.SkipIfAny();
}

// A rename that fails (the dictionary's name taken by a folder while the
// build reads its word list from a pipe) is an error that leaves nothing.
TEST(ReplacementFaults, FailedRenameLeavesNothing) {
  for (const Builder& builder : kBuilders) {
    TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "dictionary.txt").c_str(), 0644), 0);
    pid_t writer = fork();
    if (writer == 0) {
      int list = open((folder / "dictionary.txt").c_str(), O_WRONLY);
      if (list < 0 || write(list, "act cat\n", 8) != 8) _exit(1);
      // Once the build reads the list, its new file is open.
      for (int queued = 1; queued > 0; usleep(1000)) {
        ioctl(list, FIONREAD, &queued);
        // A build that ended before it read the list leaves no reader.
        int reader = open((folder / "dictionary.txt").c_str(), O_WRONLY | O_NONBLOCK);
        if (reader < 0) _exit(1);
        close(reader);
      }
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

// The new dictionary's data is on the disk before it takes the name, and the
// rename is on the disk before the build reports success: the last write to
// the new file comes before its sync, the sync before the rename, the rename
// before the folder's sync.
TEST(ReplacementFaults, NewDictionaryIsDurableBeforeItIsReported) {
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
TEST(ReplacementFaults, FolderSyncFailureIsReportedAfterTheReplacement) {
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

// Every file a build makes is created with rights for its owner alone, so
// that no other user can open it before it has its rights and keep reading
// it: a new file without a name or with one (no /proc to name it through),
// and the new version made in the system's temporary folder. The
// dictionary still gets the old one's mode, or a first one what the umask
// gives.
TEST(ReplacementFaults, NewFilesAreCreatedForTheirOwnerAlone) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  struct {
    const char* name;
    bool hasOld;
    bool takesNoNewFile;
    bool hidesProc;
    unsigned mode;
  } cases[] = {
      {"a 0600 dictionary", true, false, false, 0600},
      {"a 0600 dictionary, no /proc", true, false, true, 0600},
      {"a first dictionary, no /proc", false, false, true, 0644},
      {"a 0640 dictionary in a folder that takes no new file", true, true, false, 0640},
  };
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      const std::string where = std::string(builder.name) + ", " + c.name;
      if ((c.hidesProc || c.takesNoNewFile) && (geteuid() != 0 || kSanitized)) {
        leftOut.Add(where, geteuid() != 0 ? "needs root" : "left out under the sanitizers");
        continue;
      }
      Workplace workplace(10);
      const std::string dictionary = workplace.folder / "alphadictionary.txt";
      if (c.hasOld) {
        chmod(dictionary.c_str(), c.mode);
        if (c.takesNoNewFile) {
          ASSERT_EQ(chown(dictionary.c_str(), kNobody, kNobody), 0);
        }
      } else {
        std::filesystem::remove(dictionary);
      }
      if (c.takesNoNewFile) chmod(workplace.folder.path().c_str(), 0555);
      TempFolder traces;
      chmod(traces.path().c_str(), 0777);
      Outcome outcome =
          RunTraced({"-e", "trace=open,openat,creat"}, traces / "trace", builder.path, workplace.folder.path(), [&] {
            umask(022);
            if (c.hidesProc) WithoutProc();
            if (c.takesNoNewFile) Unprivileged();
          });
      chmod(workplace.folder.path().c_str(), 0755);
      EXPECT_EQ(outcome.status, 0) << where << ": " << outcome.err;
      const std::vector<std::string> created = CreatingCalls(traces / "trace");
      EXPECT_FALSE(created.empty()) << where;
      for (const std::string& call : created) {
        EXPECT_NE(call.find(", 0600)"), std::string::npos) << where << ": " << call;
      }
      struct stat info;
      ASSERT_EQ(stat(dictionary.c_str(), &info), 0) << where;
      EXPECT_EQ(info.st_mode & 07777, c.mode) << where;
      EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << where;
    }
  }
  leftOut.SkipIfAny();
}

// How the folder refuses the new file decides what follows: a filesystem
// without unnamed files gets a named one, and the old dictionary is replaced
// (a hard link to it keeps the old records); a folder that takes no new file
// has the dictionary rewritten in place (the hard link shows the new ones).
TEST(ReplacementFaults, RefusedNewFilesLeadToTheRightFallback) {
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

// Through a symbolic link into another folder, the folder synced after the
// rename is the one the link leads to, where the rename was.
TEST(ReplacementFaults, FolderSyncedIsTheOneTheLinkLeadsTo) {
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
TEST(ReplacementFaults, FailedCloseOfTheWrittenFileIsAWriteError) {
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
      // Closed after the copy over it is synced, the dictionary rewritten in
      // place is the new one.
      EXPECT_EQ(outcome.err, c.inPlace ? "Error: alphadictionary.txt was replaced, but the change may not survive a "
                                         "power cut: cannot sync it: Input/output error\n"
                                       : "Error: cannot write alphadictionary.txt: Input/output error\n")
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
TEST(ReplacementFaults, WritebackCoversTheFileInOrder) {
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
TEST(ReplacementFaults, FolderThatCannotBeReadHasItsFilesystemSynced) {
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
      {.name = "synced", .dictionaryMode = 0644, .injected = {}, .err = "", .status = 0, .synced = true},
      {.name = "the new dictionary cannot be read either",
       .dictionaryMode = 0200,
       .injected = {},
       .err = notDurable + "Permission denied\n",
       .status = 1,
       .synced = false},
      {.name = "the sync fails",
       .dictionaryMode = 0644,
       .injected = {"-e", "inject=syncfs:error=EIO"},
       .err = notDurable + "Input/output error\n",
       .status = 1,
       .synced = true},
  };
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
#ifndef ANAGRAM_HAVE_SYNCFS
      if (!c.injected.empty()) {
        leftOut.Add(std::string(builder.name) + ", " + c.name,
                    "without syncfs the whole system is synced, which cannot fail");
        continue;
      }
#endif
      Workplace workplace(10);
      TempFolder traces;
      const std::string folder = workplace.folder.path();
      chmod((folder + "/alphadictionary.txt").c_str(), c.dictionaryMode);
      if (geteuid() == 0) {
        for (const char* file : {"", "/dictionary.txt", "/alphadictionary.txt"}) {
          ASSERT_EQ(chown((folder + file).c_str(), kNobody, kNobody), 0);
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
  leftOut.SkipIfAny();
}

// A lookup while a rebuild stands still half-way sees the old dictionary
// whole; a lookup after it, the new one.
TEST(ReplacementFaults, LookupsDuringRebuildsSeeAWholeDictionary) {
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
