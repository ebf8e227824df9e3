// Signals and a build: every signal that ends a build, caught or not, leaves
// the old dictionary and nothing beside it; signals that the caller ignores
// stay ignored, and those that leave a process running leave the build
// running; the build runs in one thread. POSIX only, against both ways the
// new dictionary starts (fault.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fault.h"
#include "tests/left_out_rows.h"
#include "tests/process.h"

TEST(SignalFaults, SignalsThatStopABuildLeaveTheOldDictionaryAndNothingElse) {
  // Every catchable signal whose default action ends a process, those of
  // faults and the real-time ones included.
  std::vector<int> signals = {SIGHUP,  SIGINT, SIGQUIT, SIGTERM, SIGALRM,   SIGUSR1,  SIGUSR2,
                              SIGABRT, SIGBUS, SIGFPE,  SIGILL,  SIGSEGV,   SIGSYS,   SIGTRAP,
                              SIGIO,   SIGPWR, SIGXCPU, SIGPROF, SIGVTALRM, SIGSTKFLT};
  LeftOutRows leftOut;
  if (Emulated()) {
    leftOut.Add("the real-time signals", "the emulator keeps them for itself");
  } else {
    signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX});
  }
  for (const Builder& builder : kBuilders) {
    std::vector<int> stopping = signals;
    // Only a file without a name survives even SIGKILL without a trace; the
    // builder with a named new file never makes one.
    if (builder.path == kBuilders[0].path) {
      if (UnnamedNewFilesIn(TempFolder().path())) {
        stopping.push_back(SIGKILL);
      } else {
        leftOut.Add(std::string(builder.name) + ", SIGKILL", "this filesystem makes no files without a name");
      }
    }
    for (int signal : stopping) {
      Workplace workplace(200000);
      StalledBuild build(
          workplace.folder.path(), [] {}, builder.path);
      ASSERT_TRUE(build.WritingNewFile()) << builder.name;
      kill(build.pid(), signal);
      EXPECT_EQ(build.Finish(), 128 + signal) << builder.name << ", " << strsignal(signal);
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << strsignal(signal);
      EXPECT_EQ(workplace.Dictionary(), kOldDictionary) << builder.name << ", " << strsignal(signal);
    }
  }
  leftOut.SkipIfAny();
}

TEST(SignalFaults, SignalsIgnoredByTheCallerStayIgnored) {
  for (const Builder& builder : kBuilders) {
    Workplace workplace(200000);
    StalledBuild build(
        workplace.folder.path(),
        [] {
          for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1}) ::signal(signal, SIG_IGN);
        },
        builder.path);
    ASSERT_TRUE(build.WritingNewFile()) << builder.name;
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1}) kill(build.pid(), signal);
    EXPECT_EQ(build.Finish(), 0) << builder.name;
    EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << builder.name;
    EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name;
  }
}

// Signals whose default action leaves a process running do not stop a build
// either, also where the new file has a temporary name that a handler would
// remove.
TEST(SignalFaults, SignalsThatLeaveAProcessRunningLeaveTheBuildRunning) {
  const std::vector<std::vector<int>> sequences = {{SIGWINCH}, {SIGCHLD}, {SIGURG}, {SIGTSTP, SIGCONT}};
  for (const Builder& builder : kBuilders) {
    for (const std::vector<int>& sequence : sequences) {
      Workplace workplace(200000);
      StalledBuild build(
          workplace.folder.path(), [] {}, builder.path);
      ASSERT_TRUE(build.WritingNewFile()) << builder.name;
      for (int signal : sequence) {
        kill(build.pid(), signal);
        usleep(20000);
      }
      EXPECT_EQ(build.Finish(), 0) << builder.name << ", " << strsignal(sequence[0]);
      EXPECT_EQ(workplace.Files(), kBothFiles) << builder.name << ", " << strsignal(sequence[0]);
      EXPECT_EQ(workplace.Dictionary(), RecordsOf(workplace.words)) << builder.name << ", " << strsignal(sequence[0]);
    }
  }
}

TEST(SignalFaults, BuildRunsInOneThread) {
  if (Emulated()) GTEST_SKIP() << "the emulator runs threads of its own";
  Workplace workplace(200000);
  StalledBuild build(workplace.folder.path(), [] {});
  std::ifstream status("/proc/" + std::to_string(build.pid()) + "/status");
  std::string line;
  while (std::getline(status, line) && !line.starts_with("Threads:")) {
  }
  EXPECT_EQ(line, "Threads:\t1");
  EXPECT_EQ(build.Finish(), 0);
}
