#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a given time with a
# kept corpus. New inputs libFuzzer finds go to fuzz/corpus/<name>/ (kept; commit the useful
# ones), a crash to build-fuzz/crashes/<name>/ and stops the run with a non-zero status.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]     (default 600 s, every target)
#
# Example: scripts/fuzz.sh 3600 engine_keyed engine_packets
# A crash input becomes a regression input in tests/fuzz_regressions/inputs/<name>/, which the
# normal test run replays (tests/fuzz_replay).
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
[ $# -gt 0 ] && shift
build=${PELORIN_FUZZ_BUILD:-build-fuzz}

if [ ! -f "$build/build.ninja" ]; then
  launcher=
  command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  # shellcheck disable=SC2086
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $launcher \
    -DPELORIN_BUILD_FUZZ=ON -DPELORIN_SANITIZE=address,undefined \
    -DPELORIN_BUILD_TESTS=OFF -DPELORIN_BUILD_BENCH=OFF
fi
ninja -C "$build" -j"${PELORIN_JOBS:-2}" fuzz_targets

if [ $# -eq 0 ]; then
  set -- $(ls fuzz/fuzz_*.cpp | sed 's|fuzz/fuzz_||; s|\.cpp$||')
fi

status=0
for name in "$@"; do
  corpus=fuzz/corpus/$name
  crashes=$build/crashes/$name
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz_$name for ${seconds}s"
  # No allocation stacks (malloc_context_size=0): recording one on every allocation cost the
  # engine targets a fifth of their speed, and errors are still caught. Replay a crash input
  # with the default ASAN_OPTIONS to see where its memory came from. The 60 s timeout is for
  # a loaded machine: one slow input there is not a hang.
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:malloc_context_size=0 \
    "$build/bin/fuzz_$name" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -timeout=60 -print_final_stats=1 -artifact_prefix="$crashes/" \
      2>&1 | tee "$build/fuzz_$name.log" | grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|oracle:)' || true
  if ls "$crashes" | grep -q .; then
    echo "fuzz_$name: crash inputs in $crashes" >&2
    status=1
  fi
done
exit $status
