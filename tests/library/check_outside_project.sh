#!/bin/bash
# An outside project against the installed library: the build tree is installed into a
# scratch root, then a tiny CMake project finds it with find_package and a C99 file is
# built with nothing but `cc $(pkg-config --cflags --libs glintraven)`; both run on a
# virtual GlintRaven. Environment: BUILD_DIR, SOURCE_DIR, VIRTUAL (glintraven_virtual), CC.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

DESTDIR=$work/root cmake --install "${BUILD_DIR:?}" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
prefix=$work/root/usr
pc=$(find "$prefix" -name glintraven.pc | head -n 1)
[ -n "$pc" ] || { echo "FAIL: no glintraven.pc installed"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")

# Runs a program on one virtual GlintRaven; it must list it, play and close cleanly.
check_run() {
    local name=$1 program=$2
    LD_LIBRARY_PATH=$libdir "${VIRTUAL:?}" -- "$program" >"$work/$name.out" 2>&1
    local status=$?
    sed 's/^/    /' "$work/$name.out" | grep -v '^    libusb:'
    [ "$status" -eq 0 ] || fail "$name exited with $status on the virtual device"
    grep -q '^first VGR000001 firmware 2\.3$' "$work/$name.out" || fail "$name did not list the device"
    grep -q '^submit 0 arm 0 frames 1$' "$work/$name.out" || fail "$name did not play its frame"
    grep -q '^close 0$' "$work/$name.out" || fail "$name did not close cleanly"
    grep -Eq 'played [0-9]+ \([0-9]+ with output enabled, [1-9][0-9]* of them lit\)' \
        "$work/$name.out" || fail "the device played nothing lit for $name"
}

# find_package(glintraven CONFIG) from the installed tree.
if cmake -S "${SOURCE_DIR:?}/tests/library/outside" -B "$work/cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="${CC:-cc}" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
    check_run cmake_project "$work/cmake/outside_user"
else
    sed 's/^/    /' "$work/cmake.log"
    fail "the CMake project does not build against the installed package"
fi

# A C99 file with pkg-config alone.
export PKG_CONFIG_PATH=$libdir/pkgconfig
if flags=$(pkg-config --cflags --libs glintraven 2>&1) &&
    # shellcheck disable=SC2086 # the flags are words
    "${CC:-cc}" -std=c99 -D_POSIX_C_SOURCE=200112L -Wall -Wextra -pedantic -Werror \
        "$SOURCE_DIR/tests/library/outside/outside_user.c" -o "$work/c99_user" $flags \
        >"$work/cc.log" 2>&1; then
    check_run pkg_config "$work/c99_user"
else
    echo "    pkg-config: $flags"
    sed 's/^/    /' "$work/cc.log"
    fail "a C99 file does not build with pkg-config against the installed library"
fi
exit $failed
