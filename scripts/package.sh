#!/usr/bin/env bash
# Builds the Debian packages qvorpane-server, libqvorpane and pelmar-host from the default
# build (configured and built first when needed) into build/packages/ (or $1).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/packages}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
bash scripts/build.sh default qvorpane-server qvorpane pelmar-host qvorpane-report-pdf \
  qv_man_page
rm -f "$out"/*.deb
(cd build/default && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) ||
  { cat "$out/cpack.log"; exit 1; }
rm -f "$out/cpack.log"
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
