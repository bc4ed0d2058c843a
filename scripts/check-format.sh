#!/usr/bin/env bash
# Fails when a C++ file of the project differs from .clang-format, naming each such file.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter="${CLANG_FORMAT:-clang-format}"
differ=()
while IFS= read -r -d '' file; do
  if ! "$formatter" --dry-run --Werror "$file" >/dev/null 2>&1; then
    differ+=("$file")
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')
if [ ${#differ[@]} -gt 0 ]; then
  echo "not formatted as .clang-format says (fix with: $formatter -i <file>):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "format: every C++ file follows .clang-format"
