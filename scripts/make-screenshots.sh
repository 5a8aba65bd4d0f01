#!/usr/bin/env bash
# Takes the README's screenshots (docs/connected.png, docs/connected-details.png) with the
# desktop test under Xvfb: the connected window, and the same widened to show the log and
# the connection table with one live connection.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target pelorin_test_app
mkdir -p docs
PELORIN_DOCS_DIR=$PWD/docs tests/gui/run-desktop-test.sh "$PWD/build/bin/pelorin_test_app" \
  "$PWD/build/test-artifacts" gnome
