// For the scan and letter key tests built under a cap on the vectors
// (ANAGRAM_WIDEST_VECTORS): under the AVX2 cap on a processor without AVX2
// every test is skipped with that reason, since the loops it is built to test
// would not run.
#include <gtest/gtest.h>

namespace {

class ProcessorRunsTheCappedLoops : public testing::Environment {
 public:
  void SetUp() override {
#ifdef ANAGRAM_WIDEST_AVX2
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
#endif
  }
};

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ProcessorRunsTheCappedLoops);

}  // namespace
