#!/usr/bin/env bash
# build.sh DIR [SANITIZERS]: configures and builds into DIR (binaries in DIR/bin).
# Without sanitizers it is a Release build (-O3), as users and packagers build it, so the
# optimiser's warnings are seen here; with them RelWithDebInfo, for readable reports.
# ccache is used when installed (scripts/setup.sh installs it); CCACHE_BASEDIR and
# CCACHE_NOHASHDIR make its entries shared between clones of the project at different paths
# (the second for the builds with debug information).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
sanitize=${2:-}
build_type=Release
[ -n "$sanitize" ] && build_type=RelWithDebInfo
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DPELORIN_SANITIZE="$sanitize" \
  -DPELORIN_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$dir"
