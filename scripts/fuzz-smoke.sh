#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a short while on a copy of its seed
# corpus, several at a time. A finding (a crash, a sanitizer report, a broken property, a
# hang or a leak) fails the run; its input stays in build/fuzz/smoke/<target>/ and the
# output names it. QV_FUZZ_SECONDS sets the time of each target (20), QV_JOBS how many
# run at once (half the cores, at most 8) as it sets the build's jobs, QV_FUZZ_TARGETS a
# subset.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${QV_FUZZ_SECONDS:-20}"
cores="$(nproc)"
default_jobs=$(( cores / 2 > 8 ? 8 : (cores / 2 > 0 ? cores / 2 : 1) ))
jobs="${QV_JOBS:-$default_jobs}"
targets=(${QV_FUZZ_TARGETS:-$(ls fuzz/corpus)})

bash scripts/build.sh fuzz

scratch=build/fuzz/smoke
rm -rf "$scratch"
mkdir -p "$scratch"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

# One target: its own corpus copy, log and findings under the scratch folder.
run_target() {
  local target="$1" dir="$scratch/$1"
  mkdir -p "$dir/corpus"
  cp fuzz/corpus/"$target"/* "$dir/corpus/"
  local status=0
  "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="fuzz/dict/$target.dict" -artifact_prefix="$dir/" -print_final_stats=1 \
    "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for target in "${targets[@]}"; do
  dir="$scratch/$target"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  coverage=$(grep -E '^#[0-9]+' "$dir/log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  if [ "$(cat "$dir/status")" = 0 ]; then
    printf '  %-16s ok       %10s runs  %s\n' "$target" "${execs:-?}" "$coverage"
  else
    failed=1
    printf '  %-16s FINDING  (exit %s), log: %s\n' "$target" "$(cat "$dir/status")" "$dir/log"
    grep -E 'FINDING:|ERROR: |runtime error:|SUMMARY:' "$dir/log" | head -5 | sed 's/^/      /'
    for input in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
      [ -e "$input" ] && echo "      input: $input (rerun: build/fuzz/fuzz/fuzz_$target $input)"
    done
  fi
done
exit "$failed"
