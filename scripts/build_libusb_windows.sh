#!/usr/bin/env bash
# Builds libusb for the Windows cross toolchain from Debian's source package.
#   build_libusb_windows.sh WORK_DIR SOURCE_VERSION C_COMPILER
# Fetches the source package with apt-get source into WORK_DIR (the suite needs a deb-src
# entry; scripts/install_deps.sh --tests adds it), configures it for x86_64-w64-mingw32 and
# installs libusb-1.0.dll (prefix/bin) with its import library, header and pkg-config
# file into WORK_DIR/prefix. The source tree stays in WORK_DIR/source for its licence.
# Logs go to WORK_DIR/*.log.
set -euo pipefail

work=$1
version=$2
compiler=$3

mkdir -p "$work"
cd "$work"
rm -rf source obj prefix
mkdir source obj

echo "libusb: fetching the source package libusb-1.0=$version"
fetch() { (cd source && apt-get source -q "libusb-1.0=$version") >fetch.log 2>&1; }
# The package lists may be older than the deb-src entry: refresh them once.
if ! fetch && ! { apt-get update -q >update.log 2>&1 && fetch; }; then
    cat fetch.log >&2
    echo "libusb: apt-get source failed; is there a deb-src entry for this suite? (scripts/install_deps.sh --tests adds one)" >&2
    exit 1
fi
tree=$(find source -mindepth 1 -maxdepth 1 -type d -name 'libusb-1.0-*' | head -n 1)
[ -n "$tree" ] || { echo "libusb: no unpacked source tree in $work/source" >&2; exit 1; }

echo "libusb: configuring and building in $work/obj"
cd obj
"../$tree/configure" --host=x86_64-w64-mingw32 --prefix="$work/prefix" \
    --enable-shared --disable-static --disable-examples-build --disable-tests-build \
    CC="$compiler" >../configure.log 2>&1 || { tail -n 30 ../configure.log >&2; exit 1; }
make -j "${GLINTRAVEN_JOBS:-$(nproc)}" >../make.log 2>&1 || { tail -n 30 ../make.log >&2; exit 1; }
make install-strip >../install.log 2>&1 || { tail -n 30 ../install.log >&2; exit 1; }
echo "libusb: installed into $work/prefix"
