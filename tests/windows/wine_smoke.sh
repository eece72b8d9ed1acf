#!/usr/bin/env bash
# Smoke tests of the 64-bit Windows programs under wine.
#   wine_smoke.sh CASE
# Environment: WINDOWS_BIN_DIR (the cross build's bin folder, for the probe),
# WINDOWS_PACKAGE_DIR (where the release zip is), UNPACKED_DIR (where the prefix case
# unpacks it; every program runs from its bin folder there), WINDOWS_PROGRAMS and
# WINDOWS_EXAMPLES (the programs and the library's examples the zip must hold, separated
# by spaces), OUTSIDE_SOURCE (the outside program's project), MINGW_CC (the mingw-w64 C
# compiler), WINEPREFIX (a prefix that only these tests use),
# NATIVE_CIRCLEMAKER (the Linux build of the generator), NATIVE_DRAW (the Linux build of
# glintraven_draw), WINE (optional: the wine loader).
# Exit status 0 passed, 1 failed, 77 skipped. Without wine or without the Windows
# build the case is skipped on a developer's machine and fails in CI (CI=true).
set -uo pipefail

case_name=${1:?usage: wine_smoke.sh CASE}
probe_bin=${WINDOWS_BIN_DIR:?}
read -r -a windows_programs <<<"${WINDOWS_PROGRAMS:?}"
read -r -a windows_examples <<<"${WINDOWS_EXAMPLES:?}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# shellcheck source=../support/check_helpers.sh
source "$(dirname "$0")/../support/check_helpers.sh"

# WINE names the loader to use; by default Debian's wine64 package provides it.
wine=""
candidates=("${WINE:-}")
[ -n "${WINE:-}" ] || candidates=(/usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)")
for candidate in "${candidates[@]}"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
        wine=$candidate
        break
    fi
done
[ -n "$wine" ] || cannot_run "wine64 is not installed (Debian package wine64; scripts/install_deps.sh --tests)"
[ -f "$probe_bin/console_control_probe.exe" ] ||
    cannot_run "$probe_bin/console_control_probe.exe is missing (scripts/build_windows.sh builds it)"
zips=("${WINDOWS_PACKAGE_DIR:?}"/glintraven-*-win64.zip)
[ -f "${zips[0]}" ] || cannot_run "no release zip in $WINDOWS_PACKAGE_DIR (scripts/build_windows.sh makes it)"
[ ${#zips[@]} -eq 1 ] || cannot_run "more than one release zip in $WINDOWS_PACKAGE_DIR: ${zips[*]}"
command -v unzip >/dev/null || cannot_run "unzip is not installed"
# The programs run from the unpacked zip's bin folder, as a user runs them.
top=${UNPACKED_DIR:?}/$(basename "${zips[0]}" .zip)
bin=$top/bin

# Writes FILE with every CRLF turned into LF. Fails when a line of FILE ends in a bare
# LF, when a CR stands anywhere but before an LF, or when the last line is unterminated:
# a console program's text-mode output ends every line with CRLF, nothing else.
crlf_to_lf() {
    local file=$1 content without_pairs
    content=$(cat "$file" && printf x)
    content=${content%x}
    without_pairs=${content//$'\r\n'/}
    if [[ $without_pairs == *$'\n'* ]]; then
        echo "$file: a line ends in LF without CR"
        return 1
    fi
    if [[ $without_pairs == *$'\r'* ]]; then
        echo "$file: a CR that does not end a line"
        return 1
    fi
    if [ -n "$content" ] && [[ $content != *$'\r\n' ]]; then
        echo "$file: the last line has no line end"
        return 1
    fi
    printf '%s' "${content//$'\r\n'/$'\n'}" >"$file.lf"
}

# Compares FILE, read as console output, with the text EXPECTED (LF line ends).
expect_output() {
    local label=$1 file=$2 expected=$3
    if ! crlf_to_lf "$file"; then
        fail "$label: line ends are not CRLF"
        return
    fi
    if [ "$(cat "$file.lf" && printf x)" != "${expected}x" ]; then
        fail "$label differs:"
        diff -u <(printf '%s' "$expected") "$file.lf" | sed 's/^/    /'
    fi
}

# Runs a program under wine: run_exe NAME ARG... leaves out, err and status in $work.
run_exe() {
    local program=$1
    shift
    "$wine" "$bin/$program.exe" "$@" </dev/null >"$work/out" 2>"$work/err"
    echo $? >"$work/status"
}

# The program name as the Windows side sees it: wine hands argv[0] over as a DOS path.
windows_path() {
    "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r\n'
}

usage_of() {
    printf '%s [OPTION]\n\t-h\tPrint this help text\n\t-l\tLists all connected GlintRavens\n\t-s <GlintRaven Serial Number>\n\t\tConnect to a specific GlintRaven\n' "$1"
}

case $case_name in
prefix)
    # Unpacks the zip and creates the prefix once, so that no test sees wine's first-start
    # messages.
    rm -rf "$UNPACKED_DIR"
    unzip -q "${zips[0]}" -d "$UNPACKED_DIR" || fail "unzip ${zips[0]}"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    if ! "$wine" wineboot --init >"$work/boot" 2>&1; then
        cat "$work/boot"
        fail "wineboot --init"
    fi
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
    ;;

stop)
    # Ends the prefix's wineserver, and with it every wine process left of the tests.
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    ;;

usage)
    program_name=$(windows_path "$bin/glintraven_stdin.exe")
    [[ $program_name == ?:\\* ]] || fail "winepath gave no DOS path: '$program_name'"
    run_exe glintraven_stdin -h
    expect_output "-h standard output" "$work/out" "$(usage_of "$program_name")"$'\n'
    [ ! -s "$work/err" ] || fail "-h wrote on standard error: $(cat "$work/err")"
    [ "$(cat "$work/status")" = 0 ] || fail "-h exit status $(cat "$work/status"), expected 0"
    ;;

