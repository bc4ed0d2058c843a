#!/usr/bin/env bash
# Configures and builds one preset ("default" unless named): every target, or those named
# after it. QV_JOBS sets how many jobs at once (all the cores); the other scripts build
# through this one and take the same setting.
#
#   scripts/build.sh [preset] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
shift || true
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "${QV_JOBS:-$(nproc)}" "${targets[@]}"
