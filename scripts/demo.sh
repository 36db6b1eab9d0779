#!/usr/bin/env bash
# Builds the program and a stand-in upload service, starts the stand-in on loopback, uploads a
# sample file of several parts through the variant of the program built for that stand-in, and
# shows the client's output beside the stand-in's check that every byte arrived.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target quillfen-upload-local upload-stand-in

work=$(mktemp -d)
stand_in_pid=
cleanup() {
  [ -n "$stand_in_pid" ] && kill "$stand_in_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(sed -n 's/^QUILLFEN_LOCAL_SERVICE_PORT:STRING=//p' build/CMakeCache.txt)
head -c 5000000 /dev/urandom > "$work/sample.bin"

build/tests/upload-stand-in build/tests/local-pki "$port" 1 60 > "$work/stand-in.log" 2>&1 &
stand_in_pid=$!
for _ in $(seq 100); do
  grep -q listening "$work/stand-in.log" && break
  sleep 0.1
done

echo "== client (build/tests/quillfen-upload-local sample.bin)"
(cd "$work" && "$OLDPWD/build/tests/quillfen-upload-local" sample.bin) && status=0 || status=$?
echo "== exit status $status"
wait "$stand_in_pid" || true
stand_in_pid=
echo "== stand-in service"
cat "$work/stand-in.log"
echo "== the file: $(stat -c %s "$work/sample.bin") bytes, sha256 $(sha256sum "$work/sample.bin" | cut -d' ' -f1)"
