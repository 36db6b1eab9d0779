# Sourced by the demo and the benchmark, from the repository's root, with $build set to a
# configured build tree. Builds the stand-in upload service and the variant of the program that
# talks to it ($client), and makes a directory $work. Both $work and the stand-in go on exit.

cmake --build "$build" -j "$(nproc)" --target quillfen-upload-local upload-stand-in
client=$(realpath "$build/tests/quillfen-upload-local")
pki=$build/tests/local-pki
work=$(mktemp -d)
stand_in_pid=
trap 'stop_stand_in; rm -rf "$work"' EXIT

# start_stand_in http|https PART_SIZE SECONDS [STORE]; sets $parts_url.
start_stand_in() {
  local port
  port=$(sed -n 's/^QUILLFEN_LOCAL_SERVICE_PORT:STRING=//p' "$build/CMakeCache.txt")
  exec {stand_in_out}< <(exec "$build/tests/upload-stand-in" "$pki" "$port" "$@")
  stand_in_pid=$!
  if ! read -r -u "$stand_in_out" parts_url; then
    echo "The stand-in service did not start on port $port." >&2
    exit 1
  fi
  exec {stand_in_out}<&-
}

stop_stand_in() {
  [ -n "$stand_in_pid" ] || return 0
  kill "$stand_in_pid" 2>/dev/null || true
  wait "$stand_in_pid" 2>/dev/null || true
  stand_in_pid=
}
