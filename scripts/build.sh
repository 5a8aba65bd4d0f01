#!/usr/bin/env bash
# build.sh DIR [SANITIZERS]: configures and builds into DIR (binaries in DIR/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
sanitize=${2:-}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_SANITIZE="$sanitize" -DPELORIN_WERROR=ON >/dev/null
cmake --build "$dir"
