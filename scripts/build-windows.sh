#!/usr/bin/env bash
# Cross-builds the Windows programs (pelorin.exe, pelorin-forward.exe and the tools) with
# mingw-w64 into build-win/bin (statically linked: they run on a bare Windows and under wine).
# Needs scripts/setup-windows.sh (and python3-pil, which converts the window's pictures).
#   scripts/build-windows.sh [extra cmake --build arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DPELORIN_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DPELORIN_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build build-win -j"${PELORIN_JOBS:-2}" "$@"

# The user programs in one zip (the developer tools sshprobe and kvcrypt stay out).
user_programs=()
for program in pelorin.exe pelorin-forward.exe; do
  [ -f "build-win/bin/$program" ] && user_programs+=("build-win/bin/$program")
done
if ((${#user_programs[@]})); then
  rm -f build-win/pelorin-windows.zip
  python3 -m zipfile -c build-win/pelorin-windows.zip "${user_programs[@]}"
  echo "build-win/pelorin-windows.zip: ${user_programs[*]##*/}"
fi
