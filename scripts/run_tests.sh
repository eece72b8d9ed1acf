#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything with warnings as
# errors (the Windows programs too) and runs every test, the wine smoke tests and the
# install checks included.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh --tests
jobs=$(nproc)

# Every C++ file of the tree is as clang-format (.clang-format) writes it: the files git
# tracks in a clone, else every one of the source tree but the build folders'.
cpp_files() {
    if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z '*.cpp' '*.h'
    else
        find . \( -path './build*' -o -name node_modules -o -name .git \) -prune -o \
            -type f \( -name '*.cpp' -o -name '*.h' \) -print0
    fi
}
cpp_files | xargs -0 clang-format --dry-run --Werror

# The Windows programs and their zip, for the wine smoke tests that CTest runs below.
scripts/build_windows.sh

cmake --preset werror
cmake --build --preset werror -j "$jobs"
# The library alone builds too (a build only: its code is tested in the build above).
cmake --preset library-only
cmake --build --preset library-only -j "$jobs"
ctest --preset werror -j "$jobs"

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Every report, also one from a program a test starts, is written to a file
# sanitizer-report.<pid> in that process's working directory (inside build-asan) and
# fails the run. The path is relative on purpose: for a path with a directory the
# sanitizer runtime creates the directory at start-up, through the virtual device's
# preload library before that is ready, and crashes. (verify_asan_link_order=0 lets
# the programs start under that preload library.) Valgrind cannot run sanitized
# programs: its tests ran above.
# The test preset sets the sanitizers' options and leaves out the valgrind run.
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
find build-asan -name 'sanitizer-report.*' -delete
sanitized_status=0
ctest --preset sanitize -j "$jobs" || sanitized_status=$?
reports=$(find build-asan -name 'sanitizer-report.*')
if [ -n "$reports" ]; then
    echo "Sanitizer reports:"
    for report in $reports; do
        echo "== $report"
        cat "$report"
    done
    exit 1
fi
[ "$sanitized_status" -eq 0 ] || exit "$sanitized_status"

# Bounded libFuzzer runs of the fuzz targets (clang), about 40 s each.
tests/fuzz/run_fuzzers.sh
