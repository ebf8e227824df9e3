// anasolve run as a program in a fresh folder with its standard input from a
// pipe; every byte it prints is compared. It runs against the programs built
// for this system and, as windows.<case>, against those built for Windows
// under wine; a case that one system cannot show says so where it is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"

namespace {

const std::string kPrompt = "Enter scrambled word:  ";
const std::string kProgress =
    "\n\nWe are now alphabetizing your word...\n\n"
    "\n\nWe are now finding your word through our dictionary...\n\n";
const std::string kSorry = "Sorry, we could not find a match in out dictionary.";
const std::string kQuestion = "\n\nWould you like to rerun the program (y/n) ?  ";
const std::string kInvalid = "This is not a valid response.\n";
const std::string kAgain = "\n\n";
const std::string kClosing = "\n\nProgram terminated.";

const std::string kExample = "act, act\ncat, act\ndog, dgo\ngod, dgo\n";

// What one lookup prints from its prompt to its first rerun question.
std::string Lookup(const std::vector<std::string>& matches) {
  std::string text = kPrompt + kProgress;
  for (const std::string& word : matches) text += "Your unscrambled word: " + word + "\n";
  if (matches.empty()) text += kSorry;
  return text + kQuestion;
}

Outcome RunAnasolve(const std::string& dictionary, const std::string& input) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", dictionary);
  return RunProgram(ANASOLVE_PATH, folder.path(), input);
}

struct DialogueCase {
  const char* name;
  std::string dictionary;
  std::string input;
  std::string out;
};

}  // namespace

