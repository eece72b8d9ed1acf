#!/usr/bin/env bash
# Smoke tests of the 64-bit Windows programs under wine.
#   wine_smoke.sh CASE
# Environment: WINDOWS_BIN_DIR (the cross build's bin folder, for the probe),
# WINDOWS_PACKAGE_DIR (where the release zip is), UNPACKED_DIR (where the prefix case
# unpacks it; every program runs from there), WINDOWS_PROGRAMS (the programs the zip must
# hold, separated by spaces), WINEPREFIX (a prefix that only these tests use),
# NATIVE_CIRCLEMAKER (the Linux build of the generator), NATIVE_DRAW (the Linux build of
# glintraven_draw), WINE (optional: the wine loader).
# Exit status 0 passed, 1 failed, 77 skipped. Without wine or without the Windows
# build the case is skipped on a developer's machine and fails in CI (CI=true).
set -uo pipefail

case_name=${1:?usage: wine_smoke.sh CASE}
probe_bin=${WINDOWS_BIN_DIR:?}
read -r -a windows_programs <<<"${WINDOWS_PROGRAMS:?}"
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
# The programs run from the unpacked zip, as a user runs them.
bin=${UNPACKED_DIR:?}/$(basename "${zips[0]}" .zip)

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

zip)
    # The zip holds every Windows program of the build with libusb's DLL and its licence,
    # and a README with CRLF that names each program and where libusb's source is.
    expected=(README.txt LICENSE-libusb.txt COPYRIGHT-libusb.txt libusb-1.0.dll)
    for program in "${windows_programs[@]}"; do
        expected+=("$program.exe")
    done
    # Each of them is there, and no other program or DLL (a program's data files may be).
    for file in "${expected[@]}"; do
        [ -f "$bin/$file" ] || fail "the zip does not hold $file; it holds: $(cd "$bin" && ls | tr '\n' ' ')"
    done
    for file in $(cd "$bin" && find . -iname '*.exe' -o -iname '*.dll' | sed 's|^\./||'); do
        [[ " ${expected[*]} " == *" $file "* ]] || fail "the zip holds $file, which no list names"
    done
    crlf_to_lf "$bin/README.txt" || fail "README.txt does not have CRLF line ends"
    for file in LICENSE-libusb.txt COPYRIGHT-libusb.txt; do
        crlf_to_lf "$bin/$file" || fail "$file does not have CRLF line ends"
    done
    grep -q WinUSB "$bin/README.txt" || fail "README.txt does not tell how to install the WinUSB driver"
    grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$bin/LICENSE-libusb.txt" ||
        fail "LICENSE-libusb.txt is not the LGPL"
    grep -q "apt-get source libusb-1.0=" "$bin/README.txt" ||
        fail "README.txt does not say where libusb's source comes from"
    if grep -q '@[A-Za-z_]*@' "$bin/README.txt"; then
        fail "README.txt holds an unfilled placeholder: $(grep '@[A-Za-z_]*@' "$bin/README.txt")"
    fi
    for program in "${windows_programs[@]}"; do
        grep -q "^$program.exe" "$bin/README.txt" || fail "README.txt does not describe $program.exe"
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
