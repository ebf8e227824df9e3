// anaprep run as a program in a fresh folder; every byte it prints or writes
// is compared. It runs against the programs built for this system and, as
// windows.<case>, against those built for Windows under wine; a case that
// one system cannot show says so where it is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/left_out_rows.h"
#include "tests/process.h"

namespace {

const char kClosing[] = "\n\nAll words parsed.";

struct Build {
  Outcome outcome;
  std::string dictionary;
};

Build RunAnaprep(const TempFolder& folder, const std::string& wordList) {
  WriteFile(folder / "dictionary.txt", wordList);
  Build build{RunProgram(ANAPREP_PATH, folder.path(), ""), ""};
  build.dictionary = ProgramText(ReadFile(folder / "alphadictionary.txt"));
  return build;
}

bool ReadOnly(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

// The files of `folder` once they are `expected`: an emulator may remove a
// killed program's files a while after the program, the longer the busier
// the machine, so every change of the folder is waited for (inotify) until
// they are, or until a minute passes without one.
std::string SettledFiles(const std::string& folder, const std::string& expected) {
  int changes = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(changes, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
  std::string files = ListFolder(folder);
  for (pollfd change{changes, POLLIN, 0}; files != expected && poll(&change, 1, 60000) == 1;) {
    char events[4096];
    if (read(changes, events, sizeof events) <= 0) break;
    files = ListFolder(folder);
  }
  close(changes);
  return files;
}

// A small filesystem of its own mounted on a folder, where the suite may
// mount one (as root), in the test's own mount namespace, so that it goes
// with the test however the test ends. The programs built for Windows reach
// their files through the wine server, which runs apart from the test: for
// them it is mounted where the server sees it, and unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const char* size)
      : folder_(folder),
        mounted_((WindowsPrograms() || InMountNamespaceOfItsOwn()) &&
                 mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0) {}
  // Unmounted before the folder it covers is removed.
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_;
};

std::string Progress(const std::vector<std::string>& words) {
  std::string lines;
  for (std::size_t i = 0; i < words.size(); i++) {
    lines += "Parsing Word:  " + words[i] + " (" + std::to_string(i + 1) + ")\n";
  }
  return lines + kClosing;
}

}  // namespace

TEST(Anaprep, BuildsTheWorkedExample) {
  TempFolder folder;
  Build build = RunAnaprep(folder,
                           "listen silent\nenlist\tListen\n\ndon't "
                           "pneumonoultramicroscopicsilicovolcanoconiosis\n");
  EXPECT_EQ(build.outcome.out,
            "Parsing Word:  listen (1)\n"
            "Parsing Word:  silent (2)\n"
            "Parsing Word:  enlist (3)\n"
            "Parsing Word:  Listen (4)\n"
            "Parsing Word:  don't (5)\n"
            "Parsing Word:  pneumonoultramicroscopicsilicovolcanoconi (6)\n"
            "Parsing Word:  osis (7)\n"
            "\n\nAll words parsed.");
  EXPECT_EQ(build.dictionary,
            "listen, eilnst\n"
            "silent, eilnst\n"
            "enlist, eilnst\n"
            "Listen, Leinst\n"
            "don't, 'dnot\n"
            "pneumonoultramicroscopicsilicovolcanoconi, aacccccceiiiiilllmmnnnnoooooooopprrsstuuv\n"
            "osis, ioss\n");
  EXPECT_EQ(build.outcome.err, "");
  EXPECT_EQ(build.outcome.status, 0);
  EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\n");
}

struct BuildCase {
  const char* name;
  std::string wordList;
  std::vector<std::string> words;
  std::string dictionary;
};

TEST(Anaprep, WritesOneRecordPerWord) {
  const std::string a41(41, 'a');
  const BuildCase cases[] = {
      {"empty list", "", {}, ""},
      {"white space only", " \t\r\n\v\f\n", {}, ""},
      {"one byte", "a", {"a"}, "a, a\n"},
      {"41-byte run", a41 + "\n", {a41}, a41 + ", " + a41 + "\n"},
      {"42-byte run", a41 + "b", {a41, "b"}, a41 + ", " + a41 + "\nb, b\n"},
      {"separators",
       "\t\tstop  pots\r\n\r\nstop\ftops\v",
       {"stop", "pots", "stop", "tops"},
       "stop, opst\npots, opst\nstop, opst\ntops, opst\n"},
      {"case", "listen Listen", {"listen", "Listen"}, "listen, eilnst\nListen, Leinst\n"},
      {"bytes above 0x7F",
       "caf\xE9",
       {"caf\xE9"},
       "caf\xE9, \xE9"
       "acf\n"},
      {"commas", "a,b x, ,", {"a,b", "x,", ","}, "a,b, ,ab\nx,, ,x\n,, ,\n"},
      // The end-of-file mark of old text files is a byte like any other.
      {"byte 0x1A",
       "a\x1A"
       "b c",
       {"a\x1A"
        "b",
        "c"},
       "a\x1A"
       "b, \x1A"
       "ab\nc, c\n"},
  };
  for (const BuildCase& c : cases) {
    TempFolder folder;
    Build build = RunAnaprep(folder, c.wordList);
    EXPECT_EQ(build.outcome.out, Progress(c.words)) << c.name;
    EXPECT_EQ(build.dictionary, c.dictionary) << c.name;
    EXPECT_EQ(build.outcome.err, "") << c.name;
    EXPECT_EQ(build.outcome.status, 0) << c.name;
  }
}

TEST(Anaprep, ReplacesAnExistingDictionary) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "old, dlo\nstale, aelst\n");
  WriteFile(folder / "dictionary.txt", "new");
  Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(ProgramText(ReadFile(folder / "alphadictionary.txt")), "new, enw\n");
  EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\n");
}

