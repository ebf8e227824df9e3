// The roads where no rename can replace the dictionary: folders that take no
// new file, append-only folders, sticky folders holding another user's
// dictionary, and a dictionary mounted over its name. The new version is
// complete before the old dictionary is touched, so failures and signals
// before the copy keep the old one whole, signals during the copy act just
// after it, and a disk too small is found before it. POSIX only, most cases
// as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/fault.h"
#include "tests/left_out_rows.h"
#include "tests/process.h"

namespace {

// A folder where no rename can replace the dictionary, as a build meets it.
struct RefusingFolder {
  const char* name;
  // Makes the folder refuse; returns false where this user or filesystem
  // cannot.
  std::function<bool(const TempFolder&, std::unique_ptr<FileFlag>&)> arrange;
  std::function<void()> builder;  // runs in the build's child: the builder's user
  bool needsRoot;
  bool needsFolderFlags;
};

const RefusingFolder kRefusingFolders[] = {
    {"an append-only folder",
     [](const TempFolder& folder, std::unique_ptr<FileFlag>& flag) {
       flag = std::make_unique<FileFlag>(folder.path(), FS_APPEND_FL);
       return flag->made();
     },
     [] {}, true, true},
    {"a sticky folder holding another user's dictionary",
     [](const TempFolder& folder, std::unique_ptr<FileFlag>&) {
       chmod((folder / "alphadictionary.txt").c_str(), 0666);
       chmod(folder.path().c_str(), 01777);
       return true;
     },
     Unprivileged, true, false},
    {"a folder that takes no new file, holding a writable dictionary",
     [](const TempFolder& folder, std::unique_ptr<FileFlag>&) {
       chmod((folder / "alphadictionary.txt").c_str(), 0666);
       chmod(folder.path().c_str(), 0555);
       return true;
     },
     Unprivileged, true, false},
};

// Why this machine cannot make the folder, or null.
const char* WhyNot(const RefusingFolder& folder) {
  if (folder.needsRoot && geteuid() != 0) return "it needs root";
  if (folder.needsFolderFlags && !kReadsFolderFlags)
    return "built without statx, through which the folder's flags are read";
  return nullptr;
}

// strace's options that send `signal` to a build at its first write to the
// workplace's dictionary: the copy's.
std::vector<std::string> SignalAtTheCopy(const Workplace& workplace, const std::string& signal) {
  return {"-P", workplace.folder / "alphadictionary.txt",   "-e", "trace=write,fchmod,fsync,ftruncate,fcntl",
          "-e", "inject=write:signal=" + signal + ":when=1"};
}

// A filesystem of 256 KiB of `type`, ext2 (which reserves no room ahead of a
// write) or ext4 without a journal (which keeps what a reservation that
// failed part-way took), made in an image file and mounted at `at` through a
// loop device for as long as this lives.
class LoopMount {
 public:
  LoopMount(const std::string& type, const std::string& image, const std::string& at) : at_(at) {
    const std::string make = "truncate -s 256K '" + image + "' && mkfs." + type + " -q -F " +
                             (type == "ext4" ? "-O ^has_journal '" : "'") + image + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      why_ = "mkfs." + type + " is not installed";
      return;
    }
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    int number = control < 0 ? -1 : ioctl(control, LOOP_CTL_GET_FREE);
    if (control >= 0) close(control);
    device_ = "/dev/loop" + std::to_string(number);
    int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
    loop_ = number < 0 ? -1 : open(device_.c_str(), O_RDWR | O_CLOEXEC);
    bool attached = file >= 0 && loop_ >= 0 && ioctl(loop_, LOOP_SET_FD, file) == 0;
    if (file >= 0) close(file);
    if (!attached) {
      why_ = "no loop device can be had here";
      return;
    }
    made_ = mount(device_.c_str(), at_.c_str(), type.c_str(), 0, nullptr) == 0;
    if (!made_) why_ = "this kernel mounts no " + type;
  }
  ~LoopMount() {
    if (made_) umount2(at_.c_str(), MNT_DETACH);
    if (loop_ >= 0) {
      ioctl(loop_, LOOP_CLR_FD, 0);
      close(loop_);
    }
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  bool made() const { return made_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_;
  std::string device_;
  std::string why_;
  int loop_ = -1;
  bool made_ = false;
};

}  // namespace

// A failure before the new version is complete keeps the old dictionary
// whole in every folder that refuses the rename: standard output that cannot
// be written (a full device of the test's own), a word list that cannot be
// read.
TEST(InPlaceFaults, FailuresBeforeTheCopyKeepTheOldDictionary) {
  TempFolder devices;
  const std::string full = devices / "full";
  if (geteuid() != 0 || mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "a full device of the test's own needs root";
  }
  chmod(full.c_str(), 0666);
  struct {
    const char* name;
    std::function<void(const TempFolder&)> arrange;
    std::function<void()> prepare;
    std::string err;
  } failures[] = {
      {"standard output is a full device", [](const TempFolder&) {},
       [&] {
         int descriptor = open(full.c_str(), O_WRONLY);
         if (descriptor < 0 || dup2(descriptor, STDOUT_FILENO) < 0) _exit(125);
       },
       "Error: cannot write standard output: No space left on device\n"},
      {"the word list is a folder",
       [](const TempFolder& folder) {
         std::filesystem::remove(folder / "dictionary.txt");
         mkdir((folder / "dictionary.txt").c_str(), 0755);
       },
       [] {}, "Error: cannot read dictionary.txt: Is a directory\n"},
  };
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (const RefusingFolder& refusing : kRefusingFolders) {
      if (const char* why = WhyNot(refusing)) {
        leftOut.Add(std::string(builder.name) + ", " + refusing.name, why);
        continue;
      }
      for (const auto& failure : failures) {
        Workplace workplace(10);
        failure.arrange(workplace.folder);
        const std::string files = workplace.Files();
        std::unique_ptr<FileFlag> flag;
        if (!refusing.arrange(workplace.folder, flag)) {
          leftOut.Add(std::string(builder.name) + ", " + refusing.name, "this filesystem cannot make it");
          continue;
        }
        Outcome outcome = RunProgram(builder.path, workplace.folder.path(), "", [&] {
          failure.prepare();
          refusing.builder();
        });
        flag.reset();
        chmod(workplace.folder.path().c_str(), 0755);
        const std::string where = std::string(builder.name) + ", " + refusing.name + ", " + failure.name;
        EXPECT_EQ(outcome.err, failure.err) << where;
        EXPECT_EQ(outcome.status, 1) << where;
        EXPECT_EQ(workplace.Dictionary(), kOldDictionary) << where;
        EXPECT_EQ(workplace.Files(), files) << where;
      }
    }
  }
  leftOut.SkipIfAny();
}

