// Permissions, owners and links: symbolic links followed and kept, the old
// dictionary's identity (owner, group, mode, access control list) carried
// whole, folders that take no new file, append-only, sticky and shared
// folders of other users, and a dictionary mounted over its name. POSIX only,
// many cases as root (the user nobody stands for another user).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/fault.h"
#include "tests/left_out_rows.h"
#include "tests/process.h"

TEST(RightsFaults, SymbolicLinksAreFollowedAndStay) {
  struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it leads to; "@" is the folder
    std::string target;                                      // the file the links lead to
    bool targetExists;
  };
  const std::string name248(248, 'n'), name249(249, 'n'), name255(255, 'n');
  const LinkCase cases[] = {
      {"relative", {{"alphadictionary.txt", "shared/dict.txt"}}, "shared/dict.txt", true},
      {"relative, no file yet", {{"alphadictionary.txt", "shared/dict.txt"}}, "shared/dict.txt", false},
      {"to a link in a subfolder",
       {{"alphadictionary.txt", "shared/link.txt"}, {"shared/link.txt", "dict.txt"}},
       "shared/dict.txt",
       true},
      {"absolute", {{"alphadictionary.txt", "@/shared/dict.txt"}}, "shared/dict.txt", true},
      // The temporary name beside the target fits the name limit too.
      {"248-byte name", {{"alphadictionary.txt", "shared/" + name248}}, "shared/" + name248, true},
      {"249-byte name", {{"alphadictionary.txt", "shared/" + name249}}, "shared/" + name249, true},
      {"255-byte name", {{"alphadictionary.txt", "shared/" + name255}}, "shared/" + name255, false},
  };
  for (const Builder& builder : kBuilders) {
    for (const LinkCase& c : cases) {
      TempFolder folder;
      WriteFile(folder / "dictionary.txt", "new");
      mkdir((folder / "shared").c_str(), 0755);
      if (c.targetExists) WriteFile(folder / c.target, kOldDictionary);
      std::vector<std::string> inShared = {c.target.substr(7)};
      for (auto [name, leadsTo] : c.links) {
        if (leadsTo.starts_with("@")) leadsTo = folder.path() + leadsTo.substr(1);
        ASSERT_EQ(symlink(leadsTo.c_str(), (folder / name).c_str()), 0) << c.name;
        if (name.starts_with("shared/")) inShared.push_back(name.substr(7));
      }
      Outcome outcome = RunProgram(builder.path, folder.path(), "");
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << c.name;
      for (auto [name, leadsTo] : c.links) {
        if (leadsTo.starts_with("@")) leadsTo = folder.path() + leadsTo.substr(1);
        EXPECT_EQ(std::filesystem::read_symlink(folder / name), leadsTo) << builder.name << ", " << c.name;
      }
      EXPECT_EQ(ReadFile(folder / c.target), "new, enw\n") << builder.name << ", " << c.name;
      EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\nshared\n") << c.name;
      std::sort(inShared.begin(), inShared.end());
      std::string expected;
      for (const std::string& name : inShared) expected += name + "\n";
      EXPECT_EQ(ListFolder(folder / "shared"), expected) << builder.name << ", " << c.name;
    }
  }
}

