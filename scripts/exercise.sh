#!/usr/bin/env bash
# Runs the window exerciser (tests/App/WindowExerciser.h) for a while: seed after seed, each
# in a fresh process with a private home, built with the sanitizers as scripts/test.sh
# builds. Each process stops at its first broken rule or crash and says how to replay it;
# the whole output of a failed seed is kept.
#
#   scripts/exercise.sh [seconds] [seed]
#     seconds  how long to run in all (default 600)
#     seed     the first seed (default: taken from the clock); the next runs take seed + 1, ...
#   OMBRIX_EXERCISE_STEPS   steps per seed (default 300)
#   OMBRIX_EXERCISE_BINARY  a built app_tests to run instead of building build/test
#   OMBRIX_EXERCISE_JOBS    processes at once (default 1); process k runs seed + k, then
#                           seed + k + jobs, ...
#   OMBRIX_EXERCISE_LOGS    where the logs of failed seeds go (default build/exercise-logs)
#   OMBRIX_EXERCISE_KEEP_GOING  1: a process goes on with its next seed after a broken rule
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
seed=${2:-$(date +%s)}
steps=${OMBRIX_EXERCISE_STEPS:-300}
binary=${OMBRIX_EXERCISE_BINARY:-}
jobs=${OMBRIX_EXERCISE_JOBS:-1}
logs=${OMBRIX_EXERCISE_LOGS:-build/exercise-logs}
keep_going=${OMBRIX_EXERCISE_KEEP_GOING:-0}

if [ -z "$binary" ]; then
  cmake -S . -B build/test -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DOMBRIX_SANITIZE=ON > /dev/null
  cmake --build build/test -j "$(nproc 2>/dev/null || echo 2)" --target app_tests
  binary=build/test/tests/App/app_tests
fi
mkdir -p "$logs"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

end=$((SECONDS + seconds))
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# One process's seeds: first, first + jobs, ... until the time is up or a rule breaks.
# Prints a line per seed and appends "held <seed> <steps>" or "failed <seed>" to the results.
run_seeds() {
  local current=$1
  local log
  log=$(mktemp)
  while [ "$SECONDS" -lt "$end" ]; do
    local left=$((end - SECONDS))
    if ! OMBRIX_EXERCISE_SEED=$current OMBRIX_EXERCISE_STEPS=$steps OMBRIX_EXERCISE_SECONDS=$left \
      "$binary" --gtest_also_run_disabled_tests \
      --gtest_filter='WindowExerciserTest.DISABLED_FromTheEnvironment' > "$log" 2>&1; then
      cp "$log" "$logs/seed-$current.log"
      tail -n 120 "$log"
      echo "Seed $current broke a rule or crashed; its whole log: $logs/seed-$current.log"
      echo "Replay: OMBRIX_EXERCISE_STEPS=$steps scripts/exercise.sh $seconds $current"
      echo "failed $current" >> "$results"
      if [ "$keep_going" = 1 ]; then
        current=$((current + jobs))
        continue
      fi
      rm -f "$log"
      return 1
    fi
    local ran
    ran=$(sed -n 's/^WindowExerciser: seed [0-9]*, \([0-9]*\) steps in.*/\1/p' "$log" | tail -n 1)
    echo "seed $current: ${ran:-0} steps, every rule held"
    echo "held $current ${ran:-0}" >> "$results"
    current=$((current + jobs))
  done
  rm -f "$log"
  grep -q "^failed" "$results" && return 1
  return 0
}

pids=()
for ((k = 0; k < jobs; ++k)); do
  run_seeds $((seed + k)) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done

held=$(grep -c '^held' "$results" || true)
done_steps=$(awk '/^held/ { s += $3 } END { print s + 0 }' "$results")
# Consecutive seeds as ranges: "100-130 132".
held_seeds=$(awk '/^held/ { print $2 }' "$results" | sort -n | awk '
  NR == 1 { a = b = $1; next }
  $1 == b + 1 { b = $1; next }
  { printf "%s ", (a == b ? a : a "-" b); a = b = $1 }
  END { if (NR) print (a == b ? a : a "-" b) }')
failed_seeds=$(awk '/^failed/ { print $2 }' "$results" | sort -n | tr '\n' ' ')
# Runs the time limit cut short are counted, and named apart.
whole=$(awk -v steps="$steps" '/^held/ && $3 >= steps { n++ } END { print n + 0 }' "$results")
echo "Seeds held: $held runs ($whole of all $steps steps), $done_steps steps in $seconds s with $jobs processes: ${held_seeds:-none}"
if [ "$status" -ne 0 ]; then
  echo "Seeds that broke a rule: $failed_seeds"
  exit 1
fi
echo "Every rule held."
