// Each road by which a build replaces the dictionary, held to the promises of
// the others: the roads that rewrite it in place (an append-only folder and a
// sticky folder holding another user's dictionary, where the new version is
// made in the dictionary's folder; a dictionary mounted over its name; a
// folder without the right to write it, where the new version is made in
// /tmp), a first dictionary on the rename road, and a device, written as a
// stream. TESTING.md's table of promises by roads names the test of each.
// POSIX only, as root: the builder is the user nobody, and the mounts are
// made in the test's own mount namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "tests/fault.h"
#include "tests/left_out_rows.h"
#include "tests/process.h"

namespace {

#ifdef ANAGRAM_HAVE_O_TMPFILE
constexpr bool kUnnamedFiles = true;
#else
constexpr bool kUnnamedFiles = false;
#endif

// Where the system tells a mount's root, a dictionary mounted over its name
// is found before the build; elsewhere a mount from the same filesystem only
// by the rename's refusal, the new version made beside it as on the rename
// road.
#if defined(ANAGRAM_HAVE_STATX) && defined(STATX_ATTR_MOUNT_ROOT)
constexpr bool kSeesMounts = true;
#else
constexpr bool kSeesMounts = false;
#endif

const std::string kNewRecords = "act, act\ncat, act\n";

// A workplace made to take one road, undone as it goes: the folder's flag,
// the mount over the dictionary, the folder's mode. Made after the workplace,
// so that it goes first.
struct Arrangement {
  explicit Arrangement(const Workplace& workplace) : folder(workplace.folder.path()) {}
  ~Arrangement() {
    flag.reset();
    if (mounted) umount2(Dictionary().c_str(), MNT_DETACH);
    chmod(folder.c_str(), 0755);
  }
  Arrangement(const Arrangement&) = delete;
  Arrangement& operator=(const Arrangement&) = delete;

  std::string Dictionary() const { return folder + "/alphadictionary.txt"; }

  // The names that a build left beside the dictionary and the word list, in
  // the folder and, where the dictionary is mounted, beside the mounted file.
  std::string LeftBeside() const {
    std::string left;
    for (const std::string& place : {folder, outside.path()}) {
      for (const auto& entry : std::filesystem::directory_iterator(place)) {
        const std::string name = entry.path().filename().string();
        if (name != "alphadictionary.txt" && name != "dictionary.txt" && name != "mounted") left += name + "\n";
      }
    }
    return left;
  }