// A first dictionary gets what any new file gets, 0666 less the umask,
// whether the new file starts without a name or with a temporary one.
TEST(Anaprep, FirstDictionaryGetsUsualPermissions) {
  if (WindowsPrograms()) GTEST_SKIP() << "Windows has no umask: a new file's permissions come from its folder";
  for (const char* builder : {ANAPREP_PATH, ANAPREP_NAMED_TEMPORARY_PATH}) {
    for (mode_t mask : {027, 002, 000}) {
      TempFolder folder;
      WriteFile(folder / "dictionary.txt", "new");
      Outcome outcome = RunProgram(builder, folder.path(), "", [mask] { umask(mask); });
      EXPECT_EQ(outcome.status, 0) << builder;
      struct stat info;
      ASSERT_EQ(stat((folder / "alphadictionary.txt").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << builder << " umask " << std::oct << mask;
    }
  }
}

TEST(Anaprep, WaitsForOneCharacterAtTheEnd) {
  TempFolder folder;
  WriteFile(folder / "dictionary.txt", "act cat");
  Session session(ANAPREP_PATH, folder.path());
  ASSERT_TRUE(session.ReadUntil(Progress({"act", "cat"})));
  EXPECT_TRUE(session.GoesOnWaiting());
  session.Send("x");
  Outcome outcome = session.Finish();
  EXPECT_EQ(outcome.out, Progress({"act", "cat"}));
  EXPECT_EQ(outcome.status, 0);
}

TEST(Anaprep, ReadOnlyDictionaryStaysReadOnly) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "old, dlo\n");
  chmod((folder / "alphadictionary.txt").c_str(), 0444);
  Build build = RunAnaprep(folder, "act cat");
  EXPECT_EQ(build.outcome.status, 0);
  EXPECT_EQ(build.dictionary, "act, act\ncat, act\n");
  struct stat info;
  ASSERT_EQ(stat((folder / "alphadictionary.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u);
}

// On Windows a dictionary that another program holds open cannot be
// replaced: the build tries again for a while, then fails and keeps it; once
// it is let go, the next build replaces it.
TEST(Anaprep, DictionaryHeldByAnotherProgram) {
  if (!WindowsPrograms()) GTEST_SKIP() << "only Windows keeps a file held open from being replaced";
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "old, dlo\n");
  WriteFile(folder / "dictionary.txt", "act cat");
  Session holder(HOLD_DICTIONARY_PATH, folder.path());
  ASSERT_TRUE(holder.ReadUntil("holding\n"));
  Outcome held = RunProgram(ANAPREP_PATH, folder.path(), "");
  EXPECT_EQ(held.err, "Error: cannot replace alphadictionary.txt: Device or resource busy\n");
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "old, dlo\n");
  EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\n");
  EXPECT_EQ(holder.Finish().status, 0);
  Outcome freed = RunProgram(ANAPREP_PATH, folder.path(), "");
  EXPECT_EQ(freed.status, 0);
  EXPECT_EQ(ProgramText(ReadFile(folder / "alphadictionary.txt")), "act, act\ncat, act\n");
}

// A build killed half-way, while it waits for more of its word list, leaves
// the old dictionary and nothing beside it.
TEST(Anaprep, KilledBuildLeavesNothing) {
  TempFolder folder;
  if (!UnnamedNewFilesIn(folder.path())) GTEST_SKIP() << "without unnamed files a SIGKILL leaves the temporary file";
  WriteFile(folder / "alphadictionary.txt", "old, dlo\n");
  ASSERT_EQ(mkfifo((folder / "dictionary.txt").c_str(), 0644), 0);
  Session build(ANAPREP_PATH, folder.path());
  int list = open((folder / "dictionary.txt").c_str(), O_WRONLY);
  ASSERT_EQ(write(list, "act cat\n", 8), 8);
  // Once the build has read the words, its new file is open.
  for (int queued = 1; queued > 0 && StillRunning(build.pid()); usleep(1000)) ioctl(list, FIONREAD, &queued);
  kill(build.pid(), SIGKILL);
  EXPECT_EQ(build.Finish().status, 128 + SIGKILL);
  close(list);
  EXPECT_EQ(SettledFiles(folder.path(), "alphadictionary.txt\ndictionary.txt\n"),
            "alphadictionary.txt\ndictionary.txt\n");
  EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "old, dlo\n");
}

