#!/usr/bin/env bash
# Fails when one of the given objects (the library's own, which its static archive holds)
# defines an external symbol outside the C interface (glintraven_*) and the library's
# namespace (glintraven_library::): a program that links the archive statically would meet
# it beside its own names. The standard library's templates instantiated for our types and
# the compiler's own symbols are fine, and so are the filter's inline functions (weak) that
# the profile stage instantiates from its headers.
set -euo pipefail
if [ $# -eq 0 ]; then
    echo "usage: $0 OBJECT..." >&2
    exit 2
fi
stray=$(nm -C --defined-only "$@" |
    awk '$2 ~ /^[TDBRVWGSiu]$/ { type = $2; $1 = ""; $2 = ""; sub(/^  /, ""); print type, $0 }' |
    grep -vE '^[VW] glintraven_(filter|stream|scanner)::' | cut -d' ' -f2- |
    grep -vE '^glintraven_[a-z0-9_]+$|glintraven_library::' |
    grep -vE '(^| )(std|__gnu_cxx)::|^DW\.ref\.' |
    sort -u || true)
if [ -n "$stray" ]; then
    echo "symbols outside glintraven_* and glintraven_library::"
    echo "$stray"
    exit 1
fi
