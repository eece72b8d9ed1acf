# Sourced by the test scripts that run a named case (tests/packaging/check_install.sh,
# tests/windows/wine_smoke.sh): a scratch folder, failure counting, skipping, the closing
# status. Exit status 0 passed, 1 failed, 77 skipped, 2 an unknown case.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Counts a failure; the case goes on, and finish_case fails it.
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A case that cannot run here (a tool or an input is missing): skipped on a developer's
# machine, failed in CI (CI=true).
cannot_run() {
    if [ "${CI:-}" = "true" ]; then
        echo "FAIL (CI): $*"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

unknown_case() {
    echo "unknown case $1"
    exit 2
}

finish_case() {
    [ "$failures" -eq 0 ] || exit 1
    echo "passed: $1"
}
