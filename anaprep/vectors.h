// Whether the byte loops take SSE2 vectors: on every processor that has them,
// unless the build asks for the plain loops (ANAGRAM_PLAIN_LOOPS), which every
// other processor runs, so that the tests, sanitizers and fuzzers on x86-64
// cover those too.
#pragma once

#if defined(__SSE2__) && !defined(ANAGRAM_PLAIN_LOOPS)
#define ANAGRAM_VECTORS 1
#include <immintrin.h>
#endif
