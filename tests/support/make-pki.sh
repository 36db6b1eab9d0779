#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for the HOSTs, signed by it.
# Writes OUTDIR/{ca.crt,ca.key,server.crt,server.key,bundle.crt}; bundle.crt is the server
# certificate then the CA, with CRLF line ends. Keys never leave the build or temp tree.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OUTDIR HOST..." >&2; exit 2; }
out=$1 host=$2
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
  -subj "/CN=Test CA $host $$" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$host" 2>/dev/null
san=
for name in "${@:2}"; do
  case "$name" in
    *[!0-9.]*) san+="${san:+,}DNS:$name" ;;
    *) san+="${san:+,}IP:$name" ;;
  esac
done
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt \
  -days 30 -extfile server.ext 2>/dev/null
cat server.crt ca.crt | sed 's/\r*$/\r/' > bundle.crt
rm -f server.csr server.ext ca.srl
