#!/usr/bin/env bash
# Builds the picture program and runs it under Xvfb: one PNG of every widget and dialog.
#
#   scripts/pictures.sh [folder]      (default: build/pictures/png)
#
# BUILD_DIR chooses the build folder (default build/pictures, Release, no sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${BUILD_DIR:-build/pictures}
folder=${1:-$build/png}
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$jobs" --target ombrix-pictures

# The picture program keeps its windows until exit; leak reports of a sanitized build are noise here.
ASAN_OPTIONS=detect_leaks=0 bash scripts/with-xvfb.sh -screen 0 1600x1000x24 -- \
  "$build/tests/pictures/ombrix-pictures" "$folder"
echo "Pictures in $folder"