option_errors)
    program_name=$(windows_path "$bin/glintraven_stdin.exe")
    usage=$(usage_of "$program_name")$'\n'
    # arguments | exit status | standard output | standard error
    rows=(
        "-x|1|illegal option -- x"$'\n'"|$usage"
        "-s|1|option requires an argument -- s"$'\n'"|$usage"
        "-l -s X|1||Cannot specify both -s and -l flags."$'\n'"$usage"
        "-l -l|1||Cannot specify flags more than once."$'\n'"$usage"
        "-h -h|1||Cannot specify flags more than once."$'\n'"$usage"
        "-h -l|0|$usage|"
        "--help|1||$usage"
        "-l extra|1||$usage"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r -d '' arguments status expected_out expected_err <<<"$row"
        expected_err=${expected_err%$'\n'} # the here-string adds one
        read -r -a argv <<<"$arguments"
        run_exe glintraven_stdin "${argv[@]}"
        expect_output "'$arguments' standard output" "$work/out" "$expected_out"
        expect_output "'$arguments' standard error" "$work/err" "$expected_err"
        [ "$(cat "$work/status")" = "$status" ] ||
            fail "'$arguments' exit status $(cat "$work/status"), expected $status"
    done
    ;;

no_device)
    # wine offers no USB devices: the listing is empty, a selection finds nothing.
    run_exe glintraven_stdin -l
    expect_output "-l standard output" "$work/out" "Connected GlintRaven units:"$'\n'
    [ ! -s "$work/err" ] || fail "-l wrote on standard error: $(cat "$work/err")"
    [ "$(cat "$work/status")" = 0 ] || fail "-l exit status $(cat "$work/status"), expected 0"

    run_exe glintraven_stdin
    expect_output "no options, standard output" "$work/out" ""
    expect_output "no options, standard error" "$work/err" "Error finding/opening GlintRaven"$'\n'
    [ "$(cat "$work/status")" = 1 ] || fail "no options: exit status $(cat "$work/status"), expected 1"
    ;;

circlemaker)
    # Takes the first lines; the generator must then end by itself, since its reader
    # has gone (a broken pipe is a write error on Windows).
    lines=2003
    mkfifo "$work/stream"
    "$wine" "$bin/glintraven_stdin_circlemaker.exe" </dev/null >"$work/stream" 2>"$work/err" &
    generator=$!
    head -c 1000000 <"$work/stream" | head -n "$lines" >"$work/out"
    for _ in $(seq 100); do
        kill -0 "$generator" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$generator" 2>/dev/null; then
        fail "the generator still runs 10 s after its reader has gone"
        kill "$generator" 2>/dev/null
    fi
    wait "$generator" 2>/dev/null
    [ "$(wc -l <"$work/out")" = "$lines" ] || fail "got $(wc -l <"$work/out") lines, expected $lines"
    head -n 3 "$work/out" >"$work/first"
    expect_output "first lines" "$work/first" $'r=20000\ne=1\ns=2047,4095,4095,4095,1,1\n'
    # Two full turns of the circle: the same points as the Linux build computes.
    if [ -n "${NATIVE_CIRCLEMAKER:-}" ]; then
        "$NATIVE_CIRCLEMAKER" | head -n "$lines" >"$work/native"
        if crlf_to_lf "$work/out" && ! cmp -s "$work/out.lf" "$work/native"; then
            fail "the stream differs from the Linux build's:"
            diff "$work/native" "$work/out.lf" | head -n 10 | sed 's/^/    /'
        fi
    fi
    ;;

