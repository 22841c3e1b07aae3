#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise of a parser: libFuzzer and the corpus replay both see the abort as a crash.
#define FUZZ_CHECK(condition)                                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);  \
      std::abort();                                                                           \
    }                                                                                         \
  } while (false)
