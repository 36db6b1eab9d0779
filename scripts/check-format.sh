#!/usr/bin/env bash
# Fails when a source file is not laid out as .clang-format says (clang-format -i mends that).
set -euo pipefail
cd "$(dirname "$0")/.."
find api client platform tests \( -name '*.cc' -o -name '*.h' \) -exec clang-format --dry-run --Werror {} +
