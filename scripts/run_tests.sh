#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors (the Windows
# programs too) and runs every test, the wine smoke tests and the install checks included.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
jobs=$(nproc)

# The Windows programs and their zip, for the wine smoke tests that CTest runs below.
scripts/build_windows.sh

cmake -S . -B build -DGLINTRAVEN_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
