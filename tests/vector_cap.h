// For the scan and letter key tests, which are built again under each cap on
// the vectors (tests/CMakeLists.txt): a build capped at AVX2 is there to test
// the AVX2 loops, which a processor without AVX2 does not run.
#pragma once

#include <gtest/gtest.h>

// Skips the calling test (from its fixture's SetUp) in a build capped at AVX2
// on a processor without AVX2; elsewhere does nothing.
inline void SkipWhereTheCappedLoopsCannotRun() {
#ifdef ANAGRAM_WIDEST_AVX2
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
#endif
}
