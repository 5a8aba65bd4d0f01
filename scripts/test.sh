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
# The builds use ccache when it is there; its entries are shared between clones. Without
# CCACHE_NOHASHDIR the folder is part of the key of every object built with debug information
# (the sanitizer builds), and another clone would find none of them.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Each suite runs while the next build compiles: the suites spend much of their time waiting
# on peers, and the tests must pass on a busy machine anyway. A suite's output is shown once
# it has finished; a failure fails the run.
suite_pid=
suite() {  # suite NAME DIR [ctest arguments]: runs in the background, output to DIR/suite.log
  suite_name=$1
  suite_dir=$2
  shift 2
  (cd "$suite_dir" && ctest --output-on-failure -j "$jobs" "$@" >suite.log 2>&1) &
  suite_pid=$!
}
finish_suite() {
  local status=0
  wait "$suite_pid" || status=$?
  suite_pid=
  cat "$suite_dir/suite.log"
  if [ "$status" -ne 0 ]; then
    echo "== $suite_name failed" >&2
    exit "$status"
  fi
}
# A build that fails beside a suite still shows the suite's result.
trap 'if [ -n "$suite_pid" ]; then wait "$suite_pid"; cat "$suite_dir/suite.log"; fi' EXIT

stage "layout check (clang-format)"
scripts/check-format.sh

stage "Windows build (mingw-w64)"
scripts/build-windows.sh
# The prefix is made once before the parallel runs share it.
WINEPREFIX="$PWD/build-win/wine" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
stage "Windows in-memory suites under wine, beside the normal build"
WINEPREFIX="$PWD/build-win/wine" WINEDEBUG=-all suite "Windows suites" build-win -L windows

stage "normal build"
scripts/build.sh build
finish_suite  # the Windows suites
stage "normal suite, beside the ASan + UBSan build"
suite "normal suite" build
scripts/build.sh build-asan address,undefined
finish_suite

stage "ASan + UBSan suite, beside the TSan build (threaded tests only)"
suite "ASan + UBSan suite" build-asan
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_SANITIZE=thread -DPELORIN_WERROR=ON \
  -DPELORIN_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
mapfile -t thread_tests < <(cd build-tsan && ctest -N -L thread | sed -n 's/^ *Test *#[0-9]*: //p')
if ((${#thread_tests[@]})); then
  cmake --build build-tsan --target "${thread_tests[@]}"
fi
finish_suite

if ((${#thread_tests[@]})); then
  stage "TSan suite (threaded tests)"
  (cd build-tsan && ctest --output-on-failure -j "$jobs" -L thread)
fi

echo "== all tests passed ($((SECONDS / 60)) min)"
