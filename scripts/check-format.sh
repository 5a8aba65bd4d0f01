#!/usr/bin/env bash
# Checks that every tracked C and C++ file is laid out as .clang-format says. To fix a file:
# clang-format -i FILE (or the whole tree: git ls-files '*.cpp' '*.h' | xargs clang-format -i).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.cc' '*.hpp')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -E '^[^ ].*: (error|warning):' "$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
  exit 1
fi
echo "layout check: ${#files[@]} files as .clang-format lays them out"
