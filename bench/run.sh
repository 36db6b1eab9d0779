#!/usr/bin/env bash
# Compares the client with `curl -T` on loopback. For every file size it uploads the same file
# through the program variant built for a local stand-in service (bench-service), as one part and
# as 8 MiB parts, and PUTs it whole with curl to the same HTTP sink; every run is checked against
# the sink's byte count and checksum. Prints the medians of wall time, CPU time (user + sys), peak
# resident memory and throughput, the ratios ours/curl, and whether the targets are met.
#
#   bench/run.sh                      sizes 16M 1G 4G, 5 runs each
#   SIZES="16M 1G" REPEAT=3 bench/run.sh
#
# BUILD_DIR (default build-bench) is configured as a Release build when it does not exist yet.
# The files (about 5 GiB for the default sizes) are made in a temporary directory under TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath -m "${BUILD_DIR:-build-bench}")
repeat=${REPEAT:-5}
sizes=${SIZES:-"16M 1G 4G"}
jobs=${JOBS:-$(nproc)}
layouts=(0 8388608)  # one part; 8 MiB parts

scripts/install-deps.sh
if [ ! -x /usr/bin/time ]; then
  echo "bench/run.sh needs GNU time (/usr/bin/time): apt-get install time" >&2
  exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
case "$build_type" in
  Release | RelWithDebInfo) ;;
  *) echo "warning: $build is a '$build_type' build; figures of an optimised build mean more" >&2 ;;
esac
cmake --build "$build" -j "$jobs" --target quillfen-upload-local bench-service >/dev/null

client=$build/tests/quillfen-upload-local
service=$build/bench/bench-service
pki=$build/tests/local-pki
port=$(sed -n 's/^QUILLFEN_LOCAL_SERVICE_PORT:STRING=//p' "$build/CMakeCache.txt")

bytes_of() { numfmt --from=iec "$1"; }
label_of() {  # 16777216 -> "16 MiB"
  local b=$1
  if [ $((b % 1073741824)) -eq 0 ]; then echo "$((b / 1073741824)) GiB"
  elif [ $((b % 1048576)) -eq 0 ]; then echo "$((b / 1048576)) MiB"
  else echo "$b B"; fi
}

needed=0
for s in $sizes; do needed=$((needed + $(bytes_of "$s"))); done
work=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-bench.XXXXXX")
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
free=$(($(df --output=avail -B1 "$work" | tail -1)))
if [ "$free" -lt $((needed + 268435456)) ]; then
  echo "not enough space in $work for $((needed / 1048576)) MiB of files" >&2
  exit 2
fi