ctrl_c)
    # wine turns SIGINT into the console's Ctrl+C event: the handler registered through
    # the platform layer must see it, and the process must not be ended by it.
    "$wine" "$probe_bin/console_control_probe.exe" </dev/null >"$work/out" 2>"$work/err" &
    probe=$!
    for _ in $(seq 200); do
        grep -q ready "$work/out" 2>/dev/null && break
        sleep 0.1
    done
    if grep -q ready "$work/out"; then
        kill -INT "$probe"
    else
        fail "the probe did not start: $(cat "$work/err")"
        kill "$probe" 2>/dev/null
    fi
    wait "$probe"
    status=$?
    expect_output "the probe's output" "$work/out" $'ready\nevent 0\n'
    [ "$status" = 0 ] || fail "the probe ended with status $status, expected 0"
    ;;

draw)
    # glintraven_draw finds its fonts in the folder beside it, and draws an SVG file
    # named by a Windows path: the same stream as the Linux build's.
    [ -f "$bin/glintraven_draw.exe" ] || cannot_run "$bin/glintraven_draw.exe is missing"
    [ -f /usr/share/hershey-fonts/futural.jhf ] || cannot_run "no Hershey fonts (hershey-fonts-data)"
    mkdir -p "$work/draw/hershey-fonts"
    cp "$bin/glintraven_draw.exe" "$work/draw/"
    "$wine" "$work/draw/glintraven_draw.exe" -n 1 -t Hi </dev/null >"$work/out" 2>"$work/err"
    status=$?
    grep -q 'no font futural in .*hershey-fonts' "$work/err" || fail "no font folder named: $(cat "$work/err")"
    [ "$status" = 1 ] || fail "a missing font gave exit status $status, expected 1"
    cp /usr/share/hershey-fonts/futural.jhf "$work/draw/hershey-fonts/"
    "$wine" "$work/draw/glintraven_draw.exe" -n 1 -t Hi </dev/null >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" = 0 ] || fail "-t Hi exit status $status: $(cat "$work/err")"
    if [ -n "${NATIVE_DRAW:-}" ]; then
        "$NATIVE_DRAW" -n 1 -t Hi >"$work/native"
        if crlf_to_lf "$work/out" && ! cmp -s "$work/out.lf" "$work/native"; then
            fail "the text's stream differs from the Linux build's"
        fi
        printf '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><circle cx="5" cy="5" r="4"/></svg>' >"$work/circle.svg"
        "$wine" "$work/draw/glintraven_draw.exe" -n 2 "$(windows_path "$work/circle.svg")" </dev/null >"$work/out" 2>"$work/err"
        status=$?
        [ "$status" = 0 ] || fail "an SVG file: exit status $status: $(cat "$work/err")"
        "$NATIVE_DRAW" -n 2 "$work/circle.svg" >"$work/native"
        if crlf_to_lf "$work/out" && ! cmp -s "$work/out.lf" "$work/native"; then
            fail "the SVG's stream differs from the Linux build's"
        fi
    fi
    ;;

