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
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/fault.h"
#include "tests/process.h"

namespace {

#ifdef ANAGRAM_HAVE_STATX
constexpr bool kReadsFolderFlags = true;
#else
constexpr bool kReadsFolderFlags = false;
#endif

#ifdef ANAGRAM_HAVE_FALLOCATE
constexpr bool kReservesRoom = true;
#else
constexpr bool kReservesRoom = false;
#endif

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

bool Skipped(const RefusingFolder& folder) {
  return (folder.needsRoot && geteuid() != 0) || (folder.needsFolderFlags && !kReadsFolderFlags);
}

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
  for (const Builder& builder : kBuilders) {
    for (const RefusingFolder& refusing : kRefusingFolders) {
      if (Skipped(refusing)) continue;
      for (const auto& failure : failures) {
        Workplace workplace(10);
        failure.arrange(workplace.folder);
        const std::string files = workplace.Files();
        std::unique_ptr<FileFlag> flag;
        if (!refusing.arrange(workplace.folder, flag)) continue;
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
}

// A build stopped by a signal while it reads its word list, in a folder that
// refuses the rename, leaves the old dictionary whole and nothing beside it:
// SIGKILL too, since the new version has no name.
TEST(InPlaceFaults, SignalsBeforeTheCopyKeepTheOldDictionary) {
  for (const Builder& builder : kBuilders) {
    for (const RefusingFolder& refusing : kRefusingFolders) {
      if (Skipped(refusing)) continue;
      for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        Workplace workplace(200000);
        std::unique_ptr<FileFlag> flag;
        if (!refusing.arrange(workplace.folder, flag)) continue;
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
}

// A signal that comes during the copy over the old dictionary (strace sends
// it as the copy starts) ends the build only once the copy is whole: the
// dictionary is the new one, whole, and nothing is beside it.
TEST(InPlaceFaults, SignalsDuringTheCopyActOnceItIsWhole) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const Builder& builder : kBuilders) {
    for (const RefusingFolder& refusing : kRefusingFolders) {
      if (Skipped(refusing)) continue;
      for (const char* signal : {"SIGTERM", "SIGINT", "SIGHUP"}) {
        Workplace workplace(20000);
        std::unique_ptr<FileFlag> flag;
        if (!refusing.arrange(workplace.folder, flag)) continue;
        TempFolder traces;
        chmod(traces.path().c_str(), 0777);
        Outcome outcome = RunTraced({"-e", "trace=ftruncate", "-e", std::string("inject=ftruncate:signal=") + signal},
                                    traces / "trace", builder.path, workplace.folder.path(), refusing.builder);
        flag.reset();
        chmod(workplace.folder.path().c_str(), 0755);
        const std::string where = std::string(builder.name) + ", " + refusing.name + ", " + signal;
        EXPECT_GT(outcome.status, 128) << where;
        EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << where;
        EXPECT_EQ(workplace.Files(), kBothFiles) << where;
      }
    }
  }
}

// A dictionary mounted over its name, from a filesystem too small for the new
// version: the build fails before the copy and keeps the old dictionary
// whole; a signal during the copy where there is room acts once it is whole.
// Nothing is left beside the dictionary. The mounts are made in the test's
// own mount namespace, so that they go with the test.
TEST(InPlaceFaults, DictionaryMountedFromASmallFilesystem) {
  if (!InMountNamespaceOfItsOwn()) GTEST_SKIP() << "this user cannot mount";
  if (!kReservesRoom) GTEST_SKIP() << "built without fallocate, through which room is reserved";
  struct {
    const char* name;
    int fillerWords;
    std::vector<std::string> injected;
    std::string err;
    bool replaced;
  } cases[] = {
      {"too small", 20000, {}, "Error: cannot write alphadictionary.txt: No space left on device\n", false},
      {"a signal during the copy", 100, {"-e", "trace=ftruncate", "-e", "inject=ftruncate:signal=SIGTERM"}, "", true},
  };
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      if (!c.injected.empty() && !HaveStrace()) continue;
      Workplace workplace(c.fillerWords);
      TempFolder small;
      ASSERT_EQ(mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=64k"), 0);
      WriteFile(small / "mounted", kOldDictionary);
      const std::string dictionary = workplace.folder / "alphadictionary.txt";
      ASSERT_EQ(mount((small / "mounted").c_str(), dictionary.c_str(), nullptr, MS_BIND, nullptr), 0);
      TempFolder traces;
      Outcome outcome = c.injected.empty()
                            ? RunProgram(builder.path, workplace.folder.path(), "")
                            : RunTraced(c.injected, traces / "trace", builder.path, workplace.folder.path());
      umount2(dictionary.c_str(), MNT_DETACH);
      const std::string mounted = ReadFile(small / "mounted");
      const std::string smallFiles = ListFolder(small.path());
      umount2(small.path().c_str(), MNT_DETACH);
      const std::string where = std::string(builder.name) + ", " + c.name;
      if (c.replaced) {
        EXPECT_GT(outcome.status, 128) << where;
      } else {
        EXPECT_EQ(outcome.err, c.err) << where;
        EXPECT_EQ(outcome.status, 1) << where;
      }
      EXPECT_EQ(mounted, c.replaced ? RecordsOf(workplace.words) : kOldDictionary) << where;
      EXPECT_EQ(smallFiles, "mounted\n") << where;
      EXPECT_EQ(workplace.Files(), kBothFiles) << where;
    }
  }
}