TEST(RightsFaults, ModeOfTheOldDictionaryIsKept) {
  for (const Builder& builder : kBuilders) {
    for (mode_t mode : {0600, 0640, 0444, 02664, 01644}) {
      Workplace workplace(0);
      chmod((workplace.folder / "alphadictionary.txt").c_str(), mode);
      Outcome outcome = RunProgram(builder.path, workplace.folder.path(), "", [] { umask(022); });
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << std::oct << mode;
      struct stat info;
      ASSERT_EQ(stat((workplace.folder / "alphadictionary.txt").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode) << builder.name;
      EXPECT_EQ(workplace.Dictionary(), "act, act\ncat, act\n") << builder.name << ", " << std::oct << mode;
    }
  }
}

// The old dictionary's access control list is kept, its entries for named
// users and its mask among them, for both ways the new file starts; a
// filesystem that takes no list is no error, a list that cannot be written is.
TEST(RightsFaults, AccessControlListOfTheOldDictionaryIsKept) {
#ifndef ANAGRAM_HAVE_XATTR
  GTEST_SKIP() << "built without extended attributes";
#endif
  struct {
    const char* name;
    std::vector<std::string> injected;
    std::string err;
    bool kept;
  } cases[] = {
      {"kept", {}, "", true},
      {"the new file's filesystem takes no list",
       {"-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=EOPNOTSUPP"},
       "",
       false},
      {"the list cannot be written",
       {"-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=EIO"},
       "Error: cannot create alphadictionary.txt: Input/output error\n",
       true},
  };
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      if (!c.injected.empty() && !HaveStrace()) {
        leftOut.Add(std::string(builder.name) + ", " + c.name, "strace is not installed");
        continue;
      }
      Workplace workplace(10);
      const std::string dictionary = workplace.folder / "alphadictionary.txt";
      chmod(dictionary.c_str(), 0600);
      if (system(("setfacl -m u:nobody:r,g::-,m::r " + dictionary + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "this filesystem has no access control lists, or setfacl is missing";
      }
      auto listOf = [&] {
        std::FILE* listing = popen(("getfacl -c " + dictionary + " 2>&1").c_str(), "r");
        std::string text;
        for (int ch; (ch = std::fgetc(listing)) != EOF;) text += static_cast<char>(ch);
        pclose(listing);
        return text;
      };
      const std::string before = listOf();
      ASSERT_NE(before.find("user:nobody:r--"), std::string::npos) << before;
      TempFolder traces;
      Outcome outcome = c.injected.empty()
                            ? RunProgram(builder.path, workplace.folder.path(), "")
                            : RunTraced(c.injected, traces / "trace", builder.path, workplace.folder.path());
      const bool built = c.err.empty();
      EXPECT_EQ(outcome.err, c.err) << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, built ? 0 : 1) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Dictionary(), built ? RecordsOf(workplace.words) : kOldDictionary)
          << builder.name << ", " << c.name;
      EXPECT_EQ(listOf() == before, c.kept) << builder.name << ", " << c.name;
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << c.name;
    }
  }
  leftOut.SkipIfAny();
}

// A list longer than 8 KiB (1,100 named users), as a memory filesystem takes
// one, is kept whole too.
TEST(RightsFaults, LongAccessControlListIsKeptWhole) {
#ifndef ANAGRAM_HAVE_XATTR
  GTEST_SKIP() << "built without extended attributes";
#endif
  if (!Exists("/dev/shm")) GTEST_SKIP() << "no memory filesystem";
  auto listOf = [](const std::string& path) {
    std::string list(1 << 16, '\0');
    ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size());
    list.resize(size < 0 ? 0 : size);
    return list;
  };
  std::string entries = "g::-,m::r";
  for (int user = 0; user < 1100; user++) entries.append(",u:").append(std::to_string(100000 + user)).append(":r");
  for (const Builder& builder : kBuilders) {
    TempFolder folder("/dev/shm");
    WriteFile(folder / "dictionary.txt", "act cat");
    WriteFile(folder / "alphadictionary.txt", kOldDictionary);
    const std::string dictionary = folder / "alphadictionary.txt";
    std::string command = "setfacl -m ";
    command.append(entries).append(" ").append(dictionary).append(" 2>/dev/null");
    if (system(command.c_str()) != 0) {
      GTEST_SKIP() << "this filesystem takes no list this long, or setfacl is missing";
    }
    const std::string before = listOf(dictionary);
    ASSERT_GT(before.size(), 8192u) << builder.name;
    Outcome outcome = RunProgram(builder.path, folder.path(), "");
    EXPECT_EQ(outcome.status, 0) << builder.name << outcome.err;
    EXPECT_EQ(ReadFile(dictionary), "act, act\ncat, act\n") << builder.name;
    const std::string after = listOf(dictionary);
    EXPECT_EQ(after.size(), before.size()) << builder.name;
    EXPECT_TRUE(after == before) << builder.name;
  }
}

