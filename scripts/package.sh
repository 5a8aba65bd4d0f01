#!/usr/bin/env bash
# package.sh [DIR]: builds what the Debian package holds in DIR (default build/, configured
# here if it is new) and makes DIR/pelorin_VERSION_ARCH.deb with CPack.
# Install it with: sudo apt-get install ./build/pelorin_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$dir" --target pelorin pelorin-forward manpages package_docs
rm -f "$dir"/pelorin_*.deb
(cd "$dir" && cpack -G DEB -B "$PWD" >/dev/null)
ls "$dir"/pelorin_*.deb
