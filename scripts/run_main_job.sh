#!/usr/bin/env bash
# Builds the programs and plays the circle pattern: on an attached GlintRaven when
# there is one, otherwise on the virtual device.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

bin=build/bin
if "$bin/glintraven_stdin" -l 2>/dev/null | grep -q "iSerialNumber"; then
    echo "Playing the circle on the attached GlintRaven; Ctrl+C ends it."
    "$bin/glintraven_stdin_circlemaker" | "$bin/glintraven_stdin"
else
    echo "No GlintRaven attached; the virtual device is not built yet."
    exit 1
fi