  std::string folder;
  std::unique_ptr<FileFlag> flag;
  TempFolder outside;  // holds the file mounted over the dictionary
  bool mounted = false;
};

// A road that rewrites the dictionary in place, as the user nobody takes it.
struct Road {
  const char* name;
  // Makes the workplace take the road; the reason where this machine cannot,
  // else null.
  std::function<const char*(Arrangement&)> arrange;
  bool anotherUsersDictionary;  // the dictionary stays root's; else it is the builder's
  bool newVersionInTheFolder;   // where the new file has no name; else in /tmp
  bool mounts;                  // only in a mount namespace of the test's own
};

const char* GiveToNobody(const std::string& path) {
  return chown(path.c_str(), kNobody, kNobody) == 0 ? nullptr : "files cannot be given to the user nobody";
}

const Road kInPlaceRoads[] = {
    {"an append-only folder",
     [](Arrangement& a) -> const char* {
       if (!kReadsFolderFlags) return "built without statx, through which the folder's flags are read";
       if (const char* why = GiveToNobody(a.folder)) return why;
       if (const char* why = GiveToNobody(a.Dictionary())) return why;
       a.flag = std::make_unique<FileFlag>(a.folder, FS_APPEND_FL);
       return a.flag->made() ? nullptr : "this filesystem cannot make a folder append-only";
     },
     false, true, false},
    {"a sticky folder holding another user's dictionary",
     [](Arrangement& a) -> const char* {
       chmod(a.Dictionary().c_str(), 0666);
       chmod(a.folder.c_str(), 01777);
       return nullptr;
     },
     true, true, false},
    {"a dictionary mounted over its name",
     [](Arrangement& a) -> const char* {
       const std::string mounted = a.outside / "mounted";
       WriteFile(mounted, ReadFile(a.Dictionary()));
       if (const char* why = GiveToNobody(a.folder)) return why;
       if (const char* why = GiveToNobody(mounted)) return why;
       a.mounted = mount(mounted.c_str(), a.Dictionary().c_str(), nullptr, MS_BIND, nullptr) == 0;
       return a.mounted ? nullptr : "this user cannot mount";
     },
     false, true, true},
    {"a folder without the right to write it",
     [](Arrangement& a) -> const char* {
       if (const char* why = GiveToNobody(a.Dictionary())) return why;
       chmod(a.folder.c_str(), 0555);
       return nullptr;
     },
     false, false, false},
};

// Runs `body` for each builder on each road that this machine can make, in
// a fresh workplace of `fillerWords` words; the rows it could not make end
// the test skipped, named. `needsMountsSeen` leaves out the mount where it
// is found only by the rename's refusal.
void OnEveryRoad(
    int fillerWords,
    const std::function<void(const Builder&, const Road&, Workplace&, Arrangement&, const std::string&)>& body,
    bool needsMountsSeen = false) {
  if (geteuid() != 0) GTEST_SKIP() << "the roads need root to arrange, and another user to build";
  const bool mounts = InMountNamespaceOfItsOwn();
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (const Road& road : kInPlaceRoads) {
      const std::string where = std::string(builder.name) + ", " + road.name;
      if (road.mounts && !mounts) {
        leftOut.Add(where, "this user cannot mount");
        continue;
      }
      if (road.mounts && needsMountsSeen && !kSeesMounts) {
        leftOut.Add(where, "without a mount's root found first, the builds rename until the rename is refused");
        continue;
      }
      Workplace workplace(fillerWords);
      Arrangement arrangement(workplace);
      if (const char* why = road.arrange(arrangement)) {
        leftOut.Add(where, why);
        continue;
      }
      body(builder, road, workplace, arrangement, where);
    }
  }
  leftOut.SkipIfAny();
}

// strace's options that act on the build's calls on `dictionary` alone.
std::vector<std::string> OnTheDictionary(const std::string& dictionary, const std::vector<std::string>& options) {
  std::vector<std::string> all = {"-P", dictionary};
  all.insert(all.end(), options.begin(), options.end());
  return all;
}

}  // namespace

// A failure before the copy names where it happened, the dictionary's folder
// or /tmp, as the build made its new version there, and keeps the old
// dictionary: a file-size limit that the new version passes.
TEST(RoadFaults, FailuresAreNamedWhereTheyHappened) {
  OnEveryRoad(20000, [](const Builder& builder, const Road& road, Workplace& workplace, Arrangement& arrangement,
                        const std::string& where) {
    Outcome outcome = RunProgram(builder.path, workplace.folder.path(), "", [] {
      rlimit small{1 << 16, 1 << 16};
      signal(SIGXFSZ, SIG_DFL);
      if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(125);
      Unprivileged();
    });
    const bool unnamed = kUnnamedFiles && builder.path == kBuilders[0].path;
    const bool inTheFolder = (road.newVersionInTheFolder && unnamed) || (road.mounts && !kSeesMounts);
    EXPECT_EQ(outcome.err, inTheFolder ? "Error: cannot write alphadictionary.txt: File too large\n"
                                       : "Error: cannot write a temporary file in /tmp: File too large\n")
        << where;
    EXPECT_EQ(outcome.status, 1) << where;
    EXPECT_EQ(ReadFile(arrangement.Dictionary()), kOldDictionary) << where;
    EXPECT_EQ(arrangement.LeftBeside(), "") << where;
  });
}

