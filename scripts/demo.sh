#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job on the embedded default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default

echo
echo "QVorpane: the generation run is not part of this build yet."
echo "What exists is the platform layer; running its benchmark as a check of the build."
./build/default/bench/bench_platform --benchmark_min_time=0.05
