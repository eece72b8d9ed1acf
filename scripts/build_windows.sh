#!/usr/bin/env bash
# Builds the 64-bit Windows console programs with Debian's mingw-w64 cross toolchain,
# linked against a libusb DLL built from Debian's source package, and packs the
# release zip. Results: build-windows/bin/*.exe and
# build-windows/package/glintraven-VERSION-win64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset windows-x64