// The new dictionary carries the old one's identity whole: its owner and
// group where the builder may give them (root both, a member of the old
// group that group alone), its whole mode, and its access control list or
// the absence of one, whatever the folder's default list would give a new
// file. A first dictionary gets what any new file of its folder gets.
TEST(RightsFaults, IdentityOfTheOldDictionaryIsCarriedWhole) {
#ifdef ANAGRAM_HAVE_XATTR
  constexpr bool kBuiltWithLists = true;
#else
  constexpr bool kBuiltWithLists = false;
#endif
  if (geteuid() != 0) GTEST_SKIP() << "the files must belong to several users";
  constexpr uid_t kRoot = 0;
  constexpr gid_t kSharedGroup = 4242;
  const std::string kDefaultList = "d:u:nobody:rwx,d:g::r-x,d:o::-";
  struct {
    const char* name;
    std::string list = "";                  // setfacl entries of the old dictionary; none when empty
    std::string folderDefault = "";         // the folder's default list; none when empty
    std::vector<gid_t> builderGroups = {};  // the groups of the builder, nobody, unless it is root
    uid_t owner = kRoot;
    gid_t group = kRoot;
    uid_t newOwner = kRoot;
    gid_t newGroup = kRoot;
    mode_t mode = 0;
    bool hasOld = true;
    bool asRoot = false;
    bool newHasList = false;   // the new dictionary has a list of its own
    mode_t folderMode = 0755;  // 0555: a folder that takes no new file, where the dictionary is rewritten in place
  } cases[] = {
      // The kernel clears the set-ID bits at every write by a builder that
      // is not root; the mode is given again after the last one.
      {.name = "the owner's set-user-ID dictionary, rebuilt by its owner",
       .owner = kNobody,
       .group = kNobody,
       .newOwner = kNobody,
       .newGroup = kNobody,
       .mode = 04754},
      {.name = "the owner's set-user-ID dictionary, rewritten in place by its owner",
       .owner = kNobody,
       .group = kNobody,
       .newOwner = kNobody,
       .newGroup = kNobody,
       .mode = 04754,
       .folderMode = 0555},
      {.name = "a shared group's set-group-ID dictionary, rebuilt by a member",
       .builderGroups = {kSharedGroup},
       .group = kSharedGroup,
       .newOwner = kNobody,
       .newGroup = kSharedGroup,
       .mode = 02775},
      {.name = "root rebuilds another user's dictionary",
       .owner = kNobody,
       .group = kNobody,
       .newOwner = kNobody,
       .newGroup = kNobody,
       .mode = 06750,
       .asRoot = true},
      {.name = "a member of the dictionary's group",
       .builderGroups = {kSharedGroup},
       .group = kSharedGroup,
       .newOwner = kNobody,
       .newGroup = kSharedGroup,
       .mode = 0664},
      {.name = "no member of the dictionary's group",
       .group = kSharedGroup,
       .newOwner = kNobody,
       .newGroup = kNobody,
       .mode = 0664},
      {.name = "no list, in a folder with a default list", .folderDefault = kDefaultList, .mode = 0640, .asRoot = true},
      {.name = "a list, in a folder with a default list",
       .list = "u:nobody:r,g::-,m::r",
       .folderDefault = kDefaultList,
       .mode = 0640,
       .asRoot = true,
       .newHasList = true},
      {.name = "no old dictionary, in a folder with a default list",
       .folderDefault = kDefaultList,
       .hasOld = false,
       .asRoot = true,
       .newHasList = true},
      // A default list of the owner, group and others alone has no mask, and
      // gives the mode bits alone.
      {.name = "no old dictionary, in a folder with a default list without a mask",
       .folderDefault = "d:u::rw-,d:g::r--,d:o::r--",
       .hasOld = false,
       .asRoot = true},
  };
  auto listOf = [](const std::string& path) {
    std::string list(1 << 16, '\0');
    ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size());
    list.resize(size < 0 ? 0 : size);
    return list;
  };
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      TempFolder folder;
      const std::string dictionary = folder / "alphadictionary.txt";
      WriteFile(folder / "dictionary.txt", "act cat");
      if (c.hasOld) {
        WriteFile(dictionary, kOldDictionary);
        ASSERT_EQ(chown(dictionary.c_str(), c.owner, c.group), 0);
        chmod(dictionary.c_str(), c.mode);
      }
      // The folder is the builder's, so that the builder may rename in it.
      ASSERT_EQ(chown(folder.path().c_str(), c.asRoot ? kRoot : kNobody, kNobody), 0);
      // Rows with lists need a build that reads and writes them (extended
      // attributes), a filesystem that keeps them, and setfacl.
      const bool withLists = !c.list.empty() || !c.folderDefault.empty();
      if (withLists && !kBuiltWithLists) {
        leftOut.Add(std::string(builder.name) + ", " + c.name, "built without extended attributes");
        continue;
      }
      bool listsTaken = true;
      if (!c.list.empty()) {
        listsTaken = system(("setfacl -m " + c.list + " " + dictionary + " 2>/dev/null").c_str()) == 0;
      }
      if (!c.folderDefault.empty()) {
        listsTaken =
            listsTaken && system(("setfacl -m " + c.folderDefault + " " + folder.path() + " 2>/dev/null").c_str()) == 0;
      }
      if (!listsTaken) {
        leftOut.Add(std::string(builder.name) + ", " + c.name,
                    "this filesystem has no access control lists, or setfacl is missing");
        continue;
      }
      const std::string listBefore = listOf(dictionary);
      chmod(folder.path().c_str(), c.folderMode);
      Outcome outcome = RunProgram(builder.path, folder.path(), "", [&] {
        if (c.asRoot) return;
        if (setgroups(c.builderGroups.size(), c.builderGroups.data()) != 0 || setgid(kNobody) != 0 ||
            setuid(kNobody) != 0) {
          _exit(125);
        }
      });
      chmod(folder.path().c_str(), 0755);
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << c.name;
      EXPECT_EQ(ReadFile(dictionary), "act, act\ncat, act\n") << builder.name << ", " << c.name;
      struct stat info;
      ASSERT_EQ(stat(dictionary.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, c.newOwner) << builder.name << ", " << c.name;
      EXPECT_EQ(info.st_gid, c.newGroup) << builder.name << ", " << c.name;
      const std::string listAfter = listOf(dictionary);
      EXPECT_EQ(!listAfter.empty(), c.newHasList) << builder.name << ", " << c.name;
      if (c.hasOld) {
        EXPECT_EQ(info.st_mode & 07777, c.mode) << builder.name << ", " << c.name;
        EXPECT_TRUE(listAfter == listBefore) << builder.name << ", " << c.name;
      }
      EXPECT_EQ(ListFolder(folder.path()), kBothFiles) << builder.name << ", " << c.name;
      if (!c.hasOld) {
        // What `touch` gives a new file of the folder.
        const std::string touched = folder / "touched";
        const int probe = open(touched.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(probe, 0);
        struct stat expected;
        ASSERT_EQ(fstat(probe, &expected), 0);
        close(probe);
        EXPECT_EQ(info.st_mode & 07777, expected.st_mode & 07777) << builder.name << ", " << c.name;
        EXPECT_TRUE(listAfter == listOf(touched)) << builder.name << ", " << c.name;
        unlink(touched.c_str());
      }
    }
  }
  leftOut.SkipIfAny();
}

