#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on every file of src/, server/ and
# hostapp/ that the build compiles (its compile_commands.json: build/default unless named),
# QV_JOBS files at a time (all the cores). Prints the findings; exits non-zero on any.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="${1:-build/default}"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "clang-tidy: no $build/compile_commands.json; configure that build first" >&2
  exit 1
fi
if ! command -v run-clang-tidy >/dev/null 2>&1; then
  echo "clang-tidy: run-clang-tidy is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
scope="^$root/(src|server|hostapp)/"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
start=$SECONDS
status=0
run-clang-tidy -quiet -j "${QV_JOBS:-$(nproc)}" -p "$build" -header-filter "$scope" "$scope" \
  >"$log" 2>&1 || status=$?
# The findings and their notes, without the commands and the counts of suppressed warnings.
findings="$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (error|warning): ' | sort -u || true)"
if [ -n "$findings" ] || [ "$status" != 0 ]; then
  if [ -n "$findings" ]; then
    echo "$findings"
  else
    sed 's/\x1b\[[0-9;]*m//g' "$log" | tail -40
  fi
  echo "clang-tidy: $(printf '%s\n' "$findings" | grep -c . || true) findings ($((SECONDS - start)) s)"
  exit 1
fi
echo "clang-tidy: no findings in the files of src/, server/ and hostapp/ ($((SECONDS - start)) s)"
