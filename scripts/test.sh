#!/usr/bin/env bash
# The project's test command: installs what is needed, then builds and runs every test
# three ways: a normal build (build/, Release as users and packagers build it, so the
# optimiser's warnings at -O3 are seen here), an ASan+UBSan build (build-asan/), and the
# threaded tests again under TSan (build-tsan/). Any failure or sanitizer report fails the run.
# First the Windows cross build (build-win/): its in-memory suites run under wine here, and
# its programs under wine against the Linux peers in the interop tests of the builds below.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
stage() { echo "== $* (at $((SECONDS / 60)) min)"; }
# The builds use ccache when it is there; its entries are shared between clones.
export CCACHE_BASEDIR=$PWD
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

stage "Windows build (mingw-w64) and its in-memory suites under wine"
windows_start=$SECONDS
scripts/build-windows.sh
# The prefix is made once before the parallel runs share it.
WINEPREFIX="$PWD/build-win/wine" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
(cd build-win && WINEPREFIX="$PWD/wine" WINEDEBUG=-all ctest --output-on-failure -j "$jobs" -L windows)
echo "== Windows part took $((SECONDS - windows_start)) s (the wine runs of the .exe programs, pelorin.exe's window included, follow in the normal build)"

stage "normal build"
scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

stage "ASan + UBSan build"
scripts/build.sh build-asan address,undefined
(cd build-asan && ctest --output-on-failure -j "$jobs")

stage "TSan build (threaded tests only)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_SANITIZE=thread -DPELORIN_WERROR=ON \
  -DPELORIN_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
mapfile -t thread_tests < <(cd build-tsan && ctest -N -L thread | sed -n 's/^ *Test *#[0-9]*: //p')
if ((${#thread_tests[@]})); then
  cmake --build build-tsan --target "${thread_tests[@]}"
  (cd build-tsan && ctest --output-on-failure -j "$jobs" -L thread)
fi

echo "== all tests passed ($((SECONDS / 60)) min)"