// What one program writes, the other reads: the built dictionary answers
// lookups.
TEST(Anaprep, BuiltDictionaryAnswersLookups) {
  TempFolder folder;
  Build build = RunAnaprep(folder, "listen silent enlist Listen");
  ASSERT_EQ(build.outcome.status, 0);
  Outcome lookup = RunProgram(ANASOLVE_PATH, folder.path(), "tinsel\nn\n\n");
  EXPECT_NE(lookup.out.find("Your unscrambled word: listen\nYour unscrambled word: silent\n"
                            "Your unscrambled word: enlist\n\n\nWould"),
            std::string::npos)
      << lookup.out;
  EXPECT_EQ(lookup.status, 0);
}

TEST(Anaprep, MissingWordListIsFatalAndKeepsTheDictionary) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "old, dlo\n");
  Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "");
  EXPECT_EQ(outcome.err, "Error: File not found. Make sure 'dictionary.txt' is in the same directory.\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "old, dlo\n");
  EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\n");
}

TEST(Anaprep, FailuresKeepThePreviousDictionaryAndLeaveNoTemporaryFile) {
  std::string manyWords;
  for (int i = 0; i < 20000; i++) manyWords += "word" + std::to_string(i) + "\n";
  const std::string oldDictionary = "old, dlo\n";
  struct FailureCase {
    const char* name;
    bool wordListIsFolder;
    bool dictionaryIsFolder;
    const char* err;
  } cases[] = {
      {"word list is a folder", true, false, "Error: cannot read dictionary.txt: Is a directory\n"},
      {"dictionary is a folder", false, true, "Error: cannot create alphadictionary.txt: Is a directory\n"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    if (c.wordListIsFolder) {
      mkdir((folder / "dictionary.txt").c_str(), 0755);
    } else {
      WriteFile(folder / "dictionary.txt", manyWords);
    }
    if (c.dictionaryIsFolder) {
      mkdir((folder / "alphadictionary.txt").c_str(), 0755);
    } else {
      WriteFile(folder / "alphadictionary.txt", oldDictionary);
    }
    std::string before = ListFolder(folder.path());
    Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "");
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.status, 1) << c.name;
    EXPECT_EQ(outcome.out.find("All words parsed."), std::string::npos) << c.name;
    EXPECT_EQ(ListFolder(folder.path()), before) << c.name;
    if (!c.dictionaryIsFolder) {
      EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), oldDictionary) << c.name;
    }
  }
}

