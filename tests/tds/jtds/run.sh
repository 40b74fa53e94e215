#!/usr/bin/env bash
# Runs JtdsBehaviour.java against a tds-sim of its own.
# Usage: run.sh BIN_DIR   (BIN_DIR holds tds-sim and lockdb-sim)
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$folder"' EXIT
"$bin/lockdb-sim" init "$folder" >/dev/null
"$bin/tds-sim" --folder "$folder" --port 0 --encryption on >"$folder/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
  port=$(grep -o 'listening on 127\.0\.0\.1:[0-9]*' "$folder/server.out" | cut -d: -f2 || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "tds-sim did not start" >&2; cat "$folder/server.out" >&2; exit 1; }
java -cp /usr/share/java/jtds.jar "$here/JtdsBehaviour.java" "$port"