// A device, which keeps no old version, has its failure named as a failure to
// write it; it is a node of the test's own.
TEST(RoadFaults, FullDeviceAsTheDictionaryIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "a full device of the test's own needs root";
  for (const Builder& builder : kBuilders) {
    Workplace workplace(10);
    const std::string dictionary = workplace.folder / "alphadictionary.txt";
    std::filesystem::remove(dictionary);
    ASSERT_EQ(mknod(dictionary.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    Outcome outcome = RunProgram(builder.path, workplace.folder.path(), "");
    EXPECT_EQ(outcome.err, "Error: cannot write alphadictionary.txt: No space left on device\n") << builder.name;
    EXPECT_EQ(outcome.status, 1) << builder.name;
    EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name;
  }
}

// A build stopped by a signal while it reads its word list, the dictionary
// mounted over its name, leaves the mounted file as it was and nothing
// beside it or the mount: SIGKILL too, since the new version has no name.
TEST(RoadFaults, SignalsBeforeTheCopyKeepAMountedDictionary) {
  if (!InMountNamespaceOfItsOwn()) GTEST_SKIP() << "this user cannot mount";
  const Road& mounted = kInPlaceRoads[2];
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
      const std::string where = std::string(builder.name) + ", " + strsignal(signal);
      if (signal == SIGKILL && !kSeesMounts) {
        leftOut.Add(where, "without a mount's root found first, the new version has a name beside the dictionary");
        continue;
      }
      Workplace workplace(200000);
      Arrangement arrangement(workplace);
      if (const char* why = mounted.arrange(arrangement)) GTEST_SKIP() << why;
      {
        StalledBuild build(workplace.folder.path(), Unprivileged, builder.path);
        kill(build.pid(), signal);
        EXPECT_EQ(build.Finish(), 128 + signal) << where;
      }
      EXPECT_EQ(ReadFile(arrangement.outside / "mounted"), kOldDictionary) << where;
      EXPECT_EQ(arrangement.LeftBeside(), "") << where;
    }
  }
  leftOut.SkipIfAny();
}

