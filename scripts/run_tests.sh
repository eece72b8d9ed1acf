#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
jobs=$(nproc)

cmake -S . -B build -DGLINTRAVEN_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Every report, also one from a program a test starts, lands in build-asan/sanitizer-logs
# and fails the run. (verify_asan_link_order=0 lets the programs start under the virtual
# device's preload library.) Valgrind cannot run sanitized programs: its tests run above.
sanitizer_logs="$PWD/build-asan/sanitizer-logs"
cmake -S . -B build-asan -DGLINTRAVEN_WERROR=ON -DGLINTRAVEN_SANITIZE=ON -DGLINTRAVEN_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
rm -rf "$sanitizer_logs" && mkdir -p "$sanitizer_logs"
sanitized_status=0
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:verify_asan_link_order=0:log_path=$sanitizer_logs/asan" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$sanitizer_logs/ubsan" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE valgrind || sanitized_status=$?
if [ -n "$(ls -A "$sanitizer_logs")" ]; then
    echo "Sanitizer reports:"
    cat "$sanitizer_logs"/*
    exit 1
fi
[ "$sanitized_status" -eq 0 ] || exit "$sanitized_status"

# Bounded libFuzzer runs of the fuzz targets (clang), about 40 s each.
tests/fuzz/run_fuzzers.sh