library)
    # The DLL exports the header's functions, all and only them: the header's as the
    # compiler reads it (each declaration that imports from the DLL), against the DLL's
    # export table and the names of MSVC's import library.
    command -v "${MINGW_CC:?}" >/dev/null || cannot_run "$MINGW_CC is not installed"
    mingw=${MINGW_CC%gcc*}
    mingw=${mingw%-}
    echo '#include <glintraven/glintraven.h>' |
        "$MINGW_CC" -E -P -DGLINTRAVEN_SHARED -I "$top/include" -x c - | tr '\n' ' ' |
        grep -oE 'dllimport\)\)[^;{]*' | grep -oE 'glintraven_[a-z0-9_]+ *\(' | tr -d ' (' |
        sort >"$work/header"
    [ "$(wc -l <"$work/header")" -ge 20 ] || fail "found only $(wc -l <"$work/header") functions in the header"
    "$mingw-objdump" -p "$bin/glintraven.dll" |
        sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' |
        sort >"$work/exports"
    if ! cmp -s "$work/header" "$work/exports"; then
        fail "the DLL's exports differ from the header's functions (<: header, >: DLL):"
        diff "$work/header" "$work/exports" | sed 's/^/    /'
    fi
    "$mingw-nm" "$top/lib/glintraven.lib" | sed -n 's/^.* I __imp_//p' | sort >"$work/msvc"
    if ! cmp -s "$work/header" "$work/msvc"; then
        fail "glintraven.lib's imports differ from the header's functions (<: header, >: lib):"
        diff "$work/header" "$work/msvc" | sed 's/^/    /'
    fi

    # The version in the DLL's resources is the header's.
    header_version=$(printf '#include <glintraven/glintraven.h>\nGLINTRAVEN_VERSION_STRING\n' |
        "$MINGW_CC" -E -P -I "$top/include" -x c - | tail -n 1 | tr -d '"')
    resource_version=$(strings -el "$bin/glintraven.dll" | grep -A1 -x FileVersion | tail -n 1)
    [ -n "$header_version" ] && [ "$resource_version" = "$header_version" ] ||
        fail "the DLL's FileVersion is '$resource_version', the header's '$header_version'"

    # An outside program from the zip's files alone, with the .pc file and with the CMake
    # package: it imports from the DLL, lists no devices, gets NO_DEVICE with its text and
    # prints the library's version.
    expected=$'imports from the DLL\nlist 0, 0 devices\n'
    expected+=$'open -1 (no device): glintraven_open: no GlintRaven is attached\n'
    expected+=$'version 1.0.0 (header 1.0.0)\n'
    mkdir -p "$work/pc" "$work/cmake"
    cp "$bin/glintraven.dll" "$bin/libusb-1.0.dll" "$work/pc/"
    read -r -a flags <<<"$(PKG_CONFIG_LIBDIR="$top/lib/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags --libs glintraven)" ||
        fail "pkg-config finds no glintraven in the zip"
    "$MINGW_CC" -std=c99 -Wall -Werror -o "$work/pc/outside_program.exe" "${OUTSIDE_SOURCE:?}/outside_program.c" \
        "${flags[@]}" || fail "the outside program does not build with the .pc file's flags: ${flags[*]}"
    "$wine" "$work/pc/outside_program.exe" </dev/null >"$work/out" 2>"$work/err"
    echo "$?" >"$work/status"
    expect_output "the outside program (.pc)" "$work/out" "$expected"
    [ "$(cat "$work/status")" = 0 ] || fail "the outside program (.pc): status $(cat "$work/status"): $(cat "$work/err")"

    if ! cmake -S "$OUTSIDE_SOURCE" -B "$work/cmake" -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_C_COMPILER="$MINGW_CC" -DCMAKE_C_FLAGS="-Wall -Werror" \
        -Dglintraven_DIR="$top/lib/cmake/glintraven" >"$work/cmake.log" 2>&1 ||
        ! cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
        sed 's/^/    /' "$work/cmake.log"
        fail "the outside program does not build with the CMake package"
    else
        cp "$bin/glintraven.dll" "$bin/libusb-1.0.dll" "$work/cmake/"
        "$wine" "$work/cmake/outside_program.exe" </dev/null >"$work/out" 2>"$work/err"
        echo "$?" >"$work/status"
        expect_output "the outside program (CMake)" "$work/out" "$expected"
        [ "$(cat "$work/status")" = 0 ] || fail "the outside program (CMake): status $(cat "$work/status"): $(cat "$work/err")"
    fi
    ;;

