// Heap blocks and fatal errors of the support library: a heap that cannot
// supply a block, blocks released, and what a fatal error prints and flushes. A unit
// test: it runs on every system the project builds for, Windows under wine
// among them.
#include "support/core.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/process.h"

TEST(Error, WritesOneLineToStandardErrorAndExitsWithStatusOne) {
  Outcome outcome = RunInChild([] { Error("NULL string passed to Concat"); });
  EXPECT_EQ(outcome.err, "Error: NULL string passed to Concat\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 1);
}

TEST(Error, FillsPlaceholdersFromFurtherArguments) {
  Outcome outcome = RunInChild([] { Error("StringToInteger called on illegal number %s", "4 2"); });
  EXPECT_EQ(outcome.err, "Error: StringToInteger called on illegal number 4 2\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST(Error, FlushesOpenStreams) {
  if (!ChildSharesTheTestsFiles()) GTEST_SKIP() << "the child makes a temporary folder of its own";
  TempFolder folder;
  std::string path = folder / "pending.txt";
  Outcome outcome = RunInChild([&] {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs("buffered", file);
    std::printf("on standard output");
    Error("stop");
  });
  EXPECT_EQ(ReadFile(path), "buffered");
  EXPECT_EQ(outcome.out, "on standard output");
  EXPECT_EQ(outcome.status, 1);
}

TEST(GetBlock, ExhaustedHeapIsFatal) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator reports impossible requests itself";
#endif
  // No heap holds as many bytes as an address reaches, whatever its width.
  // Read through volatile, so that the compiler does not warn of the size.
  static volatile std::size_t everyAddress = SIZE_MAX;
  Outcome outcome = RunInChild([] { GetBlock(everyAddress); });
  EXPECT_EQ(outcome.err, "Error: GetBlock could not allocate " + std::to_string(SIZE_MAX) + " bytes\n");
  EXPECT_EQ(outcome.status, 1);
}

namespace {

// The heap's bytes in use, where the C library tells them (glibc); else 0.
std::size_t HeapBytesInUse() {
#ifdef __GLIBC__
  struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
#else
  return 0;
#endif
}

}  // namespace

// A released block goes back to the heap: the bytes in use fall back to what
// they were. The smaller block is too large for glibc's per-thread cache,
// where a released block still counts as in use. In the sanitizer build a
// block kept is also a leak report.
TEST(FreeBlock, ReleasesBlocksAndAcceptsNull) {
  Outcome outcome = RunInChild([] {
    std::size_t before = HeapBytesInUse();
    FreeBlock(GetBlock(1 << 20));
    FreeBlock(GetBlock(64 << 10));
    FreeBlock(nullptr);
    std::exit(HeapBytesInUse() == before ? 0 : 2);
  });
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}
