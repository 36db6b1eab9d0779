#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
# With --sanitize, the same in a separate build tree under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  options=(-DQUILLFEN_SANITIZE=ON)
fi

scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B "$build" "${options[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
