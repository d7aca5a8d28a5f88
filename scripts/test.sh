#!/usr/bin/env bash
# Installs what is missing and runs every test twice: built with AddressSanitizer and
# UndefinedBehaviorSanitizer (benchmarks in their dry-run size), then built in Release as
# scripts/run.sh builds the program, where faults that only the optimiser brings out show.
# Both runs go to the end; the command fails when either had a failing test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
failed=""
rm -f build/test/Testing/Temporary/LastTestsFailed.log build/test-release/Testing/Temporary/LastTestsFailed.log

cmake -S . -B build/test -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DOMBRIX_SANITIZE=ON
cmake --build build/test -j "$jobs"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 900 || failed="$failed sanitizer"

# The benchmarks were built and run once in the sanitizer build; scripts/bench.sh builds them in Release.
cmake -S . -B build/test-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_BENCH=OFF
cmake --build build/test-release -j "$jobs"
ctest --test-dir build/test-release --output-on-failure -j "$jobs" --timeout 900 || failed="$failed Release"

# What one test printed, from ctest's log of the run.
failedOutput() {
  awk -v name="$2" '
    $0 ~ "^[0-9]+/[0-9]+ Testing: " && substr($0, index($0, ": ") + 2) == name { inTest = 1; next }
    inTest && /^<end of output>$/ { exit }
    inTest && printing { print }
    inTest && /^Output:$/ { getline; printing = 1 }
  ' "$1"
}

if [ -n "$failed" ]; then
  # The names again at the very end, where a log shown only in its last lines still has them.
  for dir in build/test build/test-release; do
    list=$dir/Testing/Temporary/LastTestsFailed.log
    if [ -s "$list" ]; then
      echo "Failed in $dir:" >&2
      sed 's/^/  /' "$list" >&2
      while IFS=: read -r _ name; do
        echo "--- failures in $name:" >&2
        failedOutput "$dir/Testing/Temporary/LastTest.log" "$name" | grep -A 8 -E ": Failure$" | head -n 80 >&2 || true
        echo "--- last lines of $name:" >&2
        failedOutput "$dir/Testing/Temporary/LastTest.log" "$name" | tail -n 40 >&2
      done < "$list"
    fi
  done
  echo "Tests failed in the build(s):$failed" >&2
  exit 1
fi