TEST(Anasolve, ShowsTheExampleLookupLineByLine) {
  Outcome outcome = RunAnasolve(kExample, "tca\nn\n");
  EXPECT_EQ(outcome.out,
            "Enter scrambled word:  \n"
            "\n"
            "We are now alphabetizing your word...\n"
            "\n"
            "\n"
            "\n"
            "We are now finding your word through our dictionary...\n"
            "\n"
            "Your unscrambled word: act\n"
            "Your unscrambled word: cat\n"
            "\n"
            "\n"
            "Would you like to rerun the program (y/n) ?  \n"
            "\n"
            "Program terminated.");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST(Anasolve, Dialogues) {
  const std::string longLine(100, 'a');
  // Twice the answers that the solver holds in memory (256 KiB): the rest
  // go to a scratch file.
  std::string manyRecords;
  std::vector<std::string> manyMatches;
  for (int match = 0; match < 20000; match++) {
    manyMatches.push_back(match % 3 == 0 ? "ab" : "ba");
    manyRecords += manyMatches.back() + ", ab\n";
  }
  const DialogueCase cases[] = {
      {"answers past what is held in memory", manyRecords, "ab\ny\nba\ny\nxyz\nn\n",
       Lookup(manyMatches) + kAgain + Lookup(manyMatches) + kAgain + Lookup({}) + kClosing},
      {"own word is a match", kExample, "god\nn\n", Lookup({"dog", "god"}) + kClosing},
      {"no match", kExample, "xyz\nn\n", Lookup({}) + kClosing},
      {"upper case", kExample, "TCA\nn\n", Lookup({}) + kClosing},
      {"mixed case", kExample, "Tca\nn\n", Lookup({}) + kClosing},
      {"white space in the word", kExample, " tca\ny\ntc a\ny\ntca\t\nn\n",
       Lookup({}) + kAgain + Lookup({}) + kAgain + Lookup({}) + kClosing},
      {"empty line", kExample, "\nn\n", Lookup({}) + kClosing},
      {"longer than any key", kExample, longLine + "\nn\n", Lookup({}) + kClosing},
      {"last line without line feed", kExample, "tca\nn", Lookup({"act", "cat"}) + kClosing},
      {"invalid answers", kExample, "tca\nY\nN\nyes\nno\n n\ny \n\nn\n",
       Lookup({"act", "cat"}) + kInvalid + kQuestion + kInvalid + kQuestion + kInvalid + kQuestion + kInvalid +
           kQuestion + kInvalid + kQuestion + kInvalid + kQuestion + kInvalid + kQuestion + kClosing},
      {"match flag reset by y", kExample, "tca\ny\nxyz\nn\n", Lookup({"act", "cat"}) + kAgain + Lookup({}) + kClosing},
      {"several lookups", kExample, "odg\ny\ncat\nn\n",
       Lookup({"dog", "god"}) + kAgain + Lookup({"act", "cat"}) + kClosing},
      {"empty dictionary", "", "tca\nn\n", Lookup({}) + kClosing},
      {"white space only dictionary", " \n\n\t\r\n", "tca\nn\n", Lookup({}) + kClosing},
      {"CRLF dictionary", "act, act\r\ncat, act\r\ndog, dgo\r\n", "tca\nn\n", Lookup({"act", "cat"}) + kClosing},
      {"last record without line break", "dog, dgo\ncat, act", "tca\nn\n", Lookup({"cat"}) + kClosing},
      {"word present twice", "cat, act\ncat, act\n", "tca\nn\n", Lookup({"cat", "cat"}) + kClosing},
      {"words with commas", "a,b, ,ab\nx,, ,x\nba, ab\n", "b,a\ny\n,x\nn\n",
       Lookup({"a,b"}) + kAgain + Lookup({"x,"}) + kClosing},
      {"near misses passed over", kExample + "aacd, aacd\nabcd, abcd\n" + kExample, "dcba\nn\n",
       Lookup({"abcd"}) + kClosing},
      {"line of 200 KiB ending in a record", "cat, act\n" + std::string(200 << 10, ' ') + "tac, act\nact, act\n",
       "tca\nn\n", Lookup({"cat", "act"}) + kClosing},
      // Standard input is read as bytes: byte 0x1A, the end-of-file mark of old
      // text files, is a byte of the word.
      {"byte 0x1A in the typed word",
       "a\x1A"
       "b, \x1A"
       "ab\n",
       "b\x1A"
       "a\nn\n",
       Lookup({"a\x1A"
               "b"}) +
           kClosing},
      // A carriage return is a byte of the line, but on Windows, where lines
      // end in CR LF, the line ending's.
      {"typed lines ended by CR LF", kExample, "tca\r\nn\r\n",
       WindowsPrograms() ? Lookup({"act", "cat"}) + kClosing : Lookup({}) + kInvalid + kQuestion},
      // Words and keys of 41 bytes are records, of 42 bytes none; a typed
      // word of 42 bytes is read whole and so matches none.
      {"records at the word limit and one past it",
       std::string(41, 'a') + ", " + std::string(41, 'a') + "\n" + std::string(42, 'b') + ", " + std::string(42, 'b') +
           "\n",
       std::string(41, 'a') + "\ny\n" + std::string(42, 'b') + "\ny\n" + std::string(41, 'b') + "\nn\n",
       Lookup({std::string(41, 'a')}) + kAgain + Lookup({}) + kAgain + Lookup({}) + kClosing},
      // A line of 128 KiB or more, its line ending counted, is no record.
      {"line just short of 128 KiB ending in a record",
       "cat, act\n" + std::string((128 << 10) - 1 - 8, ' ') + "tac, act\n", "tca\nn\n",
       Lookup({"cat", "tac"}) + kClosing},
      {"line of 128 KiB ending in a record", "cat, act\n" + std::string((128 << 10) - 8, ' ') + "tac, act\n",
       "tca\nn\n", Lookup({"cat"}) + kClosing},
      {"malformed lines skipped", "act, act\nno separator\n, act\nact,\ncat, act\n" + longLine + ", act\ntca,act\n",
       "tca\nn\n", Lookup({"act", "cat", "tca"}) + kClosing},
  };
  for (const DialogueCase& c : cases) {
    Outcome outcome = RunAnasolve(c.dictionary, c.input);
    EXPECT_EQ(outcome.out, c.out) << c.name;
    if (c.out.ends_with(kClosing)) {
      EXPECT_EQ(outcome.err, "") << c.name;
      EXPECT_EQ(outcome.status, 0) << c.name;
    }
  }
}

TEST(Anasolve, EndOfInputAtAPromptIsFatal) {
  struct {
    const char* name;
    std::string input;
    std::string out;
    std::string err;
  } cases[] = {
      {"word prompt", "", kPrompt, "Error: NULL string passed to StringLength\n"},
      {"word prompt after y", "tca\ny\n", Lookup({"act", "cat"}) + kAgain + kPrompt,
       "Error: NULL string passed to StringLength\n"},
      {"rerun question", "tca\n", Lookup({"act", "cat"}), "Error: NULL string passed to StringEqual\n"},
      {"repeated question", "tca\nmaybe\n", Lookup({"act", "cat"}) + kInvalid + kQuestion,
       "Error: NULL string passed to StringEqual\n"},
  };
  for (const auto& c : cases) {
    Outcome outcome = RunAnasolve(kExample, c.input);
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.status, 1) << c.name;
  }
}

TEST(Anasolve, MissingDictionaryEndsAfterOneCharacter) {
  TempFolder folder;
  for (const char* input : {"", "\n", "n\n"}) {
    Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), input);
    EXPECT_EQ(outcome.out,
              "File not found. Make sure the file is named alphadictionary.txt and is in the same directory.");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

