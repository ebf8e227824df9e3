// anaprep run as a program in a fresh folder; every byte it prints or writes
// is compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// Whether the new file starts without a name or with a temporary one.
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
  EXPECT_EQ(held.err, "Error: cannot replace alphadictionary.txt: Permission denied\n");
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
  for (int queued = 1; queued > 0; usleep(1000)) ioctl(list, FIONREAD, &queued);
  kill(build.pid(), SIGKILL);
  EXPECT_EQ(build.Finish().status, 128 + SIGKILL);
  close(list);
  // An emulator may remove the new file a moment after the process.
  std::string files;
  for (int check = 0; check < 100 && files != "alphadictionary.txt\ndictionary.txt\n"; check++, usleep(20000)) {
    files = ListFolder(folder.path());
  }
  EXPECT_EQ(files, "alphadictionary.txt\ndictionary.txt\n");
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
      // Windows opens no folder as a file.
      {"word list is a folder", true, false,
       WindowsPrograms() ? "Error: cannot open dictionary.txt: Permission denied\n"
                         : "Error: cannot read dictionary.txt: Is a directory\n"},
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