// The dictionary rewritten in place keeps its whole identity: owner, group,
// whole mode (the set-user-ID bit that the builder's writes clear, given
// again by its owner), access control list and the user's extended
// attributes; another user's dictionary keeps its owner. Every file the build
// creates meanwhile is its owner's alone.
TEST(RoadFaults, IdentityIsKeptAndNewFilesAreTheBuildersAlone) {
#ifndef ANAGRAM_HAVE_XATTR
  GTEST_SKIP() << "built without extended attributes";
#endif
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string comment = "the shop's word list";
  OnEveryRoad(10, [&](const Builder& builder, const Road& road, Workplace& workplace, Arrangement& arrangement,
                      const std::string& where) {
    const std::string dictionary = arrangement.Dictionary();
    const mode_t mode = road.anotherUsersDictionary ? 0666 : 04754;
    if (std::system(("setfacl -m u:65533:r " + dictionary + " 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "this filesystem has no access control lists, or setfacl is missing";
    }
    ASSERT_EQ(chmod(dictionary.c_str(), mode), 0) << where;
    ASSERT_EQ(setxattr(dictionary.c_str(), "user.comment", comment.data(), comment.size(), 0), 0) << where;
    auto attribute = [&](const char* name) {
      std::string value(1 << 16, '\0');
      ssize_t size = getxattr(dictionary.c_str(), name, value.data(), value.size());
      value.resize(size < 0 ? 0 : size);
      return value;
    };
    const std::string list = attribute("system.posix_acl_access");
    struct stat before;
    ASSERT_EQ(stat(dictionary.c_str(), &before), 0) << where;
    TempFolder traces;
    chmod(traces.path().c_str(), 0777);
    Outcome outcome = RunTraced({"-e", "trace=open,openat,creat"}, traces / "trace", builder.path,
                                workplace.folder.path(), Unprivileged);
    EXPECT_EQ(outcome.err, "") << where;
    EXPECT_EQ(outcome.status, 0) << where;
    EXPECT_EQ(ReadFile(dictionary), RecordsOf(workplace.words)) << where;
    struct stat after;
    ASSERT_EQ(stat(dictionary.c_str(), &after), 0) << where;
    EXPECT_EQ(after.st_uid, before.st_uid) << where;
    EXPECT_EQ(after.st_gid, before.st_gid) << where;
    EXPECT_EQ(after.st_mode & 07777, mode) << where;
    EXPECT_TRUE(attribute("system.posix_acl_access") == list) << where << ": the access control list changed";
    EXPECT_EQ(attribute("user.comment"), comment) << where;
    const std::vector<std::string> created = CreatingCalls(traces / "trace");
    EXPECT_FALSE(created.empty()) << where;
    for (const std::string& call : created) EXPECT_NE(call.find(", 0600)"), std::string::npos) << where << ": " << call;
    EXPECT_EQ(arrangement.LeftBeside(), "") << where;
  });
}

// A lookup made while a build copies its new version over the dictionary
// waits for the copy and sees the new dictionary whole: strace holds the
// copy up after its first write, and the word lists hold the same words in
// another order, "jqxz" first in the new one and last in the old, so that a
// lookup that read part of each would find it twice, or not at all.
TEST(RoadFaults, LookupDuringTheCopyWaitsForIt) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  OnEveryRoad(20000, [](const Builder& builder, const Road&, Workplace& workplace, Arrangement& arrangement,
                        const std::string& where) {
    const std::string dictionary = arrangement.Dictionary();
    const std::string old = RecordsOf(workplace.words + " jqxz");
    WriteFile(workplace.folder / "dictionary.txt", "jqxz " + workplace.words);
    WriteFile(dictionary, old);
    TempFolder traces;
    chmod(traces.path().c_str(), 0777);
    pid_t build = fork();
    ASSERT_GE(build, 0);
    if (build == 0) {
      Outcome outcome =
          RunTraced(OnTheDictionary(dictionary, {"-e", "trace=write", "-e", "inject=write:delay_enter=1000000:when=2"}),
                    traces / "trace", builder.path, workplace.folder.path(), Unprivileged);
      _exit(outcome.status);
    }
    // The copy has begun once the dictionary's first records have changed.
    constexpr int kMostLooks = 600;
    for (int look = 0; look < kMostLooks && ReadFile(dictionary).compare(0, 64, old, 0, 64) == 0; look++) {
      usleep(50000);
    }
    Outcome lookup = RunProgram(ANASOLVE_PATH, workplace.folder.path(), "jqxz\nn\n");
    int status = 0;
    waitpid(build, &status, 0);
    EXPECT_EQ(Occurrences(lookup.out, "word: jqxz\n"), 1u) << where;
    EXPECT_EQ(StatusOf(status), 0) << where;
    EXPECT_EQ(ReadFile(dictionary), RecordsOf("jqxz " + workplace.words)) << where;
  });
}

// Two builds that rewrite one dictionary in place take turns: the second,
// whose short word list reaches the dictionary through a link from another
// folder, waits until the first has written the whole file, so that the
// records left are the second's, whole.
TEST(RoadFaults, BuildsRewritingInPlaceTakeTurns) {
  OnEveryRoad(
      200000,
      [](const Builder& builder, const Road&, Workplace& workplace, Arrangement& arrangement,
         const std::string& where) {
        TempFolder second;
        WriteFile(second / "dictionary.txt", "act cat");
        ASSERT_EQ(symlink(arrangement.Dictionary().c_str(), (second / "alphadictionary.txt").c_str()), 0) << where;
        chmod(second.path().c_str(), 0555);
        StalledBuild stalled(workplace.folder.path(), Unprivileged, builder.path);
        pid_t waiting = StartQuietly(second.path(), builder.path, Unprivileged);
        int status = 0;
        pid_t ended = 0;
        for (int check = 0; check < 30 && ended == 0; check++) {
          usleep(10000);
          ended = waitpid(waiting, &status, WNOHANG);
        }
        EXPECT_EQ(ended, 0) << where << ": the second build did not wait for the first";
        EXPECT_EQ(stalled.Finish(), 0) << where;
        if (ended == 0) waitpid(waiting, &status, 0);
        EXPECT_EQ(StatusOf(status), 0) << where;
        EXPECT_TRUE(ReadFile(arrangement.Dictionary()) == kNewRecords) << where << ": not the second build's records";
        EXPECT_EQ(arrangement.LeftBeside(), "") << where;
      },
      true);
}

// Builds started at once where there is no dictionary yet each rename a whole
// one into place: the one left is whole, with a first dictionary's rights,
// and nothing is beside it.
TEST(RoadFaults, BuildsAtOnceWithoutADictionaryEachPutAWholeOneInPlace) {
  for (const Builder& builder : kBuilders) {
    Workplace workplace(20000);
    const std::string dictionary = workplace.folder / "alphadictionary.txt";
    const mode_t mask = umask(0);
    umask(mask);
    for (int round = 0; round < 4; round++) {
      const std::string where = std::string(builder.name) + ", round " + std::to_string(round);
      std::filesystem::remove(dictionary);
      std::vector<std::unique_ptr<Session>> builds(3);
      for (auto& build : builds) build = std::make_unique<Session>(builder.path, workplace.folder.path());
      for (auto& build : builds) {
        Outcome outcome = build->Finish();
        EXPECT_EQ(outcome.err, "") << where;
        EXPECT_EQ(outcome.status, 0) << where;
      }
      EXPECT_TRUE(workplace.Dictionary() == RecordsOf(workplace.words)) << where << ": not a whole dictionary";
      struct stat info;
      ASSERT_EQ(stat(dictionary.c_str(), &info), 0) << where;
      EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << where;
      EXPECT_EQ(workplace.Files(), kBothFiles) << where;
    }
  }
}

// A lookup made while a build still reads its word list answers at once: a
// build waits only for the lookups reading as it copies, and a lookup only
// for a copy, never for a build's turn. The lookup is ended by an alarm
// should it wait all the same.
TEST(RoadFaults, LookupDuringABuildsWordListAnswersAtOnce) {
  OnEveryRoad(200000,
              [](const Builder& builder, const Road&, Workplace& workplace, Arrangement&, const std::string& where) {
                StalledBuild stalled(workplace.folder.path(), Unprivileged, builder.path);
                Outcome lookup = RunProgram(ANASOLVE_PATH, workplace.folder.path(), "lod\nn\n", [] { alarm(30); });
                EXPECT_EQ(lookup.status, 0) << where;
                EXPECT_NE(lookup.out.find("Your unscrambled word: old\n"), std::string::npos) << where;
                EXPECT_EQ(stalled.Finish(), 0) << where;
              });
}

// A copy that becomes ready while a lookup reads waits until the lookup has
// read the whole dictionary: strace slows the lookup's reads, and "jqxz",
// last in the old dictionary and first in the new one, is found once.
TEST(RoadFaults, CopyWaitsForTheWholeReadOfALookup) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  OnEveryRoad(20000, [](const Builder& builder, const Road&, Workplace& workplace, Arrangement& arrangement,
                        const std::string& where) {
    const std::string dictionary = arrangement.Dictionary();
    WriteFile(dictionary, RecordsOf(FillerWords(40000) + "jqxz"));  // eight reads of the scan
    WriteFile(workplace.folder / "dictionary.txt", "jqxz " + workplace.words);
    TempFolder traces;
    pid_t lookup = fork();
    ASSERT_GE(lookup, 0);
    if (lookup == 0) {
      Outcome outcome = RunTraced(
          {"-P", dictionary, "-e", "trace=read", "-e", "inject=read:delay_exit=250000"}, traces / "trace",
          ANASOLVE_PATH, workplace.folder.path(), [] {}, "jqxz\nn\n");
      _exit(outcome.status == 0 && Occurrences(outcome.out, "word: jqxz\n") == 1 ? 0 : 1);
    }
    usleep(500000);  // the lookup is reading
    Outcome build = RunProgram(builder.path, workplace.folder.path(), "", Unprivileged);
    int status = 0;
    waitpid(lookup, &status, 0);
    EXPECT_EQ(StatusOf(status), 0) << where << ": the lookup did not find jqxz once";
    EXPECT_EQ(build.status, 0) << where << build.err;
    EXPECT_TRUE(ReadFile(dictionary) == RecordsOf("jqxz " + workplace.words)) << where << ": not the new dictionary";
  });
}

