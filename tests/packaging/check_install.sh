#!/usr/bin/env bash
# Checks of the Linux install and the Debian package made from it.
#   check_install.sh install|deb|man
# Environment: BUILD_DIR (the build to install), PROGRAMS (the programs the build
# installs, separated by ';'), LIBDIR (the install's library folder, relative to the
# prefix), MAN_PAGES (the man pages the build made, ';'), VERSION (the project's
# version, which the man pages, the pkg-config file and the package carry), CXX (a C++
# compiler), OWN_TOOL_FLAGS (extra compiler flags for the program built against the
# library, e.g. the sanitizers of a sanitized build). Exit status 0 passed, 1 failed,
# 77 skipped: a missing tool skips the check on a developer's machine and fails it in
# CI (CI=true).
set -uo pipefail

case_name=${1:?usage: check_install.sh install|deb|man}
build=${BUILD_DIR:?}
IFS=';' read -r -a programs <<<"${PROGRAMS:?}"
libdir=${LIBDIR:?}

# shellcheck source=../support/check_helpers.sh
source "$(dirname "$0")/../support/check_helpers.sh"

need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null ||
            cannot_run "$tool is not installed (scripts/install_deps.sh --tests installs it)"
    done
}

usage_of() {
    printf '%s [OPTION]\n\t-h\tPrint this help text\n\t-l\tLists all connected GlintRavens\n\t-s <GlintRaven Serial Number>\n\t\tConnect to a specific GlintRaven\n' "$1"
}

# Checks that the program at PATH runs and prints its usage for -h.
check_runs() {
    local program=$1 name
    name=$(basename "$program")
    case $name in
    glintraven_stdin)
        "$program" -h >"$work/usage" 2>&1 || fail "$program -h failed"
        [ "$(cat "$work/usage")" = "$(usage_of "$program")" ] ||
            fail "$program -h printed: $(cat "$work/usage")"
        ;;
    glintraven_stdin_circlemaker)
        [ "$("$program" | head -n 3 | tr '\n' ' ')" = "r=20000 e=1 s=2047,4095,4095,4095,1,1 " ] ||
            fail "$program does not write the circle stream"
        ;;
    glintraven_virtual)
        # The installed front end lists the installed tool's virtual device.
        "$program" -- "$(dirname "$program")/glintraven_stdin" -l >"$work/virtual.out" 2>&1
        grep -q $'^\tiSerialNumber: ' "$work/virtual.out" ||
            fail "$program does not show a device to glintraven_stdin -l: $(cat "$work/virtual.out")"
        ;;
    *)
        "$program" -h >/dev/null 2>&1 || fail "$program -h failed"
        ;;
    esac
}

has_program() {
    local program
    for program in "${programs[@]}"; do
        [ "$program" != "$1" ] || return 0
    done
    return 1
}