// A build stopped by a signal while it reads its word list, in a folder that
// refuses the rename, leaves the old dictionary whole and nothing beside it:
// SIGKILL too, since the new version has no name.
TEST(InPlaceFaults, SignalsBeforeTheCopyKeepTheOldDictionary) {
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (const RefusingFolder& refusing : kRefusingFolders) {
      if (const char* why = WhyNot(refusing)) {
        leftOut.Add(std::string(builder.name) + ", " + refusing.name, why);
        continue;
      }
      for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        Workplace workplace(200000);
        std::unique_ptr<FileFlag> flag;
        if (!refusing.arrange(workplace.folder, flag)) {
          leftOut.Add(std::string(builder.name) + ", " + refusing.name, "this filesystem cannot make it");
          continue;
        }
        const std::string where = std::string(builder.name) + ", " + refusing.name + ", " + strsignal(signal);
        {
          StalledBuild build(workplace.folder.path(), refusing.builder, builder.path);
          kill(build.pid(), signal);
          EXPECT_EQ(build.Finish(), 128 + signal) << where;
        }
        flag.reset();
        chmod(workplace.folder.path().c_str(), 0755);
        EXPECT_EQ(workplace.Dictionary(), kOldDictionary) << where;
        EXPECT_EQ(workplace.Files(), kBothFiles) << where;
      }
    }
  }
  leftOut.SkipIfAny();
}