// A build that another program's hold on the old dictionary keeps waiting,
// killed meanwhile, leaves the old dictionary as it was, read-only still, and
// nothing beside it.
TEST(Anaprep, BuildKilledWhileItWaitsForAHeldDictionaryLeavesItAsItWas) {
  if (!WindowsPrograms()) GTEST_SKIP() << "only Windows keeps a file held open from being replaced";
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "old, dlo\n");
  chmod((folder / "alphadictionary.txt").c_str(), 0444);
  WriteFile(folder / "dictionary.txt", "act cat");
  Session holder(HOLD_DICTIONARY_PATH, folder.path());
  ASSERT_TRUE(holder.ReadUntil("holding\n"));
  Session build(ANAPREP_PATH, folder.path());
  // The progress lines are out before the build puts its dictionary in place.
  ASSERT_TRUE(build.ReadUntil("Parsing Word:  act (1)\nParsing Word:  cat (2)\n"));
  usleep(300000);
  kill(build.pid(), SIGKILL);
  EXPECT_EQ(build.Finish().status, 128 + SIGKILL);
  EXPECT_EQ(holder.Finish().status, 0);
  EXPECT_EQ(SettledFiles(folder.path(), "alphadictionary.txt\ndictionary.txt\n"),
            "alphadictionary.txt\ndictionary.txt\n");
  EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "old, dlo\n");
  EXPECT_TRUE(ReadOnly(folder / "alphadictionary.txt"));
}

// Builds started at once each put a whole dictionary in place; the last one
// stays, read-only as the old one was, with nothing beside it; also where
// there is no dictionary yet.
TEST(Anaprep, BuildsAtOnceAllSucceedAndKeepTheDictionaryReadOnly) {
  const std::string words = FillerWords(300) + "act cat\n";
  std::string records;
  for (int i = 0; i < 300; i++) {
    std::string word = "filler" + std::to_string(i);
    std::string key = word;
    std::sort(key.begin(), key.end());
    records.append(word).append(", ").append(key).append("\n");
  }
  records += "act, act\ncat, act\n";
  struct {
    const char* name;
    bool throughALink;  // each build finds the file the link leads to while the others rename new files over it
    bool old;           // a read-only old dictionary; else none before each round
  } starts[] = {
      {"a read-only dictionary", false, true},
      {"a read-only dictionary through a link", true, true},
      {"no dictionary yet", false, false},
  };
  for (const auto& start : starts) {
    // Windows follows no links.
    if (start.throughALink && WindowsPrograms()) continue;
    TempFolder folder;
    WriteFile(folder / "dictionary.txt", words);
    std::string dictionary = folder / "alphadictionary.txt";
    std::string files = "alphadictionary.txt\ndictionary.txt\n";
    if (start.throughALink) {
      dictionary = folder / "target";
      ASSERT_EQ(symlink("target", (folder / "alphadictionary.txt").c_str()), 0);
      files += "target\n";
    }
    if (start.old) {
      WriteFile(dictionary, "old, dlo\n");
      chmod(dictionary.c_str(), 0444);
    }
    for (int round = 0; round < 6; round++) {
      if (!start.old) std::filesystem::remove(dictionary);
      std::vector<std::unique_ptr<Session>> builds(3);
      for (auto& build : builds) build = std::make_unique<Session>(ANAPREP_PATH, folder.path());
      for (auto& build : builds) {
        Outcome outcome = build->Finish();
        EXPECT_EQ(outcome.err, "") << start.name << ", round " << round;
        EXPECT_EQ(outcome.status, 0) << start.name << ", round " << round;
      }
      EXPECT_EQ(ProgramText(ReadFile(dictionary)), records) << start.name << ", round " << round;
      EXPECT_EQ(ReadOnly(dictionary), start.old) << start.name << ", round " << round;
      EXPECT_EQ(ListFolder(folder.path()), files) << start.name << ", round " << round;
    }
  }
}

