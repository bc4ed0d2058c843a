#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
# QV_TEST_PRESETS="default asan" also runs the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in ${QV_TEST_PRESETS:-default}; do
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" --parallel "$(nproc)"
done
