#pragma once

// Prints "Assertion failed: EXPRESSION, file FILE, line LINE" on standard error and
// aborts the program. Used for checks that no input can reach.
[[noreturn]] void assertion_report(const char *expression, const char *file, int line);

// Checks `expression`; on failure reports it under the given file name.
#define CHECK_INVARIANT(expression, file)                                                          \
    ((expression) ? static_cast<void>(0) : assertion_report(#expression, file, __LINE__))