// Where the folder takes no new file but the dictionary may be written, the
// dictionary is rewritten in place; on Windows a dictionary that another
// program holds without sharing its writing is waited for as long as a
// replacement waits, and then named as what failed.
TEST(Anaprep, FolderThatTakesNoNewFileHasItsDictionaryRewrittenInPlace) {
  struct {
    const char* name;
    bool held;
    bool letGo;
    std::string err;
    int status;
  } cases[] = {
      {.name = "not held", .held = false, .letGo = false, .err = "", .status = 0},
      {.name = "held, let go while the build waits", .held = true, .letGo = true, .err = "", .status = 0},
      {.name = "held throughout",
       .held = true,
       .letGo = false,
       .err = "Error: cannot open alphadictionary.txt for writing: Device or resource busy\n",
       .status = 1},
  };
  for (const auto& c : cases) {
    if (c.held && !WindowsPrograms()) continue;
    TempFolder folder;
    WriteFile(folder / "alphadictionary.txt", "old, dlo\n");
    WriteFile(folder / "dictionary.txt", "act cat");
    FileFlag immutable(folder.path(), FS_IMMUTABLE_FL);
    if (!immutable.made()) GTEST_SKIP() << "this filesystem or user cannot make a folder immutable";
    std::unique_ptr<Session> holder;
    if (c.held) {
      holder = std::make_unique<Session>(HOLD_DICTIONARY_PATH, folder.path(), std::vector<std::string>{"read", "r"});
      ASSERT_TRUE(holder->ReadUntil("holding\n")) << c.name;
    }
    Session build(ANAPREP_PATH, folder.path());
    if (c.letGo) {
      usleep(500000);
      EXPECT_EQ(holder->Finish().status, 0) << c.name;
    }
    Outcome outcome = build.Finish();
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.status, c.status) << c.name;
    const std::string dictionary = ReadFile(folder / "alphadictionary.txt");
    EXPECT_EQ(c.status == 0 ? ProgramText(dictionary) : dictionary,
              c.status == 0 ? "act, act\ncat, act\n" : "old, dlo\n")
        << c.name;
    EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\n") << c.name;
  }
}

// Two builds that rewrite one dictionary in place at once take turns: the
// second, started while the first reads its word list, waits for the first's
// lock, so the records left are the second's, whole. The folder is immutable,
// so that it takes no new file, but for the moment the word list is replaced
// between the two starts.
TEST(Anaprep, BuildsRewritingInPlaceAtOnceTakeTurns) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "old, dlo\n");
  WriteFile(folder / "dictionary.txt", FillerWords(200000));
  auto immutable = std::make_unique<FileFlag>(folder.path(), FS_IMMUTABLE_FL);
  if (!immutable->made()) GTEST_SKIP() << "this filesystem or user cannot make a folder immutable";
  Session first(ANAPREP_PATH, folder.path());
  ASSERT_TRUE(first.WaitForOutput());
  immutable.reset();
  WriteFile(folder / "short list", "act cat");
  std::filesystem::rename(folder / "short list", folder / "dictionary.txt");
  immutable = std::make_unique<FileFlag>(folder.path(), FS_IMMUTABLE_FL);
  Session second(ANAPREP_PATH, folder.path());
  EXPECT_TRUE(second.GoesOnWaiting());
  EXPECT_EQ(first.Finish().status, 0);
  Outcome outcome = second.Finish();
  // Where the first takes a second or more (a sanitized build), the second
  // says that it waits for it.
  const std::string waited = "Waiting for another build of alphadictionary.txt to finish" +
                             (WindowsPrograms() ? "" : " (process " + std::to_string(first.pid()) + " holds it)") +
                             "...\n";
  EXPECT_TRUE(outcome.err.empty() || outcome.err == waited) << outcome.err;
  EXPECT_EQ(outcome.status, 0);
  immutable.reset();
  EXPECT_EQ(ProgramText(ReadFile(folder / "alphadictionary.txt")), "act, act\ncat, act\n");
  EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\n");
}

