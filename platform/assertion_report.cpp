#include "assertion_report.h"

#include <cstdio>
#include <cstdlib>

void assertion_report(const char *expression, const char *file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}
