#!/usr/bin/env bash
# Makes the Debian package python3-glintraven: the glintraven package for Debian's python3,
# apart from the C package so that its users do not pull in NumPy.
#   python_package.sh MODULE SOURCE_FOLDER VERSION OUTPUT_FOLDER PYTHON_FILE...
# MODULE is the built compiled module, SOURCE_FOLDER the project's; the package is written
# to OUTPUT_FOLDER/python3-glintraven_VERSION_ARCH.deb.
set -euo pipefail
module=$1 source=$2 version=$3 output=$4
shift 4

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
site=$root/usr/lib/python3/dist-packages/glintraven
docs=$root/usr/share/doc/python3-glintraven
mkdir -p "$site" "$docs" "$root/DEBIAN" "$stage/debian"
for file in "$@"; do
    install -m 644 "$source/python/glintraven/$file" "$site/$file"
done
# The module without its debugging symbols, as Debian ships libraries.
install -m 644 "$module" "$site/"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$site/$(basename "$module")"
install -m 644 "$source/packaging/linux/copyright" "$docs/copyright"
sed "s/@PROJECT_VERSION@/$version/" "$source/packaging/linux/python_changelog.in" |
    gzip -9 -n >"$docs/changelog.gz"

# The libraries the module links, as dpkg-shlibdeps finds them.
printf 'Source: glintraven\n\nPackage: python3-glintraven\nArchitecture: any\n' >"$stage/debian/control"
shlibs=$(cd "$stage" && dpkg-shlibdeps -O "$site/$(basename "$module")" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
architecture=$(dpkg --print-architecture)
size=$(du -sk "$root/usr" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: python3-glintraven
Version: $version
Architecture: $architecture
Maintainer: GlintRaven host tools team <host-tools@glintraven.invalid>
Installed-Size: $size
Depends: python3 (>= 3.11), python3 (<< 3.12), python3-numpy, $shlibs
Recommends: glintraven, hershey-fonts-data
Section: python
Priority: optional
Homepage: https://glintraven.invalid/
Description: GlintRaven laser output for Python
 The glintraven package: frames for a GlintRaven laser output device as
 NumPy arrays, the ILDA reader, the drawing and text renderer, the projector
 profile, the command stream and a preview of the beam, over the same
 compiled modules as the GlintRaven host tools.
CONTROL
mkdir -p "$output"
deb=$output/python3-glintraven_${version}_${architecture}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
