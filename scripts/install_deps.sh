#!/usr/bin/env bash
# Installs, from Debian's packages, what is missing for the job asked:
#   install_deps.sh           building the programs and running the virtual demo (the
#                             main job, scripts/run_main_job.sh)
#   install_deps.sh --tests   that, and everything the tests, the Windows build, the
#                             package checks and the benchmarks need (scripts/run_tests.sh)
# Runs apt-get only for what is missing; as root (or through sudo when not root).
set -euo pipefail

# The programs and the virtual GlintRaven (umockdev, and cairo for its picture; Boost.Beast
# for its live view), the filter's profiles (toml++), the drawings (pugixml, Hershey fonts),
# the Python package's compiled module (pybind11, Python's headers), the OSC receivers of the
# filter and the ILDA player (liblo).
packages=(
    build-essential cmake pkg-config
    libusb-1.0-0-dev
    umockdev libumockdev-dev libumockdev0
    libcairo2-dev
    libtomlplusplus-dev libpugixml-dev hershey-fonts-data libboost-dev
    pybind11-dev python3-dev
    liblo-dev
)
# The tests and benchmarks, the Windows cross build with its wine smoke tests, the
# package checks, the sanitizer and fuzzing builds, the formatting check; the outside OSC,
# Art-Net and timecode senders of the show control tests (oscsend, olad and its tools).
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    g++-mingw-w64-x86-64-posix wine64 dpkg-dev make
    lintian zip unzip groff-base man-db
    clang libclang-rt-14-dev valgrind clang-format
    python3 linux-perf libfontconfig-dev
    chromium chromium-driver python3-selenium python3-pil adwaita-icon-theme librsvg2-bin
    tshark iproute2 util-linux
    git laserboy-indep
    python3-numpy python3-pytest python3-setuptools python3-venv python3-pip
    liblo-tools ola
)

with_tests=0
case ${1:-} in
"") ;;
--tests) with_tests=1 ;;
*)
    echo "usage: install_deps.sh [--tests]" >&2
    exit 2
    ;;
esac
# The Ether Dream client test runs a client library from npm on Node.js. A Node.js that
# the machine has already is kept (with the npm that came with it); without one, Debian's
# nodejs and npm are installed.
if [ "$with_tests" -eq 1 ]; then
    if ! command -v node >/dev/null; then
        test_packages+=(nodejs npm)
    elif ! command -v npm >/dev/null &&
        dpkg-query -S "$(readlink -f "$(command -v node)")" 2>/dev/null | grep -q '^nodejs:'; then
        test_packages+=(npm)
    fi
fi
[ "$with_tests" -eq 0 ] || packages+=("${test_packages[@]}")

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# The Windows build compiles libusb from Debian's own source package, which apt-get
# source fetches only when the suite has a deb-src entry: add one beside each deb entry.
added_sources=0
if [ "$with_tests" -eq 1 ] && ! grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list.d/*.list; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        echo "Adding deb-src to /etc/apt/sources.list.d/debian.sources"
        "${as_root[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
    elif grep -qs '^deb ' /etc/apt/sources.list; then
        echo "Adding deb-src entries in /etc/apt/sources.list.d/deb-src.list"
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
            "${as_root[@]}" tee /etc/apt/sources.list.d/deb-src.list >/dev/null
    fi
    added_sources=1
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    [ "$added_sources" -eq 0 ] || "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    exit 0
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