// At both ordinary ends the solver waits, blocked on standard input, until
// one character comes, and only then ends.
TEST(Anasolve, WaitsForOneCharacterAtBothEnds) {
  const std::string missing =
      "File not found. Make sure the file is named alphadictionary.txt and is in the same directory.";
  struct {
    const char* name;
    bool withDictionary;
    std::string input;
    std::string out;
  } cases[] = {
      {"missing dictionary", false, "", missing},
      {"answer n", true, "tca\nn\n", Lookup({"act", "cat"}) + kClosing},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    if (c.withDictionary) WriteFile(folder / "alphadictionary.txt", kExample);
    Session session(ANASOLVE_PATH, folder.path());
    session.Send(c.input);
    ASSERT_TRUE(session.ReadUntil(c.out)) << c.name;
    EXPECT_TRUE(session.GoesOnWaiting()) << c.name;
    session.Send("x");
    Outcome outcome = session.Finish();
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
  }
}

// A solver waiting for its user holds no dictionary, so a rebuild meanwhile
// succeeds on every system, and the next lookup reads the new dictionary.
TEST(Anasolve, RebuildWhileTheSolverWaitsServesTheNextLookup) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "act, act\n");
  WriteFile(folder / "dictionary.txt", "act cat tac");
  Session solver(ANASOLVE_PATH, folder.path());
  solver.Send("tca\n");
  ASSERT_TRUE(solver.ReadUntil(Lookup({"act"})));
  Outcome rebuild = RunProgram(ANAPREP_PATH, folder.path(), "");
  EXPECT_EQ(rebuild.err, "");
  EXPECT_EQ(rebuild.status, 0);
  solver.Send("y\ntca\nn\n\n");
  Outcome outcome = solver.Finish();
  EXPECT_EQ(outcome.out, Lookup({"act"}) + kAgain + Lookup({"act", "cat", "tac"}) + kClosing);
  EXPECT_EQ(outcome.status, 0);
}

// A read that fails is not the end of input: it is named.
TEST(Anasolve, FailedInputIsFatal) {
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", kExample);
  Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), "", [&] {
    int directory = open(folder.path().c_str(), O_RDONLY);
    if (directory < 0 || dup2(directory, STDIN_FILENO) < 0) _exit(125);
  });
  EXPECT_EQ(outcome.out, kPrompt);
  // The reason is the system's.
  const std::string reason = WindowsPrograms() ? "Invalid function" : "Is a directory";
  EXPECT_EQ(outcome.err, "Error: cannot read standard input: " + reason + "\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST(Anasolve, UnreadableDictionaryIsFatal) {
  TempFolder folder;
  mkdir((folder / "alphadictionary.txt").c_str(), 0755);
  Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), "tca\nn\n");
  EXPECT_EQ(outcome.out, kPrompt + kProgress);
  EXPECT_EQ(outcome.err, "Error: cannot read alphadictionary.txt: Is a directory\n");
  EXPECT_EQ(outcome.status, 1);
}

// With both streams on one console, the error comes after the texts printed
// before it.
TEST(Anasolve, ErrorsFollowWhatWasPrinted) {
  TempFolder folder;
  mkdir((folder / "alphadictionary.txt").c_str(), 0755);
  Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), "tca\nn\n", [] { dup2(STDOUT_FILENO, STDERR_FILENO); });
  EXPECT_EQ(outcome.out, kPrompt + kProgress + "Error: cannot read alphadictionary.txt: Is a directory\n");
  EXPECT_EQ(outcome.status, 1);
}

// Answers that cannot be printed are not lost in silence.
TEST(Anasolve, ClosedPipeAsOutputIsFatal) {
  Outcome outcome = RunProgram(ANASOLVE_PATH, TempFolder().path(), "tca\nn\n", OutputToAClosedPipe);
  EXPECT_EQ(outcome.err, "Error: cannot write standard output: Broken pipe\n");
  EXPECT_EQ(outcome.status, 1);
}