// A rename that the folder refuses while no other program holds the
// dictionary is named with the rename's own reason, not as a hold. Wine
// renames as Linux does, so an append-only folder refuses it there.
TEST(Anaprep, RenameRefusedWithoutAHoldIsNamedWithItsOwnReason) {
  if (!WindowsPrograms()) GTEST_SKIP() << "on Linux an append-only folder has its dictionary rewritten in place";
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "old, dlo\n");
  WriteFile(folder / "dictionary.txt", "act cat");
  FileFlag appendOnly(folder.path(), FS_APPEND_FL);
  if (!appendOnly.made()) GTEST_SKIP() << "this filesystem or user cannot make a folder append-only";
  Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "");
  EXPECT_EQ(outcome.err, "Error: cannot replace alphadictionary.txt: Permission denied\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "old, dlo\n");
}

// Progress lines of the longest words fill the output buffer to its end: two
// short words shift every line by one more byte in each run, so that in one
// run or another a line starts at each place near the buffer's end. Under
// the sanitizers a line written past the buffer ends the build.
TEST(Anaprep, ProgressLinesOfTheLongestWordsAtTheBuffersEnd) {
  std::vector<std::string> longest(2500);
  for (std::size_t i = 0; i < longest.size(); i++) longest[i] = std::string(36, 'x') + std::to_string(10000 + i);
  for (int shift = 2; shift <= 82; shift++) {
    std::vector<std::string> words = {std::string(std::min(shift - 1, 41), 'a'),
                                      std::string(shift - std::min(shift - 1, 41), 'b')};
    words.insert(words.end(), longest.begin(), longest.end());
    std::string list;
    for (const std::string& word : words) list += word + "\n";
    TempFolder folder;
    Build build = RunAnaprep(folder, list);
    EXPECT_EQ(build.outcome.status, 0) << shift << build.outcome.err;
    EXPECT_TRUE(build.outcome.out == Progress(words)) << shift;
  }
}

// A dictionary in a folder named in any script is built, on Windows too,
// where such names do not fit the ANSI code page.
TEST(Anaprep, FoldersNamedInAnyScript) {
  for (const char* name : {"\u65e5\u672c\u8a9e", "emoji\U0001F600"}) {
    TempFolder parent;
    const std::string folder = parent / name;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << name;
    WriteFile(folder + "/dictionary.txt", "act cat");
    WriteFile(folder + "/alphadictionary.txt", "old, dlo\n");
    Outcome outcome = RunProgram(ANAPREP_PATH, folder, "");
    EXPECT_EQ(outcome.err, "") << name;
    EXPECT_EQ(outcome.status, 0) << name;
    EXPECT_EQ(ProgramText(ReadFile(folder + "/alphadictionary.txt")), "act, act\ncat, act\n") << name;
    EXPECT_EQ(ListFolder(folder), "alphadictionary.txt\ndictionary.txt\n") << name;
  }
}

// A dictionary that nothing may replace or write (chattr +i) is named with
// the reason at once, not taken for one that another program holds, and is
// kept with nothing beside it.
TEST(Anaprep, DictionaryThatCannotBeReplacedIsNamedWithItsReason) {
  if (WindowsPrograms()) {
    GTEST_SKIP() << "wine opens an immutable file for deletion, so the look at it cannot tell it from one that "
                    "another program holds; Windows refuses that open where the file's rights deny deletion";
  }
  // Neither a rename nor a rewrite may replace an immutable or an
  // append-only file: the build says so before it reads its word list.
  for (int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    TempFolder folder;
    WriteFile(folder / "alphadictionary.txt", "old, dlo\n");
    WriteFile(folder / "dictionary.txt", "act cat");
    FileFlag unreplaceable(folder / "alphadictionary.txt", flag);
    if (!unreplaceable.made()) GTEST_SKIP() << "this filesystem or user cannot set a file's flags";
    Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "");
    EXPECT_EQ(outcome.err, "Error: cannot replace alphadictionary.txt: Operation not permitted\n") << flag;
    EXPECT_EQ(outcome.status, 1) << flag;
#ifdef ANAGRAM_HAVE_STATX
    EXPECT_EQ(outcome.out, "") << flag;
#endif
    EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "old, dlo\n") << flag;
    EXPECT_EQ(SettledFiles(folder.path(), "alphadictionary.txt\ndictionary.txt\n"),
              "alphadictionary.txt\ndictionary.txt\n")
        << flag;
  }
}

