#pragma once
// The real ILDA files made by other tools that CI keeps beside the checkout
// (../shared/ilda, GLINTRAVEN_ILDA_SAMPLES_DIR), for every test that reads them: link
// glintraven_test_ilda_files, which defines ILDA_SAMPLES_DIR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The real ILDA files that CI keeps beside the checkout (ILDA_SAMPLES_DIR, ../shared/ilda).
inline std::string real_ilda_path(const std::string &name) {
    return std::string(ILDA_SAMPLES_DIR) + "/" + name;
}

// At the start of a test that reads the real ILDA files: without them the test is
// skipped with the reason, and fails under CI=true, where they must be there.
#define REQUIRE_REAL_ILDA_FILES()                                                                  \
    do {                                                                                           \
        if (!std::filesystem::exists(real_ilda_path("ilda-test-pattern.ild"))) {                   \
            const char *ci = std::getenv("CI");                                                    \
            if (ci != nullptr && std::string(ci) == "true") {                                      \
                FAIL() << "no real ILDA files in " ILDA_SAMPLES_DIR " (CI must have them)";        \
            }                                                                                      \
            GTEST_SKIP() << "no real ILDA files in " ILDA_SAMPLES_DIR                              \
                            " (they are kept beside the checkout in ../shared/ilda)";              \
        }                                                                                          \
    } while (false)