// A signal that comes during the copy over the old dictionary (strace sends
// it at the copy's first write) ends the build only once the copy is whole:
// the dictionary is the new one, whole, and nothing is beside it.
TEST(InPlaceFaults, SignalsDuringTheCopyActOnceItIsWhole) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (const RefusingFolder& refusing : kRefusingFolders) {
      if (const char* why = WhyNot(refusing)) {
        leftOut.Add(std::string(builder.name) + ", " + refusing.name, why);
        continue;
      }
      for (const char* signal : {"SIGTERM", "SIGINT", "SIGHUP"}) {
        Workplace workplace(20000);
        std::unique_ptr<FileFlag> flag;
        if (!refusing.arrange(workplace.folder, flag)) {
          leftOut.Add(std::string(builder.name) + ", " + refusing.name, "this filesystem cannot make it");
          continue;
        }
        TempFolder traces;
        chmod(traces.path().c_str(), 0777);
        Outcome outcome = RunTraced(SignalAtTheCopy(workplace, signal), traces / "trace", builder.path,
                                    workplace.folder.path(), refusing.builder);
        flag.reset();
        chmod(workplace.folder.path().c_str(), 0755);
        const std::string where = std::string(builder.name) + ", " + refusing.name + ", " + signal;
        EXPECT_GT(outcome.status, 128) << where;
        EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << where;
        EXPECT_EQ(workplace.Files(), kBothFiles) << where;
      }
    }
  }
  leftOut.SkipIfAny();
}