// A build that rewrites the dictionary in place finishes beside loops of
// lookups that never leave it unread (strace slows their reads, so that each
// holds it for most of a second and they overlap): new lookups wait while it
// waits to copy. The build is ended by an alarm should it be kept out.
TEST(RoadFaults, BuildFinishesBesideLoopsOfLookups) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  constexpr int kLoops = 3;
  std::string lookups;
  for (int lookup = 0; lookup < 1000; lookup++) lookups += "act\ny\n";
  OnEveryRoad(20000, [&](const Builder& builder, const Road&, Workplace& workplace, Arrangement& arrangement,
                         const std::string& where) {
    const std::string dictionary = arrangement.Dictionary();
    WriteFile(dictionary, RecordsOf(FillerWords(40000)));  // eight reads of the scan
    TempFolder input;
    WriteFile(input / "lookups", lookups);
    std::vector<pid_t> loops;
    for (int loop = 0; loop < kLoops; loop++) {
      loops.push_back(StartTraced({"-P", dictionary, "-e", "trace=read", "-e", "inject=read:delay_exit=100000"},
                                  ANASOLVE_PATH, workplace.folder.path(), input / "lookups"));
      usleep(300000);
    }
    Outcome build = RunProgram(builder.path, workplace.folder.path(), "", [] {
      alarm(30);
      Unprivileged();
    });
    for (pid_t loop : loops) kill(-loop, SIGKILL);
    for (pid_t loop : loops) waitpid(loop, nullptr, 0);
    EXPECT_EQ(build.status, 0) << where << build.err;
    EXPECT_TRUE(ReadFile(dictionary) == RecordsOf(workplace.words)) << where << ": not the new dictionary";
  });
}

