#pragma once

// Prints "Assertion failed: EXPRESSION, file FILE, line LINE" on standard error and
// aborts the program. Used for checks that no input can reach.
[[noreturn]] void assertion_report(const char *expression, const char *file, int line);
