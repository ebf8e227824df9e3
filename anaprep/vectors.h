// Whether the byte loops take SSE2 vectors: on every processor that has them,
// unless the build asks for the plain loops (ANAGRAM_PLAIN_LOOPS), which every
// other processor runs, so that the tests, sanitizers and fuzzers on x86-64
// cover those too.
#pragma once

#if defined(__SSE2__) && !defined(ANAGRAM_PLAIN_LOOPS)
#define ANAGRAM_VECTORS 1
#include <immintrin.h>
#endif

#ifdef ANAGRAM_VECTORS
// Whether the processor has the instructions named by `feature` (a literal
// that __builtin_cpu_supports takes), for loops that choose them once, at
// start, within the widest vectors the build allows (ANAGRAM_WIDEST_VECTORS):
// with SSE2 none beyond the baseline processor's, with AVX2 none of
// AVX-512, so that one machine's tests and benchmarks cover the loops that
// other processors run.
#if defined(ANAGRAM_WIDEST_SSE2)
#define ANAGRAM_PROCESSOR_HAS(feature) false
#elif defined(ANAGRAM_WIDEST_AVX2)
#include <string_view>
#define ANAGRAM_PROCESSOR_HAS(feature) \
  (!std::string_view(feature).starts_with("avx512") && (__builtin_cpu_init(), __builtin_cpu_supports(feature)))
#else
#define ANAGRAM_PROCESSOR_HAS(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature))
#endif
#endif