# Fails unless the files under ROOT are exactly the EXPECTED ones (paths relative to ROOT).
check_file_set() {
    local root=$1
    shift
    printf '%s\n' "$@" | sort >"$work/expected"
    (cd "$root" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$work/found"
    echo "files under $root:"
    sed 's/^/    /' "$work/found"
    if ! cmp -s "$work/expected" "$work/found"; then
        fail "installed files differ from the expected ones (- expected, + installed):"
        diff -u "$work/expected" "$work/found" | tail -n +3 | sed 's/^/    /'
    fi
}

# The files of an install under PREFIX (no leading slash).
expected_files() {
    local prefix=$1 program
    for program in "${programs[@]}"; do
        echo "$prefix/bin/$program"
        echo "$prefix/share/man/man1/$program.1.gz"
    done
    echo "$prefix/include/glintraven/glintraven.h"
    echo "$prefix/$libdir/libglintraven.a"
    echo "$prefix/$libdir/libglintraven.so"
    echo "$prefix/$libdir/libglintraven.so.${VERSION%%.*}"
    echo "$prefix/$libdir/libglintraven.so.$VERSION"
    echo "$prefix/$libdir/pkgconfig/glintraven.pc"
    local cmake_dir=$prefix/$libdir/cmake/glintraven
    echo "$cmake_dir/glintraven-config.cmake"
    echo "$cmake_dir/glintraven-config-version.cmake"
    echo "$cmake_dir/glintraven-targets.cmake"
    echo "$cmake_dir/glintraven-targets-${BUILD_TYPE_LOWER:-relwithdebinfo}.cmake"
    echo "$prefix/share/man/man3/glintraven.3.gz"
    echo "$prefix/lib/udev/rules.d/70-glintraven.rules"
    echo "$prefix/share/doc/glintraven/copyright"
    echo "$prefix/share/doc/glintraven/changelog.gz"
    echo "$prefix/share/doc/glintraven/examples/pull_circle.c"
    echo "$prefix/share/doc/glintraven/examples/spinning_square.c"
    [ "${with_python:-0}" -eq 0 ] || for file in ${PYTHON_FILES:-}; do
        echo "$prefix/$file"
    done
}

# The rule grants the device to the logged-in user and never makes it world-writable.
check_udev_rule() {
    local rule=$1 mode
    grep -v '^#' "$rule" >"$work/rule"
    grep -q 'ATTR{idVendor}=="1fc9"' "$work/rule" || fail "the udev rule does not match vendor 1fc9"
    grep -q 'ATTR{idProduct}=="04d8"' "$work/rule" || fail "the udev rule does not match product 04d8"
    grep -q 'TAG+="uaccess"' "$work/rule" || fail "the udev rule does not tag the device uaccess"
    for mode in $(grep -o 'MODE="[0-7]*"' "$work/rule" | tr -dc '0-7\n'); do
        (((8#$mode & 8#002) == 0)) || fail "the udev rule makes the device world-writable (MODE=$mode)"
    done
}

case $case_name in
install)
    # A prefix other than the default shows that both it and DESTDIR are honoured.
    prefix=opt/glintraven
    destdir=$work/destdir
    DESTDIR=$destdir cmake --install "$build" --prefix "/$prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install failed"; }
    mapfile -t expected < <(with_python=1 expected_files "$prefix")
    check_file_set "$destdir" "${expected[@]}"
    for program in "${programs[@]}"; do
        check_runs "$destdir/$prefix/bin/$program"
    done
    check_udev_rule "$destdir/$prefix/lib/udev/rules.d/70-glintraven.rules"

    # Another program builds against the installed library with nothing but pkg-config.
    need pkg-config "${CXX:-c++}"
    export PKG_CONFIG_PATH=$destdir/$prefix/$libdir/pkgconfig
    pc_version=$(pkg-config --modversion glintraven 2>&1)
    [ "$pc_version" = "${VERSION:?}" ] || fail "the pkg-config file's version is '$pc_version', not $VERSION"
    if ! flags=$(pkg-config --cflags --libs glintraven 2>&1); then
        fail "pkg-config --cflags --libs glintraven: $flags"
    else
        echo "pkg-config --cflags --libs glintraven: $flags"
        cat >"$work/own_tool.cpp" <<'EOF'
// Lists the GlintRavens on the bus with their firmware version, through the installed
// library.
#include <glintraven/glintraven.h>

#include <cstdio>

int main() {
    glintraven_device_info devices[8];
    devices[0].struct_size = sizeof devices[0];
    size_t count = 0;
    if (glintraven_list(devices, 8, &count) != GLINTRAVEN_OK) {
        return 2;
    }
    for (size_t i = 0; i < count && i < 8; ++i) {
        if (!devices[i].busy) {
            std::printf("firmware %u.%u\n", devices[i].firmware_major, devices[i].firmware_minor);
        }
    }
    std::printf("%zu found\n", count);
    return 0;
}
EOF
        # shellcheck disable=SC2086 # the flags are words
        if ! "${CXX:-c++}" -std=c++20 -Wall -Wextra -Werror ${OWN_TOOL_FLAGS:-} "$work/own_tool.cpp" \
            -o "$work/own_tool" $flags >"$work/compile.log" 2>&1; then
            sed 's/^/    /' "$work/compile.log"
            fail "a program does not build against the installed library"
        elif ! LD_LIBRARY_PATH=$destdir/$prefix/$libdir "$work/own_tool" >"$work/own_tool.out" 2>&1; then
            fail "the program built against the installed library failed: $(cat "$work/own_tool.out")"
        elif has_program glintraven_virtual; then
            # On a virtual GlintRaven it talks to the device through the library.
            LD_LIBRARY_PATH=$destdir/$prefix/$libdir "$destdir/$prefix/bin/glintraven_virtual" -- \
                "$work/own_tool" >"$work/own_tool.out" 2>&1
            if ! { grep -q '^firmware 2\.3$' "$work/own_tool.out" && grep -q '^1 found$' "$work/own_tool.out"; }; then
                fail "the program built against the library does not read the firmware: $(cat "$work/own_tool.out")"
            fi
        fi
        # The installed examples build as they are, as C99, against the installed library.
        for example in "$destdir/$prefix/share/doc/glintraven/examples"/*.c; do
            # shellcheck disable=SC2086 # the flags are words
            "${CC:-cc}" -std=c99 -D_POSIX_C_SOURCE=200112L -Wall -Wextra -Werror "$example" \
                -o "$work/example" $flags -lm >"$work/compile.log" 2>&1 ||
                { sed 's/^/    /' "$work/compile.log"; fail "the installed $(basename "$example") does not build"; }
        done
    fi
    ;;

deb)
    need cpack dpkg-deb lintian apt-get
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
    debs=("$work"/package/glintraven-*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        fail "expected one glintraven-*.deb, found: ${debs[*]}"
    else
        deb=${debs[0]}
        echo "package: $(basename "$deb")"
        dpkg-deb -f "$deb" Package Version Architecture Depends | sed 's/^/    /'
        dpkg-deb -f "$deb" Depends | grep -q 'libusb-1.0-0' || fail "the package does not depend on libusb-1.0-0"
        [ "$(dpkg-deb -f "$deb" Version)" = "${VERSION:?}" ] ||
            fail "the package's version is $(dpkg-deb -f "$deb" Version), not $VERSION"
        zcat "$build/packaging/changelog.gz" | head -n 1 | grep -q "^glintraven ($VERSION) " ||
            fail "the changelog's first entry is not version $VERSION"
        if has_program glintraven_virtual; then
            dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )umockdev(,|$| )' ||
                fail "the package holds glintraven_virtual but does not depend on umockdev"
        fi

        lintian --fail-on error "$deb" >"$work/lintian" 2>&1
        lintian_status=$?
        sed 's/^/    lintian: /' "$work/lintian"
        [ "$lintian_status" -eq 0 ] || fail "lintian reports errors (status $lintian_status)"

        # Unpacked into a fresh folder, the programs run.
        dpkg -x "$deb" "$work/unpacked" || fail "dpkg -x failed"
        mapfile -t expected < <(expected_files usr)
        check_file_set "$work/unpacked" "${expected[@]}"
        for program in "${programs[@]}"; do
            check_runs "$work/unpacked/usr/bin/$program"
        done
        check_udev_rule "$work/unpacked/usr/lib/udev/rules.d/70-glintraven.rules"

        # apt can resolve everything the package needs on this system.
        apt-get install --simulate -q "$deb" >"$work/apt" 2>&1 ||
            { sed 's/^/    /' "$work/apt"; fail "apt-get install --simulate refuses the package"; }
    fi
    ;;

man)
    need man groff gzip
    IFS=';' read -r -a pages <<<"${MAN_PAGES:?}"
    for program in "${programs[@]}"; do
        found=""
        for page in "${pages[@]}"; do
            [ "$(basename "$page")" = "$program.1" ] && found=$page
        done
        [ -n "$found" ] || fail "$program has no man page"
    done
    for page in "${pages[@]}"; do
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$page: man warns: $warnings"
        warnings=$(groff -ww -z -man "$page" 2>&1)
        [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
        MANWIDTH=80 man -l "$page" 2>/dev/null >"$work/rendered"
        name=$(basename "$page" .1)
        sections=(NAME SYNOPSIS DESCRIPTION)
        # The stream front end's page is where users look up the language and the messages.
        [ "$name" != glintraven_stdin ] || sections+=("COMMAND STREAM" "EXIT STATUS" DIAGNOSTICS)
        for section in "${sections[@]}"; do
            grep -q "^$section\$" "$work/rendered" || fail "$page has no $section section"
        done
        grep -Eq "^ +$name +- " "$work/rendered" || fail "$page: the NAME line does not name $name"
        # The page's version is the project's.
        grep -Eq "^\.TH [A-Z_]+ 1 [0-9-]+ \"glintraven ${VERSION:?}\" " "$page" ||
            fail "$page: its .TH line does not carry \"glintraven $VERSION\": $(head -n 1 "$page")"
        if [ "$name" = glintraven_stdin ]; then
            grep -q "Error opening USB device" "$work/rendered" ||
                fail "$page does not explain \"Error opening USB device\""
        fi
    done
    ;;

*)
    unknown_case "$case_name"
    ;;
esac

finish_case "$case_name"
