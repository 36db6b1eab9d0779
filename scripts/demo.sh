#!/usr/bin/env bash
# Uploads a sample file of several parts to a stand-in upload service on loopback, and fails
# unless the bytes that arrived are the file's.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=build
cmake -S . -B "$build" >/dev/null
source scripts/stand-in.sh

head -c 5000000 /dev/urandom >"$work/sample.bin"
start_stand_in http $((2 << 20)) 60 "$work/arrived.bin"

echo '$ quillfen-upload sample.bin'
(cd "$work" && "$client" sample.bin)
# Exit status 0 does not say that the file arrived.
cmp "$work/sample.bin" "$work/arrived.bin"
echo "The bytes that arrived are the file's."