// On Windows a lookup shares the dictionary with every other program, one
// that holds it to delete or replace it included, and waits for one that
// holds it against all sharing, as long as a replacement would.
TEST(Anasolve, DictionaryHeldByAnotherProgramIsStillRead) {
  if (!WindowsPrograms()) GTEST_SKIP() << "only Windows keeps a file held open from being read";
  struct {
    const char* name;
    std::vector<std::string> hold;
    bool letGoDuringTheLookup;
  } cases[] = {
      {"held for deletion, all shared", {"delete", "rwd"}, false},
      {"held for reading, nothing shared, let go", {"read", "-"}, true},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    WriteFile(folder / "alphadictionary.txt", kExample);
    Session holder(HOLD_DICTIONARY_PATH, folder.path(), c.hold);
    ASSERT_TRUE(holder.ReadUntil("holding\n")) << c.name;
    Session solver(ANASOLVE_PATH, folder.path());
    if (c.letGoDuringTheLookup) {
      usleep(500000);
      EXPECT_EQ(holder.Finish().status, 0) << c.name;
    }
    solver.Send("tca\nn\n");
    Outcome outcome = solver.Finish();
    EXPECT_EQ(outcome.out, Lookup({"act", "cat"}) + kClosing) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
  }
}

// Rebuilds replace the dictionary again and again while two streams of
// sessions look words up in it: every lookup reads a whole dictionary and
// lists its words, on every system.
TEST(Anasolve, LookupsDuringALoopOfRebuildsListTheirWords) {
  constexpr int kMostBuilds = 400;
  constexpr int kStreams = 2;
  constexpr int kSessionsPerStream = 8;
  constexpr int kLookupsPerSession = 150;
  TempFolder folder;
  std::string words;
  for (int i = 0; i < 500; i++) words += "filler" + std::to_string(i) + "\n";
  WriteFile(folder / "dictionary.txt", words + "act cat\n");
  ASSERT_EQ(RunProgram(ANAPREP_PATH, folder.path(), "").status, 0);
  std::string input, expected;
  for (int i = 1; i < kLookupsPerSession; i++) {
    input += "tca\ny\n";
    expected += Lookup({"act", "cat"}) + kAgain;
  }
  input += "tca\nn\n";
  expected += Lookup({"act", "cat"}) + kClosing;

  std::atomic<bool> lookingUp{true};
  std::vector<Outcome> failedBuilds;
  int builds = 0;
  std::thread rebuilds([&] {
    for (; builds < kMostBuilds && lookingUp; builds++) {
      Outcome build = RunProgram(ANAPREP_PATH, folder.path(), "");
      if (build.status != 0) failedBuilds.push_back(build);
    }
  });
  std::vector<Outcome> sessions(static_cast<std::size_t>(kStreams) * kSessionsPerStream);
  std::vector<std::thread> streams(kStreams);
  for (int stream = 0; stream < kStreams; stream++) {
    streams[stream] = std::thread([&, stream] {
      for (int session = 0; session < kSessionsPerStream; session++) {
        sessions[stream * kSessionsPerStream + session] = RunProgram(ANASOLVE_PATH, folder.path(), input);
      }
    });
  }
  for (std::thread& stream : streams) stream.join();
  lookingUp = false;
  rebuilds.join();

  EXPECT_GT(builds, 1);
  for (const Outcome& build : failedBuilds) ADD_FAILURE() << "a build failed: " << build.err;
  for (const Outcome& session : sessions) {
    EXPECT_EQ(session.out, expected);
    EXPECT_EQ(session.err, "");
    EXPECT_EQ(session.status, 0);
  }
}

TEST(Anasolve, ClosedInputIsTheEndOfInput) {
  if (WindowsPrograms()) {
    GTEST_SKIP() << "Windows knows no closed standard input; wine hands one on as a file that fails to read";
  }
  TempFolder folder;
  WriteFile(folder / "alphadictionary.txt", "act, act\ncat, act\n");
  Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), "tca\nn\n", [] { close(STDIN_FILENO); });
  EXPECT_EQ(outcome.out, kPrompt);
  EXPECT_EQ(outcome.err, "Error: NULL string passed to StringLength\n");
  EXPECT_EQ(outcome.status, 1);
}

// A dictionary of more than 4 GiB is read to its end, also where long has 32
// bits. The file is sparse: its first 4.3 GB are one line of zero bytes,
// which is no record. In memory, where there is a memory filesystem, holes
// read fast.
TEST(Anasolve, ReadsADictionaryBeyond4GiB) {
  TempFolder folder(Exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string());
  const std::string records = "\nact, act\ncat, act\n";
  const off_t hole = 4300000000;
  int file = open((folder / "alphadictionary.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(pwrite(file, records.data(), records.size(), hole), static_cast<ssize_t>(records.size()));
  close(file);
  Outcome outcome = RunProgram(ANASOLVE_PATH, folder.path(), "tca\nn\n");
  EXPECT_EQ(outcome.out, Lookup({"act", "cat"}) + kClosing);
  EXPECT_EQ(outcome.status, 0);
}
