#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them at full size.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_TESTS=OFF
cmake --build build/release -j "$jobs"
for b in build/release/bench/*_bench; do
  echo "== $b ($(nproc) cores)"
  "$b" "$@"
done
