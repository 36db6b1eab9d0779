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
  # Any report fails the run: the end-to-end tests compare the program's standard error byte
  # for byte. Suppressed leaks (not ours, see the file) print nothing.
  export ASAN_OPTIONS=detect_leaks=1
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B "$build" "${options[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