start_service() {  # part size; sets service_pid and sink_port
  "$service" "$pki" "$port" "$1" 900 >"$work/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do
    grep -q listening "$work/service.log" && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  sink_port=$(sed -n 's|.*parts on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/service.log")
  if [ -z "$sink_port" ]; then
    echo "bench-service did not start on port $port:" >&2
    cat "$work/service.log" >&2
    exit 1
  fi
}

stop_service() {
  kill "$service_pid"
  wait "$service_pid" || true
  service_pid=
}

expect_line() {  # the line the sink must have written for a run (words joined by spaces)
  if ! grep -qxF "bench-service: $*" "$work/service.log"; then
    echo "bytes missing or changed: expected 'bench-service: $*' in the service's log:" >&2
    tail -5 "$work/service.log" >&2
    exit 1
  fi
}

# One timed run: client label, command...; appends "label wall cpu rss_kib" to the runs file.
timed() {
  local label=$1
  shift
  # The shell's time for milliseconds; GNU time for the peak resident set of the command.
  local TIMEFORMAT='%3R %3U %3S'
  if ! { time /usr/bin/time -f '%M' -o "$work/rss" "$@" >"$work/out" 2>&1; } 2>"$work/time"; then
    echo "$label failed:" >&2
    tail -5 "$work/out" >&2
    exit 1
  fi
  awk -v label="$label" -v rss="$(cat "$work/rss")" \
    '{ printf "%s %s %.3f %s\n", label, $1, $2 + $3, rss }' "$work/time" >>"$work/runs.$current"
}

run_ours() {
  uploads=$((uploads + 1))
  (cd "$work" && timed ours "$client" "$name")
  grep -qF "$name uploaded successfully." "$work/out" || {
    echo "ours did not report success:" >&2
    tail -5 "$work/out" >&2
    exit 1
  }
  expect_line "finished upload-$uploads $name: $parts/$parts parts, $size of $size bytes," \
    "checksum $sum"
}

run_curl() {
  puts=$((puts + 1))
  timed curl curl -sS -o /dev/null -w '%{http_code}' -T "$file" \
    -H 'Content-Type: application/octet-stream' -H 'Expect:' \
    "http://127.0.0.1:$sink_port/curl-$puts/$name"
  [ "$(cat "$work/out")" = 200 ] || { echo "curl got $(cat "$work/out")" >&2; exit 1; }
  expect_line "put /curl-$puts/$name: $size of $size bytes, checksum $sum"
}

median() {
  sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "client: $client ($build_type), $repeat runs each, medians; files in $work"
for s in $sizes; do
  size=$(bytes_of "$s")
  name=file-$s.bin
  file=$work/$name
  # Non-repeating data (AES-CTR of zeros), so the checksum notices misplaced bytes; written
  # out before the runs so they read the page cache and no writeback competes with them.
  # (openssl ends on the closed pipe, which is expected; the size is checked instead.)
  { openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv 0 -nosalt -in /dev/zero \
    2>/dev/null || true; } | head -c "$size" >"$file"
  [ "$(stat -c %s "$file")" -eq "$size" ] || { echo "cannot make $file" >&2; exit 1; }
  sync "$file"
  sum=$("$service" --checksum "$file" | cut -d' ' -f2)
  for layout in "${layouts[@]}"; do
    if [ "$layout" -eq 0 ]; then parts=1; else parts=$(((size + layout - 1) / layout)); fi
    current=$s.$layout
    : >"$work/runs.$current"
    start_service "$layout"
    uploads=0 puts=0
    for r in $(seq "$repeat"); do
      # Alternating order, so a drift of the machine does not favour either.
      if [ $((r % 2)) -eq 1 ]; then run_ours; run_curl; else run_curl; run_ours; fi
    done
    stop_service
  done
  rm -f "$file"
done

stat_of() {  # runs file, client, column (2 wall, 3 cpu, 4 rss KiB); the median
  awk -v c="$2" -v k="$3" '$1 == c { print $k }' "$1" | median
}
best_of() {  # runs file, client: the shortest wall time
  awk -v c="$1" '$1 == c { print $2 }' "$2" | sort -g | head -1
}

printf '\n%-7s %-12s %-8s %8s %8s %13s %8s %10s %9s\n' \
  file parts client "wall s" "cpu s" "peak RSS MiB" "MiB/s" "wall o/c" "cpu o/c"
declare -A rss wall_ratio best_ratio
for s in $sizes; do
  size=$(bytes_of "$s")
  for layout in "${layouts[@]}"; do
    runs=$work/runs.$s.$layout
    layout_label="1 part"
    [ "$layout" -eq 0 ] || layout_label="$(label_of "$layout") parts"
    ow=$(stat_of "$runs" ours 2) oc=$(stat_of "$runs" ours 3) om=$(stat_of "$runs" ours 4)
    cw=$(stat_of "$runs" curl 2) cc=$(stat_of "$runs" curl 3) cm=$(stat_of "$runs" curl 4)
    rss[$s.$layout]=$om
    wall_ratio[$s.$layout]=$(awk -v a="$ow" -v b="$cw" 'BEGIN { printf "%.4f", a / b }')
    best_ratio[$s.$layout]=$(awk -v a="$(best_of ours "$runs")" -v b="$(best_of curl "$runs")" \
      'BEGIN { printf "%.2f", a / b }')
    awk -v f="$(label_of "$size")" -v p="$layout_label" -v size="$size" \
      -v ow="$ow" -v oc="$oc" -v om="$om" -v cw="$cw" -v cc="$cc" -v cm="$cm" 'BEGIN {
        row = "%-7s %-12s %-8s %8.3f %8.3f %13.1f %8.0f %10s %9s\n"
        printf row, f, p, "ours", ow, oc, om / 1024, size / 1048576 / ow,
               sprintf("%.2f", ow / cw), sprintf("%.2f", oc / cc)
        printf row, f, p, "curl -T", cw, cc, cm / 1024, size / 1048576 / cw, "-", "-"
      }'
  done
done

echo
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo missed; fi; }
if [[ " $sizes " == *" 1G "* ]]; then
  r=${wall_ratio[1G.0]}
  echo "1 GiB as one part, wall ours/curl: $(printf '%.2f' "$r") (target at most 1.25):" \
    "$(verdict "$r <= 1.25"); of the shortest runs: ${best_ratio[1G.0]}"
fi
peak=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)  # KiB
echo "peak RSS of ours, largest median: $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "MiB (target at most 32): $(verdict "$peak <= 32 * 1024")"
if [[ " $sizes " == *" 16M "* && " $sizes " == *" 4G "* ]]; then
  for layout in "${layouts[@]}"; do
    d=$(awk -v a="${rss[4G.$layout]}" -v b="${rss[16M.$layout]}" \
      'BEGIN { d = a - b; print d < 0 ? -d : d }')  # KiB
    if [ "$layout" -eq 0 ]; then l="one part"; else l="$(label_of "$layout") parts"; fi
    echo "peak RSS of ours, 4 GiB vs 16 MiB ($l): differ by" \
      "$(awk -v k="$d" 'BEGIN { printf "%.1f", k / 1024 }') MiB (target within 2):" \
      "$(verdict "$d <= 2 * 1024")"
  done
fi
