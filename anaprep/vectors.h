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
// start. A build for the baseline processor never takes them, so that its
// tests cover the loops every x86-64 processor runs.
#ifdef ANAGRAM_BASELINE_PROCESSOR
#define ANAGRAM_PROCESSOR_HAS(feature) false
#else
#define ANAGRAM_PROCESSOR_HAS(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature))
#endif
#endif
