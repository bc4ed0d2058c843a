#!/usr/bin/env bash
# Builds the benchmarks in a folder of their own (tests off) and runs every figure that has a
# goal, each printed next to its anchor measured in the same run and their ratio.
#
#   scripts/bench.sh [--no-build]
#
# The build is the bench preset's (build/bench); QV_JOBS sets its parallel jobs.
# Expect some minutes: the generation, the concurrent runs and the host runs each build a
# database of up to a few million records first.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
if [ "${1:-}" != "--no-build" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh bench
fi
bench="$build/bench"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

failed=0
output="$(mktemp)"
figures="$(mktemp)"
trap 'rm -f "$output" "$figures"' EXIT
# Runs one benchmark under a heading; one that is not built is skipped with a line. Its
# ratios are kept for the summary at the end.
figure() {
  local heading="$1" program="$2"
  shift 2
  printf '\n== %s\n' "$heading"
  if [ ! -x "$bench/$program" ]; then
    echo "$program is not built: skipped"
    echo "$program: skipped (not built)" >>"$figures"
    return 0
  fi
  if ! "$bench/$program" "$@" | tee "$output"; then
    echo "$program failed"
    echo "$program: failed" >>"$figures"
    failed=1
  fi
  grep -iE '(^|[^a-z])ratio|times|bytes per|peak|records listed|scroll from|^row |^==|timeline' "$output" |
    sed "s|^|$program: |" >>"$figures" || true
}

figure "The generation of 1,000,000 records against sqlite3 -csv of the same join" \
  bench_generation
figure "1, 4 and 8 generations of 500,000 records at once against one alone" \
  bench_concurrent_runs --counts 1,4,8 --records 500000
figure "The client's direct-mode error log against the same statements in sqlite3" \
  bench_log
figure "The round trip of a small call against a bare gRPC echo" \
  bench_roundtrip

figure "The host's scripted run of 100,000 and 1,000,000 records, both data shapes, against its floor and sqlite3 -csv; the listing in the form" \
  bench_run 100000 1000000
figure "The provider stream of 1,000,000 rows over TCP against sqlite3 reading them" \
  bench_provider_stream --runs 3
figure "The server on PostgreSQL: the generation against psql's \\copy, the provider against SQLite, eight runs on two instances" \
  bench_postgres
figure "The form's grid scrolled from the first to the last of 1,000,000 records" \
  bench_grid_scroll 1000000 "$build/grid-1m.png"

printf '\n== Summary: each figure against its anchor\n'
cat "$figures"
exit "$failed"
