#!/usr/bin/env bash
# Installs what is missing, builds the program in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_TESTS=OFF
cmake --build build/release -j "$jobs"

if [ -x build/release/ombrix-pro ]; then
  exec build/release/ombrix-pro "$@"
fi
echo "Built the libraries and benchmarks. The program ombrix-pro has no main window yet, so there is nothing to start."
