#!/bin/bash
# The full-size load run of tests/forwarding/forwarding_load_thread_test.cpp (CI runs it
# reduced): 500 concurrent forwarded connections through one session to a private sshd, each
# moving 10 MiB both ways through an echo target with SHA-256 equality, then 5,000
# connect/close cycles; afterwards threads, open descriptors and RSS must be back at their
# baseline. Prints the test's figures.
#
#   bench/forward_load.sh [BUILD_DIR] [CONNECTIONS] [MIB] [CYCLES]   (defaults: build 500 10 5000)
#
# Needs root (sshd and the test account), like the interop tests.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build}
TEST=$BUILD_DIR/bin/forwarding_load_thread_test
[ -x "$TEST" ] || { echo "missing $TEST (build the forwarding_load_thread_test target first)" >&2; exit 1; }

# The peers (sshd, the echo target's threads) need descriptors as well as this process.
ulimit -n "$(ulimit -Hn)"
PELORIN_LOAD_CONNECTIONS=${2:-500} PELORIN_LOAD_MIB=${3:-10} PELORIN_LOAD_CYCLES=${4:-5000} \
  /usr/bin/time -v "$TEST" 2>&1 | grep -E '^(load:|      threads|\[  |\s+Maximum resident|\s+Elapsed|.*Failure|.*Expected|.*Which is|.*client )'
