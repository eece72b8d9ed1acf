#!/bin/sh
# Installs the pinned client library (npm ci, versions from package-lock.json) with the
# stream script into DIR, using the machine's Node.js and npm: Debian's nodejs with
# Debian's npm, or a Node.js from elsewhere with its own npm. Debian's npm goes with
# Debian's nodejs only, and is refused beside a node from elsewhere.
#   install.sh DIR
set -eu
dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
npm_path=$(command -v npm) || { echo "install.sh: no npm on PATH (install Node.js with its npm)" >&2; exit 1; }
command -v node >/dev/null || { echo "install.sh: no node on PATH" >&2; exit 1; }
node_path=$(command -v node)
if dpkg-query -S "$(readlink -f "$npm_path")" 2>/dev/null | grep -q '^npm:' &&
    ! dpkg-query -S "$(readlink -f "$node_path")" 2>/dev/null | grep -q '^nodejs:'; then
    echo "install.sh: $npm_path comes from Debian's npm package, which goes with Debian's nodejs, not with $node_path; use the npm of that Node.js" >&2
    exit 1
fi
mkdir -p "$dir"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$source_dir/stream_frames.js" "$dir/"
cd "$dir"
npm ci --no-audit --no-fund --loglevel=error
