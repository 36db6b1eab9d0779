#!/usr/bin/env bash
# Compares the client with `curl -T` on loopback and prints a table; README.md has the method.
#
#   bench/run.sh
#   SIZES="16M 4G" REPEAT=3 bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

build=${BUILD_DIR:-build-bench}
repeat=${REPEAT:-11}
sizes=${SIZES:-"1K 16M 1G"}
part_size=$((8 << 20))
lifetime=1800  # of a stand-in, in seconds

scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
source scripts/stand-in.sh >/dev/null
file=$work/file.bin

# Both sides load the whole trust store of the platform, as they would for a real server.
cat /etc/ssl/certs/ca-certificates.crt "$pki/ca.crt" >"$work/trust.crt"
export SSL_CERT_FILE=$work/trust.crt

# timed NAME EXPECTED COMMAND...: appends the wall time in microseconds to $work/NAME.wall.
# The command must print EXPECTED.
timed() {
  local name=$1 expected=$2 start
  shift 2
  start=${EPOCHREALTIME/./}
  "$@" >"$work/out" 2>&1 || true
  echo $((${EPOCHREALTIME/./} - start)) >>"$work/$name.wall"
  grep -qF "$expected" "$work/out" || { tail -5 "$work/out" >&2; exit 1; }
}

run_ours() { timed ours "uploaded successfully." "$@" "$client" "$file"; }

run_curl() {
  timed curl "status 200" curl -q -sS -w 'status %{http_code}' --noproxy '*' \
    --cacert "$SSL_CERT_FILE" -H 'Content-Type: application/octet-stream' -H 'Expect:' \
    -T "$file" "${parts_url}curl"
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 }'; }

# measure SIZE SCHEME PART_SIZE LAYOUT: one row of the table.
measure() {
  # The run that checks the bytes and takes the memory does not count for the time.
  start_stand_in "$2" "$3" "$lifetime" "$work/arrived.bin"
  run_ours /usr/bin/time -f %M -o "$work/memory"
  stop_stand_in
  cmp "$file" "$work/arrived.bin"
  rm -f "$work/arrived.bin" "$work"/*.wall

  start_stand_in "$2" "$3" "$lifetime"
  for run in $(seq "$repeat"); do
    # Alternating order, so that a drift of the machine favours neither.
    if ((run % 2)); then run_ours; run_curl; else run_curl; run_ours; fi
  done
  stop_stand_in
  awk -v row="$1 | $2 | $4" -v ours="$(median "$work/ours.wall")" \
    -v curl="$(median "$work/curl.wall")" -v memory="$(cat "$work/memory")" \
    'BEGIN { printf "| %s | %.1f | %.1f | %.2f | %.1f |\n", row, ours / 1000, curl / 1000,
             ours / curl, memory / 1024 }'
}

echo "| file | scheme | parts | ours, ms | curl -T, ms | ours / curl | peak memory, MiB |"
echo "| --- | --- | --- | ---: | ---: | ---: | ---: |"
for size in $sizes; do
  bytes=$(numfmt --from=iec "$size")
  head -c "$bytes" /dev/urandom >"$file"
  sync "$file"  # no writeback competes with the runs
  for scheme in http https; do
    measure "$size" "$scheme" 0 one
    if ((bytes > part_size)); then measure "$size" "$scheme" "$part_size" "8 MiB"; fi
  done
done
