#pragma once
// Checks a property of the code under fuzzing. A violation prints what failed and
// aborts, which libFuzzer records as a crash and the corpus replay as a failed test.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(expression)                                                                     \
    ((expression) ? static_cast<void>(0)                                                           \
                  : (std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #expression,          \
                                  __FILE__, __LINE__),                                             \
                     std::abort()))
