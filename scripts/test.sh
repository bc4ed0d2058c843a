#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
# Runs the default build and the AddressSanitizer/UBSan build (QV_TEST_PRESETS narrows it),
# then checks the formatting and that no folder includes a layer above it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in ${QV_TEST_PRESETS:-default asan}; do
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" --parallel "$(nproc)"
done
bash scripts/check-format.sh
presets=(${QV_TEST_PRESETS:-default asan})
python3 scripts/check-layers.py "build/${presets[0]}"