// A dictionary mounted over its name, from a filesystem too small for the new
// version: the build fails before the copy and keeps the old dictionary
// whole and the filesystem's free room as it was, on a filesystem that
// reserves room (a memory filesystem), one that reserves none (ext2) and one
// that keeps what a failed reservation took (ext4), each but the first from
// an image of the test's own; a signal during the copy where there is room
// acts once it is whole. Nothing is left beside the dictionary. The mounts are made in the test's own mount
// namespace, so that they go with the test.
TEST(InPlaceFaults, DictionaryMountedFromASmallFilesystem) {
  if (!InMountNamespaceOfItsOwn()) GTEST_SKIP() << "this user cannot mount";
  struct {
    const char* name;
    int fillerWords;
    std::vector<std::string> injected;
    std::string err;
    bool replaced;
  } cases[] = {
      {"too small", 20000, {}, "Error: cannot write alphadictionary.txt: No space left on device\n", false},
      {"a signal during the copy", 100, {"-e", "trace=write", "-e", "inject=write:signal=SIGTERM:when=1"}, "", true},
  };
  LeftOutRows leftOut;
  for (const char* filesystem : {"tmpfs", "ext2", "ext4"}) {
    for (const Builder& builder : kBuilders) {
      for (const auto& c : cases) {
        const std::string where = std::string(filesystem) + ", " + builder.name + ", " + c.name;
        if (!c.injected.empty() && !HaveStrace()) {
          leftOut.Add(where, "strace is not installed");
          continue;
        }
        Workplace workplace(c.fillerWords);
        TempFolder small, image;
        std::unique_ptr<LoopMount> loop;
        if (std::string(filesystem) == "tmpfs") {
          ASSERT_EQ(mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=64k"), 0);
        } else {
          loop = std::make_unique<LoopMount>(filesystem, image / "filesystem.img", small.path());
          if (!loop->made()) {
            leftOut.Add(where, loop->why());
            continue;
          }
        }
        WriteFile(small / "mounted", kOldDictionary);
        struct statvfs before, after;
        ASSERT_EQ(statvfs(small.path().c_str(), &before), 0);
        const std::string dictionary = workplace.folder / "alphadictionary.txt";
        ASSERT_EQ(mount((small / "mounted").c_str(), dictionary.c_str(), nullptr, MS_BIND, nullptr), 0);
        TempFolder traces;
        std::vector<std::string> options = {"-P", dictionary};
        options.insert(options.end(), c.injected.begin(), c.injected.end());
        Outcome outcome = c.injected.empty()
                              ? RunProgram(builder.path, workplace.folder.path(), "")
                              : RunTraced(options, traces / "trace", builder.path, workplace.folder.path());
        umount2(dictionary.c_str(), MNT_DETACH);
        ASSERT_EQ(statvfs(small.path().c_str(), &after), 0);
        const std::string mounted = ReadFile(small / "mounted");
        const std::string smallFiles = ListFolder(small.path());
        if (loop == nullptr) umount2(small.path().c_str(), MNT_DETACH);
        loop.reset();
        if (c.replaced) {
          EXPECT_GT(outcome.status, 128) << where;
        } else {
          EXPECT_EQ(outcome.err, c.err) << where;
          EXPECT_EQ(outcome.status, 1) << where;
          // ext4 may keep a block of its own bookkeeping for the file.
          constexpr fsblkcnt_t kBookkeepingBlocks = 4;
          EXPECT_GE(after.f_bfree + kBookkeepingBlocks, before.f_bfree)
              << where << ": the room the build took is not given back";
        }
        EXPECT_EQ(mounted, c.replaced ? RecordsOf(workplace.words) : kOldDictionary) << where;
        // ext2 and ext4 keep a folder of their own for lost files.
        EXPECT_EQ(smallFiles, std::string(filesystem) == "tmpfs" ? "mounted\n" : "lost+found\nmounted\n") << where;
        EXPECT_EQ(workplace.Files(), kBothFiles) << where;
      }
    }
  }
  leftOut.SkipIfAny();
}

// A signal during the copy acts only once the dictionary has its whole mode
// again and is synced: a builder who owns a set-user-ID dictionary, in a
// folder it may not write, gets both back before the signal ends it.
TEST(InPlaceFaults, SignalDuringTheCopyActsOnceTheModeAndTheSyncAreDone) {
  if (geteuid() != 0) GTEST_SKIP() << "a dictionary of another user's needs root";
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const Builder& builder : kBuilders) {
    Workplace workplace(20000);
    const std::string dictionary = workplace.folder / "alphadictionary.txt";
    ASSERT_EQ(chown(dictionary.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(dictionary.c_str(), 04754), 0);
    chmod(workplace.folder.path().c_str(), 0555);
    TempFolder traces;
    chmod(traces.path().c_str(), 0777);
    Outcome outcome = RunTraced(SignalAtTheCopy(workplace, "SIGTERM"), traces / "trace", builder.path,
                                workplace.folder.path(), Unprivileged);
    chmod(workplace.folder.path().c_str(), 0755);
    EXPECT_EQ(outcome.status, 128 + SIGTERM) << builder.name;
    EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << builder.name;
    struct stat info;
    ASSERT_EQ(stat(dictionary.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 04754u) << builder.name;
    std::vector<std::string> calls = TracedCalls(traces / "trace");
    auto lastWrite = std::find_if(calls.rbegin(), calls.rend(), [](const std::string& call) {
                       return call.starts_with("write(");
                     }).base();
    auto mode =
        std::find_if(lastWrite, calls.end(), [](const std::string& call) { return call.starts_with("fchmod("); });
    auto sync = std::find_if(mode, calls.end(), [](const std::string& call) { return call.starts_with("fsync("); });
    EXPECT_NE(sync, calls.end()) << builder.name << ": the mode, then the sync, after the last write";
    EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name;
  }
}

// The new version made in the system's temporary folder, where the build
// may not write its own, fails there with what failed there named, and keeps
// the old dictionary: a full, a read-only and a closed temporary folder,
// each a memory filesystem of the child's own.
TEST(InPlaceFaults, TemporaryFolderFaultsAreNamedAndKeepTheOldDictionary) {
  if (geteuid() != 0) GTEST_SKIP() << "a temporary folder of the test's own needs root";
  if (ProgramsInTemporaryFolder()) GTEST_SKIP() << "the programs are in /tmp, which the test's own would hide";
  struct {
    const char* name;
    std::string options;
    std::string err;
  } cases[] = {
      {"full", "size=64k,mode=1777", "Error: cannot write a temporary file in /tmp: No space left on device\n"},
      {"read-only", "ro,mode=1777", "Error: cannot create a temporary file in /tmp: Read-only file system\n"},
      {"not writable", "mode=0755", "Error: cannot create a temporary file in /tmp: Permission denied\n"},
  };
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      Workplace workplace(20000);
      chmod((workplace.folder / "alphadictionary.txt").c_str(), 0666);
      chmod(workplace.folder.path().c_str(), 0555);
      Outcome outcome = RunProgram(builder.path, workplace.folder.path(), "", [&] {
        WithTemporaryFolder(c.options);
        Unprivileged();
      });
      chmod(workplace.folder.path().c_str(), 0755);
      EXPECT_EQ(outcome.err, c.err) << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, 1) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Dictionary(), kOldDictionary) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << c.name;
    }
  }
}

