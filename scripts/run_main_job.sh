#!/usr/bin/env bash
# Builds the programs and plays the circle pattern: on an attached GlintRaven when
# there is one, otherwise on the virtual device for a few seconds. GLINTRAVEN_JOBS sets
# the build's parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
# The programs only: the tests and benchmarks come with scripts/run_tests.sh.
cmake --preset release >/dev/null
cmake --build --preset release -j "${GLINTRAVEN_JOBS:-$(nproc)}" >/dev/null

bin=build/bin
if "$bin/glintraven_stdin" -l 2>/dev/null | grep -q "iSerialNumber"; then
    echo "Playing the circle on the attached GlintRaven; Ctrl+C ends it."
    "$bin/glintraven_stdin_circlemaker" | "$bin/glintraven_stdin"
else
    echo "No GlintRaven attached: playing the circle on the virtual GlintRaven for 3 s."
    export PATH="$PWD/$bin:$PATH"
    # The tool's own interrupt after 3 s counts as success; any other end is a failure.
    glintraven_virtual --seconds 3 --png circle.png -- \
        sh -c 'glintraven_stdin_circlemaker | glintraven_stdin' || {
        status=$?
        echo "The circle run failed with status $status." >&2
        exit "$status"
    }
    echo "The picture of what the virtual GlintRaven played is $PWD/circle.png"
fi