zip)
    # The zip's layout: the licences and a README with CRLF (naming each program and where
    # libusb's source is) at the top; every Windows program of the build, the examples and
    # the DLLs in bin; the header, the import libraries and the packages; the man pages as
    # text and the examples' sources under share/doc.
    expected=(README.txt LICENSE-libusb.txt COPYRIGHT-libusb.txt bin/libusb-1.0.dll
        bin/glintraven.dll include/glintraven/glintraven.h lib/libglintraven.dll.a
        lib/glintraven.lib lib/cmake/glintraven/glintraven-config.cmake
        lib/cmake/glintraven/glintraven-config-version.cmake lib/pkgconfig/glintraven.pc
        share/doc/glintraven/man/glintraven.3.txt)
    for program in "${windows_programs[@]}"; do
        expected+=("bin/$program.exe" "share/doc/glintraven/man/$program.1.txt")
    done
    for example in "${windows_examples[@]}"; do
        expected+=("bin/$example.exe" "share/doc/glintraven/examples/$example.c")
    done
    # Each of them is there, and no other program, DLL or library (a program's data files
    # may be).
    for file in "${expected[@]}"; do
        [ -f "$top/$file" ] || fail "the zip does not hold $file; it holds: $(cd "$top" && find . -type f | grep -v hershey-fonts/ | tr '\n' ' ')"
    done
    for file in $(cd "$top" && find . -iname '*.exe' -o -iname '*.dll' -o -iname '*.a' -o -iname '*.lib' | sed 's|^\./||'); do
        [[ " ${expected[*]} " == *" $file "* ]] || fail "the zip holds $file, which no list names"
    done
    crlf_to_lf "$top/README.txt" || fail "README.txt does not have CRLF line ends"
    for file in LICENSE-libusb.txt COPYRIGHT-libusb.txt share/doc/glintraven/man/glintraven.3.txt \
        share/doc/glintraven/examples/pull_circle.c; do
        crlf_to_lf "$top/$file" || fail "$file does not have CRLF line ends"
    done
    # Plain text: no escapes or overstrikes of a terminal's man page.
    if grep -lP '[\x08\x1b]' "$top"/share/doc/glintraven/man/*.txt; then
        fail "a man page's text holds terminal escapes or overstrikes"
    fi
    grep -q "glintraven_open" "$top/share/doc/glintraven/man/glintraven.3.txt" ||
        fail "glintraven.3.txt does not describe the library"
    grep -q WinUSB "$top/README.txt" || fail "README.txt does not tell how to install the WinUSB driver"
    grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$top/LICENSE-libusb.txt" ||
        fail "LICENSE-libusb.txt is not the LGPL"
    grep -q "apt-get source libusb-1.0=" "$top/README.txt" ||
        fail "README.txt does not say where libusb's source comes from"
    if grep -q '@[A-Za-z_]*@' "$top/README.txt"; then
        fail "README.txt holds an unfilled placeholder: $(grep '@[A-Za-z_]*@' "$top/README.txt")"
    fi
    for program in "${windows_programs[@]}" "${windows_examples[@]}"; do
        grep -q "^$program.exe" "$top/README.txt" || fail "README.txt does not describe $program.exe"
    done
    # The examples start from bin, finding the library's DLL beside them, and find no device.
    for example in "${windows_examples[@]}"; do
        run_exe "$example"
        [ "$(cat "$work/status")" = 1 ] ||
            fail "$example.exe from the zip: status $(cat "$work/status"), expected 1: $(cat "$work/err")"
        grep -q "^$example: No GlintRaven" "$work/err" ||
            fail "$example.exe from the zip does not say that it found no device: $(cat "$work/err")"
    done
    # Each program starts from the zip's folder, finding the DLL beside it.
    for program in "${windows_programs[@]}"; do
        case $program in
        glintraven_stdin_circlemaker)
            timeout 60 "$wine" "$bin/$program.exe" </dev/null 2>/dev/null | head -c 9 >"$work/stream"
            [ "$(cat "$work/stream" && printf x)" = $'r=20000\r\nx' ] ||
                fail "the zip's generator does not write the stream"
            ;;
        glintraven_draw)
            # The fonts it needs come in the zip's hershey-fonts folder.
            run_exe "$program" -n 1 -t Hi
            [ "$(cat "$work/status")" = 0 ] ||
                fail "$program.exe -t Hi from the zip: status $(cat "$work/status"): $(cat "$work/err")"
            grep -q '^s=' "$work/out" || fail "$program.exe -t Hi from the zip wrote no samples"
            ;;
        *)
            run_exe "$program" -h
            [ "$(cat "$work/status")" = 0 ] ||
                fail "$program.exe -h from the zip: status $(cat "$work/status"): $(cat "$work/err")"
            [ -s "$work/out" ] || fail "$program.exe -h from the zip printed nothing"
            ;;
        esac
    done
    ;;

*)
    unknown_case "$case_name"
    ;;
esac

finish_case "$case_name"
