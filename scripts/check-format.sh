#!/usr/bin/env bash
# Checks that every C++ source file of the repository is formatted by the repository's
# .clang-format; prints the files that are not. `scripts/check-format.sh --fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- '*.h' '*.cpp' 2>/dev/null || find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -print)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi

log=$(mktemp)
# One clang-format per 16 files, one per core; each prints the lines it would change.
if ! printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc 2>/dev/null || echo 2)" clang-format --dry-run --Werror 2>"$log"; then
  grep -oE '^[^:]+\.(h|cpp):' "$log" | sort -u | sed 's/:$//; s/^/not formatted: /'
  rm -f "$log"
  echo "check-format: run scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f "$log"
echo "check-format: every source file is formatted"