// A writable dictionary mounted over its name in a read-only folder, as
// containers give one, is rewritten in place; without the mount the same
// folder refuses the build and keeps the dictionary.
TEST(InPlaceFaults, DictionaryMountedIntoAReadOnlyFolder) {
  if (ProgramsInTemporaryFolder()) GTEST_SKIP() << "the programs are in /tmp, which the test's own would hide";
  if (!InMountNamespaceOfItsOwn()) GTEST_SKIP() << "this user cannot mount";
  for (const Builder& builder : kBuilders) {
    for (bool mounted : {true, false}) {
      Workplace workplace(100);
      TempFolder outside;
      const std::string folder = workplace.folder.path();
      const std::string dictionary = workplace.folder / "alphadictionary.txt";
      WriteFile(outside / "mounted", kOldDictionary);
      ASSERT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
      ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
      if (mounted) {
        ASSERT_EQ(mount((outside / "mounted").c_str(), dictionary.c_str(), nullptr, MS_BIND, nullptr), 0);
      }
      Outcome outcome = RunProgram(builder.path, folder, "", [] { WithTemporaryFolder("mode=1777"); });
      const std::string files = ListFolder(folder);
      const std::string seen = ReadFile(dictionary);
      if (mounted) umount2(dictionary.c_str(), MNT_DETACH);
      umount2(folder.c_str(), MNT_DETACH);
      const std::string where = std::string(builder.name) + (mounted ? ", mounted" : ", not mounted");
      EXPECT_EQ(outcome.err,
                mounted ? "" : "Error: cannot open alphadictionary.txt for writing: Read-only file system\n")
          << where;
      EXPECT_EQ(outcome.status, mounted ? 0 : 1) << where;
      EXPECT_EQ(mounted ? ReadFile(outside / "mounted") : seen, mounted ? RecordsOf(workplace.words) : kOldDictionary)
          << where;
      EXPECT_EQ(files, kBothFiles) << where;
      EXPECT_EQ(ListFolder(outside.path()), "mounted\n") << where;
    }
  }
}

