// Child processes on Windows: the test program starts itself again, limited
// to the running test, and the child runs that test up to the RunInChild call
// that it is told to run, as GoogleTest's death tests do there. Its standard
// streams are files, emptied when that call starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "tests/process.h"

namespace {

constexpr char kCallVariable[] = "ANAGRAM_TEST_CHILD_CALL";

// The number of this RunInChild call within the running test, from 1.
int CallNumber(std::string* testName) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  *testName = std::string(test->test_suite_name()) + "." + test->name();
  static std::string counted;
  static int calls = 0;
  if (*testName != counted) {
    counted = *testName;
    calls = 0;
  }
  return ++calls;
}

}  // namespace

Outcome RunInChild(const std::function<void()>& body, const std::string& input) {
  std::string testName;
  int call = CallNumber(&testName);
  const char* wanted = std::getenv(kCallVariable);
  if (wanted != nullptr && *wanted != '\0') {
    // In the child: calls before the wanted one do nothing. Standard output
    // and standard error are files that start afresh here, as bytes.
    if (std::atoi(wanted) != call) return Outcome{};
    for (std::FILE* stream : {stdout, stderr}) {
      std::fflush(stream);
      _setmode(_fileno(stream), _O_BINARY);
      if (_chsize(_fileno(stream), 0) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) std::_Exit(125);
    }
    _setmode(_fileno(stdin), _O_BINARY);
    body();
    std::exit(0);
  }
  TempFolder folder;
  WriteFile(folder / "in", input);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  auto open = [&](const std::string& name, DWORD access, DWORD creation) {
    return CreateFileA((folder / name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = open("in", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = open("out", GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = open("err", GENERIC_WRITE, CREATE_ALWAYS);
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string command = "\"";
  command += self;
  command += "\" --gtest_filter=";
  command += testName;
  _putenv_s(kCallVariable, std::to_string(call).c_str());
  PROCESS_INFORMATION child{};
  bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
  _putenv_s(kCallVariable, "");
  for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) CloseHandle(stream);
  Outcome outcome{};
  if (!started) {
    ADD_FAILURE() << "cannot start " << command;
    return outcome;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  outcome.out = ReadFile(folder / "out");
  outcome.err = ReadFile(folder / "err");
  outcome.status = static_cast<int>(status);
  return outcome;
}

TempFolder::TempFolder(const std::string& parent) {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); attempt++) {
    std::string candidate = parent + "/anagram-test-" + std::to_string(random());
    if (std::filesystem::create_directory(candidate)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder");
}

int WriteOnlyDescriptor() { return _open("NUL", _O_WRONLY | _O_BINARY); }

FeedingPipe::FeedingPipe(const std::string& bytes, std::size_t piece) {
  int ends[2];
  if (_pipe(ends, 1 << 16, _O_BINARY) != 0) throw std::runtime_error("pipe");
  read_ = ends[0];
  writer_ = std::thread([bytes, piece, end = ends[1]] {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      unsigned size = static_cast<unsigned>(std::min(piece, bytes.size() - at));
      if (_write(end, bytes.data() + at, size) != static_cast<int>(size)) break;
    }
    _close(end);
  });
}

FeedingPipe::~FeedingPipe() { writer_.join(); }

// The C library's tmpfile names its files by a count of its own, which test
// programs running at once share: the name here is the process's own.
std::FILE* StreamOf(const std::string& bytes) {
  static int made = 0;
  char folder[MAX_PATH];
  char name[MAX_PATH + 64];
  GetTempPathA(MAX_PATH, folder);
  std::snprintf(name, sizeof name, "%sanagram-stream-%lu-%d.tmp", folder, GetCurrentProcessId(), made++);
  // "D": the system removes the file as it closes.
  std::FILE* stream = std::fopen(name, "w+bD");
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  return stream;
}

bool ChildSharesTheTestsFiles() { return false; }
