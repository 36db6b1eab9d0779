#!/usr/bin/env bash
# Installs the program of the build tree `build` into a temporary prefix, and fails unless it
# runs from there and needs no shared library but the C library.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --prefix "$prefix"
"$prefix/bin/quillfen-upload"
libraries=$(ldd "$prefix/bin/quillfen-upload")
if grep -v -E '^\s*(linux-vdso|libc|libm|\S*/ld-linux[^.]*)\.so' <<<"$libraries"; then
  echo "quillfen-upload needs the shared libraries above." >&2
  exit 1
fi