// A folder that takes new names but lets none go (chattr +a) lets no new
// dictionary be renamed over the old one, nor a temporary name be removed:
// the dictionary is written in place there, created where there is none, and
// nothing else is left (a hard link to the old dictionary shows the new
// records).
TEST(RightsFaults, AppendOnlyFolderHasItsDictionaryWrittenInPlace) {
#ifndef ANAGRAM_HAVE_STATX
  GTEST_SKIP() << "built without statx, through which the folder's flags are read";
#endif
  for (const Builder& builder : kBuilders) {
    for (bool hasOld : {true, false}) {
      TempFolder folder;
      WriteFile(folder / "dictionary.txt", "act cat");
      std::string files = kBothFiles;
      if (hasOld) {
        WriteFile(folder / "alphadictionary.txt", kOldDictionary);
        ASSERT_EQ(link((folder / "alphadictionary.txt").c_str(), (folder / "other name").c_str()), 0);
        files += "other name\n";
      }
      Outcome outcome;
      {
        FileFlag appendOnly(folder.path(), FS_APPEND_FL);
        if (!appendOnly.made()) GTEST_SKIP() << "this filesystem or user cannot make a folder append-only";
        outcome = RunProgram(builder.path, folder.path(), "");
      }
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << hasOld;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << hasOld;
      EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "act, act\ncat, act\n") << builder.name << ", " << hasOld;
      if (hasOld) {
        EXPECT_EQ(ReadFile(folder / "other name"), "act, act\ncat, act\n") << builder.name;
      }
      EXPECT_EQ(ListFolder(folder.path()), files) << builder.name << ", " << hasOld;
    }
  }
}

