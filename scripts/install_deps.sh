#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests and the demo need.
# Runs apt-get only for what is missing; as root (or through sudo when not root).
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libusb-1.0-0-dev
    umockdev libumockdev-dev libumockdev0
    libcairo2-dev
    g++-mingw-w64-x86-64-posix wine64 dpkg-dev make
    lintian zip unzip groff-base man-db
    clang libclang-rt-14-dev valgrind
    python3 linux-perf libfontconfig-dev
    libboost-dev chromium chromium-driver python3-selenium python3-pil iproute2
)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# The Windows build compiles libusb from Debian's own source package, which apt-get
# source fetches only when the suite has a deb-src entry: add one beside each deb entry.
added_sources=0
if ! grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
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