// Windows limits a whole path to MAX_PATH (260 characters with the
// terminator): a dictionary whose path fits is built, its temporary name cut
// to fit as well; one whose path does not is named as too long.
TEST(Anaprep, DictionaryPathsUpToTheSystemsLimit) {
  if (!WindowsPrograms()) GTEST_SKIP() << "only Windows limits a whole path below what its folders may hold";
  struct {
    std::size_t pathLength;
    std::string err;
    int status;
  } cases[] = {
      {253, "", 0},
      {259, "", 0},
      {260, "Error: cannot create alphadictionary.txt: File name too long\n", 1},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // Wine names a folder by drive Z: and its path from the root.
    const std::size_t around = std::strlen("Z:") + std::filesystem::canonical(folder.path()).string().size() +
                               std::strlen("/") + std::strlen("/alphadictionary.txt");
    const std::string subfolder = folder / std::string(c.pathLength - around, 'f');
    ASSERT_EQ(mkdir(subfolder.c_str(), 0755), 0);
    WriteFile(subfolder + "/dictionary.txt", "act cat");
    Outcome outcome = RunProgram(ANAPREP_PATH, subfolder, "");
    EXPECT_EQ(outcome.err, c.err) << c.pathLength;
    EXPECT_EQ(outcome.status, c.status) << c.pathLength;
    EXPECT_EQ(ListFolder(subfolder), c.status == 0 ? "alphadictionary.txt\ndictionary.txt\n" : "dictionary.txt\n")
        << c.pathLength;
    if (c.status == 0) {
      EXPECT_NE(RunProgram(ANASOLVE_PATH, subfolder, "tca\nn\n").out.find("Your unscrambled word: cat\n"),
                std::string::npos)
          << c.pathLength;
    }
  }
}

// The reasons the builder gives are those the system names.
TEST(Anaprep, FailuresAreNamedWithTheSystemsReason) {
  const std::string words = FillerWords(4000) + "act cat\n";
  TempFolder folder;
  const std::string place = folder / "small";
  ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
  SmallDisk disk(place, "64k");
  struct {
    const char* name;
    bool onTheSmallDisk;
    std::function<void()> prepare;
    std::string err;
  } cases[] = {
      {"standard output is a closed pipe", false, OutputToAClosedPipe,
       "Error: cannot write standard output: Broken pipe\n"},
      {"the disk is full", true, [] {}, "Error: cannot write alphadictionary.txt: No space left on device\n"},
  };
  LeftOutRows leftOut;
  for (const auto& c : cases) {
    if (c.onTheSmallDisk && !disk.mounted()) {
      leftOut.Add(c.name, "this user cannot mount a small disk");
      continue;
    }
    TempFolder elsewhere;
    const std::string here = c.onTheSmallDisk ? place : elsewhere.path();
    WriteFile(here + "/dictionary.txt", words);
    WriteFile(here + "/alphadictionary.txt", "old, dlo\n");
    Outcome outcome = RunProgram(ANAPREP_PATH, here, "", c.prepare);
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.status, 1) << c.name;
    EXPECT_EQ(ReadFile(here + "/alphadictionary.txt"), "old, dlo\n") << c.name;
    EXPECT_EQ(SettledFiles(here, "alphadictionary.txt\ndictionary.txt\n"), "alphadictionary.txt\ndictionary.txt\n")
        << c.name;
  }
  leftOut.SkipIfAny();
}