// Two builds at once in an append-only folder without a dictionary: a build
// creates it only once its new version is complete, so the second, whose own
// word list reaches it through a link and is short, creates it while the
// first still reads its list; the first, beaten to it, then rewrites it whole
// under its lock. Both succeed, and each dictionary seen is whole.
TEST(RightsFaults, BuildsAtOnceInAnAppendOnlyFolderTakeTurns) {
#ifndef ANAGRAM_HAVE_STATX
  GTEST_SKIP() << "built without statx, through which the folder's flags are read";
#endif
  Workplace workplace(200000);
  TempFolder second;
  std::filesystem::remove(workplace.folder / "alphadictionary.txt");
  WriteFile(second / "dictionary.txt", "act cat");
  ASSERT_EQ(symlink((workplace.folder / "alphadictionary.txt").c_str(), (second / "alphadictionary.txt").c_str()), 0);
  FileFlag appendOnly(workplace.folder.path(), FS_APPEND_FL);
  if (!appendOnly.made()) GTEST_SKIP() << "this filesystem or user cannot make a folder append-only";
  StalledBuild stalled(workplace.folder.path(), [] {});
  EXPECT_EQ(workplace.Files(), "dictionary.txt\n");
  pid_t secondBuild = StartQuietly(second.path(), ANAPREP_PATH, [] {});
  // A second build that waited for the first would wait for ever: it is
  // given a minute.
  int status = 0;
  pid_t ended = 0;
  for (int check = 0; check < 6000 && ended == 0; check++) {
    usleep(10000);
    ended = waitpid(secondBuild, &status, WNOHANG);
  }
  if (ended == 0) {
    kill(secondBuild, SIGKILL);
    waitpid(secondBuild, &status, 0);
  }
  EXPECT_EQ(ended, secondBuild) << "the second build waited for the first";
  EXPECT_EQ(StatusOf(status), 0);
  EXPECT_EQ(workplace.Dictionary(), "act, act\ncat, act\n");
  EXPECT_EQ(stalled.Finish(), 0);
  EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words));
  EXPECT_EQ(workplace.Files(), kBothFiles);
}

TEST(RightsFaults, FolderThatTakesNoNewFile) {
  for (bool dictionaryExists : {true, false}) {
    TempFolder folder;
    WriteFile(folder / "dictionary.txt", "act cat");
    chmod((folder / "dictionary.txt").c_str(), 0444);
    if (dictionaryExists) {
      WriteFile(folder / "alphadictionary.txt", kOldDictionary);
      chmod((folder / "alphadictionary.txt").c_str(), 0666);
    }
    chmod(folder.path().c_str(), 0555);
    Outcome outcome = RunProgram(ANAPREP_PATH, folder.path(), "", Unprivileged);
    chmod(folder.path().c_str(), 0755);
    if (dictionaryExists) {
      // The dictionary itself is writable: it is rewritten in place.
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "act, act\ncat, act\n");
      EXPECT_EQ(ListFolder(folder.path()), kBothFiles);
    } else {
      // Refused before the word list is read: no progress line is printed
      // for a dictionary that cannot be made.
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "Error: cannot create alphadictionary.txt: Permission denied\n");
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(ListFolder(folder.path()), "dictionary.txt\n");
    }
  }
}

