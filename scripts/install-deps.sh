#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libsodium-dev libssl-dev sqlite3 libsqlite3-dev libinih-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-liberation fonts-dejavu-core openssl
  poppler-utils postgresql libpq-dev tdsodbc
  iproute2 nftables  # the several-servers test: instances in network namespaces, one cut off
  help2man locales  # pelmar-host(1) from its --help, with help2man's Spanish headings
  lintian  # scripts/package-test.sh checks the packages with it
  clang-format python3 strace  # strace: the kill tests inject faults into the delivery's renames
  clang-tidy  # scripts/clang-tidy.sh (clang-tidy and run-clang-tidy)
  clang libclang-rt-dev llvm  # the fuzz preset: libFuzzer, the sanitizers' runtimes, llvm-symbolizer
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
