#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
# Runs the default build and the AddressSanitizer/UBSan build (QV_TEST_PRESETS narrows it),
# the fuzz targets for a short while (scripts/fuzz-smoke.sh), then checks the formatting and
# that no folder includes a layer above it and that docs/glossary.md names every name of
# src/process and src/framework, runs clang-tidy (scripts/clang-tidy.sh), and last the
# packages (scripts/package-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in ${QV_TEST_PRESETS:-default asan}; do
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" --parallel "${QV_JOBS:-$(nproc)}"
done
# The fuzz targets, 20 s each, where clang is installed (the install script installs it);
# QV_FUZZ_SECONDS=0 leaves them out.
if [ "${QV_FUZZ_SECONDS:-20}" != 0 ] && command -v clang++ >/dev/null 2>&1; then
  bash scripts/fuzz-smoke.sh
else
  echo "fuzz: not run (no clang++, or QV_FUZZ_SECONDS=0)"
fi
bash scripts/check-format.sh
presets=(${QV_TEST_PRESETS:-default asan})
# clang-tidy on the default build's files (the first preset's compile commands).
bash scripts/clang-tidy.sh "build/${presets[0]}"
python3 scripts/check-layers.py "build/${presets[0]}"
python3 scripts/check-glossary.py
# The Debian packages installed, run as the service and purged again (root only; it says
# why when it skips). QV_PACKAGE_TEST=0 leaves it out.
if [ "${QV_PACKAGE_TEST:-1}" != 0 ]; then
  bash scripts/package-test.sh
else
  echo "package-test: not run (QV_PACKAGE_TEST=0)"
fi