// In a folder like /tmp, only its owner and the owner of a file may rename
// over the file: another user's dictionary that we may write is rewritten in
// place.
TEST(RightsFaults, StickyFolderRewritesAnotherUsersDictionaryInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "the dictionary must belong to another user than the build";
  for (const Builder& builder : kBuilders) {
    TempFolder folder;
    chmod(folder.path().c_str(), 01777);
    WriteFile(folder / "dictionary.txt", "act cat");
    WriteFile(folder / "alphadictionary.txt", kOldDictionary);
    chmod((folder / "alphadictionary.txt").c_str(), 0666);
    Outcome outcome = RunProgram(builder.path, folder.path(), "", Unprivileged);
    EXPECT_EQ(outcome.err, "") << builder.name;
    EXPECT_EQ(outcome.status, 0) << builder.name;
    EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "act, act\ncat, act\n") << builder.name;
    EXPECT_EQ(ListFolder(folder.path()), kBothFiles) << builder.name;
    struct stat info;
    ASSERT_EQ(stat((folder / "alphadictionary.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << builder.name;
  }
}

// Who owns the folder and the dictionary decides whether the build may rename
// over it: a hard link to the old dictionary shows whether it was replaced
// (the link keeps the old records) or rewritten in place (the link shows the
// new ones), and the new dictionary's owner is kept where the build may keep
// it, else the builder's.
TEST(RightsFaults, FolderRightsDecideBetweenReplacingAndRewriting) {
  if (geteuid() != 0) GTEST_SKIP() << "the files must belong to several users";
  constexpr uid_t kRoot = 0, kThirdUser = kNobody - 1;
  struct {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t dictionaryOwner;
    bool asRoot;
    bool replaced;
    uid_t newOwner;
  } cases[] = {
      {.name = "sticky folder of a third user, built by root",
       .folderMode = 01777,
       .folderOwner = kThirdUser,
       .dictionaryOwner = kNobody,
       .asRoot = true,
       .replaced = true,
       .newOwner = kNobody},
      {.name = "sticky folder of the builder, another user's dictionary",
       .folderMode = 01777,
       .folderOwner = kNobody,
       .dictionaryOwner = kRoot,
       .asRoot = false,
       .replaced = true,
       .newOwner = kNobody},
      {.name = "shared folder, another user's dictionary",
       .folderMode = 0777,
       .folderOwner = kRoot,
       .dictionaryOwner = kRoot,
       .asRoot = false,
       .replaced = true,
       .newOwner = kNobody},
  };
  for (const Builder& builder : kBuilders) {
    for (const auto& c : cases) {
      TempFolder folder;
      WriteFile(folder / "dictionary.txt", "act cat");
      WriteFile(folder / "alphadictionary.txt", kOldDictionary);
      chmod((folder / "alphadictionary.txt").c_str(), 0666);
      ASSERT_EQ(chown((folder / "alphadictionary.txt").c_str(), c.dictionaryOwner, c.dictionaryOwner), 0);
      ASSERT_EQ(link((folder / "alphadictionary.txt").c_str(), (folder / "other name").c_str()), 0);
      ASSERT_EQ(chown(folder.path().c_str(), c.folderOwner, c.folderOwner), 0);
      chmod(folder.path().c_str(), c.folderMode);
      Outcome outcome =
          RunProgram(builder.path, folder.path(), "", c.asRoot ? std::function<void()>([] {}) : Unprivileged);
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << c.name;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << c.name;
      EXPECT_EQ(ReadFile(folder / "alphadictionary.txt"), "act, act\ncat, act\n") << builder.name << ", " << c.name;
      EXPECT_EQ(ReadFile(folder / "other name"), c.replaced ? kOldDictionary : "act, act\ncat, act\n")
          << builder.name << ", " << c.name;
      EXPECT_EQ(ListFolder(folder.path()), "alphadictionary.txt\ndictionary.txt\nother name\n")
          << builder.name << ", " << c.name;
      struct stat info;
      ASSERT_EQ(stat((folder / "alphadictionary.txt").c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, c.newOwner) << builder.name << ", " << c.name;
    }
  }
}

// A dictionary mounted over its name (a bind mount of one file, as containers
// give them), from the same filesystem or another, cannot be renamed over: it
// is rewritten in place from the complete new file, which then goes, and the
// file mounted there gets the new records. The mount is made in the test's
// own mount namespace, so that it goes with the test.
TEST(RightsFaults, DictionaryMountedOverItsNameIsRewrittenInPlace) {
  if (!InMountNamespaceOfItsOwn()) GTEST_SKIP() << "this user cannot mount";
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    // The system's temporary folder, and a memory filesystem beside it.
    for (const std::string& source : {std::filesystem::temp_directory_path().string(), std::string("/dev/shm")}) {
      if (!Exists(source)) {
        leftOut.Add(std::string(builder.name) + ", " + source, "there is no such folder");
        continue;
      }
      Workplace workplace(10);
      TempFolder elsewhere(source);
      WriteFile(elsewhere / "mounted", kOldDictionary);
      const std::string dictionary = workplace.folder / "alphadictionary.txt";
      ASSERT_EQ(mount((elsewhere / "mounted").c_str(), dictionary.c_str(), nullptr, MS_BIND, nullptr), 0) << source;
      Outcome outcome = RunProgram(builder.path, workplace.folder.path(), "");
      umount2(dictionary.c_str(), MNT_DETACH);
      EXPECT_EQ(outcome.err, "") << builder.name << ", " << source;
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << source;
      EXPECT_EQ(ReadFile(elsewhere / "mounted"), RecordsOf(workplace.words)) << builder.name << ", " << source;
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << source;
    }
  }
  leftOut.SkipIfAny();
}

// Links are followed as the kernel follows them, so that its rules apply: with
// fs.protected_symlinks set, a link that another user planted in a sticky
// folder that anyone may write is not followed, even by root, and the file it
// leads to stays as it was. The setting is 1 for the test (the safe value,
// which a test that dies midway leaves behind) and put back after.
TEST(RightsFaults, LinkPlantedByAnotherUserInASharedStickyFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "the link must belong to another user than the build";
  constexpr char kSetting[] = "/proc/sys/fs/protected_symlinks";
  std::string before;
  {
    std::ifstream setting(kSetting);
    if (!(setting >> before)) GTEST_SKIP() << "this kernel has no fs.protected_symlinks";
  }
  auto set = [&](const std::string& value) {
    std::ofstream setting(kSetting);
    setting << value << "\n";
    setting.close();
    return static_cast<bool>(setting);
  };
  if (!set("1")) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  for (const Builder& builder : kBuilders) {
    TempFolder shared, elsewhere;
    const std::string secret = elsewhere / "secret";
    WriteFile(secret, "secret\n");
    chmod(secret.c_str(), 0600);
    chmod(shared.path().c_str(), 01777);
    WriteFile(shared / "dictionary.txt", "act cat");
    const std::string planted = shared / "alphadictionary.txt";
    ASSERT_EQ(symlink(secret.c_str(), planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), kNobody, kNobody), 0);
    Outcome outcome = RunProgram(builder.path, shared.path(), "");
    EXPECT_EQ(outcome.out, "") << builder.name;
    EXPECT_EQ(outcome.err, "Error: cannot create alphadictionary.txt: Permission denied\n") << builder.name;
    EXPECT_EQ(outcome.status, 1) << builder.name;
    EXPECT_EQ(ReadFile(secret), "secret\n") << builder.name;
    struct stat info;
    ASSERT_EQ(stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << builder.name;
    EXPECT_EQ(ListFolder(shared.path()), kBothFiles) << builder.name;
    EXPECT_EQ(ListFolder(elsewhere.path()), "secret\n") << builder.name;
  }
  set(before);
}

// The user's extended attributes (user.*) are part of the dictionary as its
// user knows it: they are carried to the new one, on every road.
TEST(RightsFaults, UserExtendedAttributesAreCarried) {
#ifndef ANAGRAM_HAVE_XATTR
  GTEST_SKIP() << "built without extended attributes";
#endif
  const std::vector<std::pair<std::string, std::string>> attributes = {
      {"user.comment", "the shop's word list"}, {"user.xdg.origin.url", "https://example.org/words"}};
  LeftOutRows leftOut;
  for (const Builder& builder : kBuilders) {
    for (bool inPlace : {false, true}) {
      if (inPlace && geteuid() != 0) {
        leftOut.Add(std::string(builder.name) + ", in place", "a folder that takes no new file needs root");
        continue;
      }
      Workplace workplace(10);
      const std::string dictionary = workplace.folder / "alphadictionary.txt";
      bool taken = true;
      for (const auto& [name, value] : attributes) {
        taken = taken && setxattr(dictionary.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
      }
      if (!taken) GTEST_SKIP() << "this filesystem takes no user attributes";
      if (inPlace) {
        chmod(dictionary.c_str(), 0666);
        chmod(workplace.folder.path().c_str(), 0555);
      }
      Outcome outcome = RunProgram(
          builder.path, workplace.folder.path(), "", inPlace ? Unprivileged : [] {});
      chmod(workplace.folder.path().c_str(), 0755);
      EXPECT_EQ(outcome.status, 0) << builder.name << ", " << inPlace << outcome.err;
      EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << builder.name << ", " << inPlace;
      for (const auto& [name, value] : attributes) {
        std::string got(256, '\0');
        ssize_t size = getxattr(dictionary.c_str(), name.c_str(), got.data(), got.size());
        got.resize(size < 0 ? 0 : size);
        EXPECT_EQ(got, value) << builder.name << ", " << inPlace << ", " << name;
      }
    }
  }
  leftOut.SkipIfAny();
}
