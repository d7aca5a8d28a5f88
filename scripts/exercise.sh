#!/usr/bin/env bash
# Runs the window exerciser (tests/App/WindowExerciser.h) for a while: seed after seed, each
# in a fresh process with a private home, built with the sanitizers as scripts/test.sh
# builds. Stops at the first broken rule or crash and says how to replay it.
#
#   scripts/exercise.sh [seconds] [seed]
#     seconds  how long to run in all (default 600)
#     seed     the first seed (default: taken from the clock); the next runs take seed + 1, ...
#   OMBRIX_EXERCISE_STEPS   steps per seed (default 300)
#   OMBRIX_EXERCISE_BINARY  a built app_tests to run instead of building build/test
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
seed=${2:-$(date +%s)}
steps=${OMBRIX_EXERCISE_STEPS:-300}
binary=${OMBRIX_EXERCISE_BINARY:-}

if [ -z "$binary" ]; then
  cmake -S . -B build/test -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DOMBRIX_SANITIZE=ON > /dev/null
  cmake --build build/test -j "$(nproc 2>/dev/null || echo 2)" --target app_tests
  binary=build/test/tests/App/app_tests
fi

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

log=$(mktemp)
trap 'rm -f "$log"' EXIT
end=$((SECONDS + seconds))
runs=0
done_steps=0
first=$seed
while [ "$SECONDS" -lt "$end" ]; do
  left=$((end - SECONDS))
  if ! OMBRIX_EXERCISE_SEED=$seed OMBRIX_EXERCISE_STEPS=$steps OMBRIX_EXERCISE_SECONDS=$left \
    "$binary" --gtest_also_run_disabled_tests \
    --gtest_filter='WindowExerciserTest.DISABLED_FromTheEnvironment' > "$log" 2>&1; then
    tail -n 120 "$log"
    echo "Seed $seed broke a rule or crashed after $runs seeds and $done_steps steps."
    echo "Replay: OMBRIX_EXERCISE_STEPS=$steps scripts/exercise.sh $seconds $seed"
    exit 1
  fi
  ran=$(sed -n 's/^WindowExerciser: seed [0-9]*, \([0-9]*\) steps in.*/\1/p' "$log" | tail -n 1)
  runs=$((runs + 1))
  done_steps=$((done_steps + ${ran:-0}))
  echo "seed $seed: ${ran:-0} steps, every rule held"
  seed=$((seed + 1))
done
echo "Seeds $first to $((seed - 1)): $runs runs, $done_steps steps in $seconds s, every rule held."