// A lookup whose answers nobody reads (a pager, a paused terminal) has let
// the dictionary go before it prints them, so that a build that rewrites the
// dictionary in place meanwhile does not wait for it. The build is ended by
// an alarm should it wait all the same.
TEST(InPlaceFaults, LookupWhoseAnswersNobodyReadsKeepsNoBuildWaiting) {
  if (geteuid() != 0) GTEST_SKIP() << "a builder that may not write its folder needs root to arrange";
  constexpr int kMatches = 20000;  // far more answers than a pipe and the solver's buffer hold
  Workplace workplace(10);
  std::string old;
  for (int match = 0; match < kMatches; match++) old += "a, a\n";
  WriteFile(workplace.folder / "alphadictionary.txt", old);
  chmod((workplace.folder / "alphadictionary.txt").c_str(), 0666);
  chmod(workplace.folder.path().c_str(), 0555);
  Session solver(ANASOLVE_PATH, workplace.folder.path());
  ASSERT_TRUE(solver.ReadUntil("Enter scrambled word:  "));
  solver.Send("a\n");
  ASSERT_TRUE(solver.GoesOnWaiting());
  Outcome build = RunProgram(ANAPREP_PATH, workplace.folder.path(), "", [] {
    alarm(60);
    Unprivileged();
  });
  EXPECT_EQ(build.status, 0) << build.err;
  EXPECT_TRUE(workplace.Dictionary() == RecordsOf(workplace.words)) << "not the new dictionary";
  solver.Send("n\n\n");
  Outcome lookup = solver.Finish();
  chmod(workplace.folder.path().c_str(), 0755);
  EXPECT_EQ(Occurrences(lookup.out, "word: a\n"), static_cast<std::size_t>(kMatches));
}

// A first dictionary in an append-only folder, which no build could remove,
// appears whole or not at all: it is made whole without a name and only then
// named, so that a signal as it is named, a failed sync before, or a
// reservation that a copy would need leave either no dictionary or a whole
// one, and nothing beside it. (A build without unnamed files creates it
// before its copy, README says what can remain.)
TEST(InPlaceFaults, FirstDictionaryInAnAppendOnlyFolderAppearsWholeOrNotAtAll) {
  if (geteuid() != 0) GTEST_SKIP() << "an append-only folder needs root";
  if (!kReadsFolderFlags) GTEST_SKIP() << "built without statx, through which the folder's flags are read";
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    std::vector<std::string> injected;  // strace's options
    const char* err;
    int status;
    bool whole;  // a whole dictionary; else none
  };
  const Case cases[] = {
      {"a signal as it is named",
       {"-e", "trace=linkat", "-e", "inject=linkat:signal=SIGTERM"},
       "",
       128 + SIGTERM,
       true},
      {"a signal just before it is named",
       {"-e", "trace=fsync", "-e", "inject=fsync:signal=SIGTERM:when=1"},
       "",
       128 + SIGTERM,
       false},
      {"the sync before its name fails",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"},
       "Error: cannot write alphadictionary.txt: Input/output error\n",
       1,
       false},
      {"no room could be reserved", {"-e", "trace=fallocate", "-e", "inject=fallocate:error=ENOSPC"}, "", 0, true},
  };
  for (const Case& c : cases) {
    Workplace workplace(100);
    const std::string dictionary = workplace.folder / "alphadictionary.txt";
    std::filesystem::remove(dictionary);
    if (!UnnamedNewFilesIn(workplace.folder.path())) GTEST_SKIP() << "this build or filesystem has no unnamed files";
    FileFlag appendOnly(workplace.folder.path(), FS_APPEND_FL);
    if (!appendOnly.made()) GTEST_SKIP() << "this filesystem cannot make a folder append-only";
    TempFolder traces;
    Outcome outcome = RunTraced(c.injected, traces / "trace", ANAPREP_PATH, workplace.folder.path());
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    if (c.whole) {
      EXPECT_EQ(workplace.Files(), kBothFiles) << c.name;
      EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << c.name;
    } else {
      EXPECT_EQ(workplace.Files(), "dictionary.txt\n") << c.name;
    }
  }
}
