#!/usr/bin/env bash
# The project's test command: installs what is needed, then builds and runs every test
# three ways: a normal build (build/), an ASan+UBSan build (build-asan/), and the threaded
# tests again under TSan (build-tsan/). Any failure or sanitizer report fails the run.
# The product targets are also built as a user or packager builds them, in Release
# (build-release/), so that the optimiser's warnings at -O3 are seen here and not by them.
# First the Windows cross build (build-win/): its in-memory suites run under wine here, and
# its programs under wine against the Linux peers in the interop tests of the builds below.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== Windows build (mingw-w64) and its in-memory suites under wine"
windows_start=$SECONDS
scripts/build-windows.sh
# The prefix is made once before the parallel runs share it.
WINEPREFIX="$PWD/build-win/wine" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
(cd build-win && WINEPREFIX="$PWD/wine" WINEDEBUG=-all ctest --output-on-failure -j "$jobs" -L windows)
echo "== Windows part took $((SECONDS - windows_start)) s (the wine runs of the .exe programs, pelorin.exe's window included, follow in the normal build)"

echo "== normal build"
scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

echo "== Release build of the product targets (warnings as errors)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORIN_WERROR=ON \
  -DPELORIN_BUILD_TESTS=OFF -DPELORIN_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --target pelorin pelorin-forward

echo "== ASan + UBSan build"
scripts/build.sh build-asan address,undefined
(cd build-asan && ctest --output-on-failure -j "$jobs")

echo "== TSan build (threaded tests only)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_SANITIZE=thread -DPELORIN_WERROR=ON \
  -DPELORIN_BUILD_BENCH=OFF >/dev/null
mapfile -t thread_tests < <(cd build-tsan && ctest -N -L thread | sed -n 's/^ *Test *#[0-9]*: //p')
if ((${#thread_tests[@]})); then
  cmake --build build-tsan --target "${thread_tests[@]}"
  (cd build-tsan && ctest --output-on-failure -j "$jobs" -L thread)
fi

echo "== all tests passed"