// A build about to copy while a lookup reads says after a moment that it
// waits, naming the lookup's process, and a SIGINT then ends it with the
// dictionary as it was and nothing beside it.
TEST(RoadFaults, BuildWaitingForALookupSaysSoAndHearsSignals) {
  OnEveryRoad(100, [](const Builder& builder, const Road&, Workplace& workplace, Arrangement& arrangement,
                      const std::string& where) {
    const std::string dictionary = arrangement.Dictionary();
    const std::string old = ReadFile(dictionary);
    TempFolder errors;
    chmod(errors.path().c_str(), 0777);
    const std::string said = errors / "said";
    LockHolder lookup(dictionary, {{F_RDLCK, 0, kTurnLockOffset}});
    pid_t build = StartQuietly(workplace.folder.path(), builder.path, [&] {
      int error = open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      if (error < 0 || dup2(error, STDERR_FILENO) < 0) _exit(125);
      Unprivileged();
    });
    const std::string expected = "Waiting for the lookups reading alphadictionary.txt to finish (process " +
                                 std::to_string(lookup.pid()) + " holds it)...\n";
    for (int look = 0; look < 600 && !(Exists(said) && ReadFile(said) == expected); look++) usleep(50000);
    EXPECT_EQ(ReadFile(said), expected) << where;
    kill(build, SIGINT);
    int status = 0;
    waitpid(build, &status, 0);
    EXPECT_EQ(StatusOf(status), 128 + SIGINT) << where;
    EXPECT_EQ(ReadFile(dictionary), old) << where;
    EXPECT_EQ(arrangement.LeftBeside(), "") << where;
  });
}
