#!/usr/bin/env bash
# Starts the reference Kestrova service (build/server/kestrova-server) in the
# background on the fixed development ports and points the client at it by
# exporting the KESTROVA_* settings. Meant to be sourced (scripts/run.sh does):
#
#   source scripts/start-server.sh && build/src/app/kestrova
#
# Settings: KESTROVA_SERVER_DATA (data folder, default ~/.local/share/kestrova-server),
# KESTROVA_SERVER_PORT (default 8443, on 127.0.0.1-127.0.0.4), KESTROVA_BUILD_DIR.
# The server stops when this shell exits (trap), or when the program this shell
# exec's into exits (the server watches its parent).

kestrova_start_server() {
  local root build bin data port out log pid i
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${KESTROVA_BUILD_DIR:-$root/build}
  bin=$build/server/kestrova-server
  data=${KESTROVA_SERVER_DATA:-$HOME/.local/share/kestrova-server}
  port=${KESTROVA_SERVER_PORT:-8443}
  if [ ! -x "$bin" ]; then
    echo "start-server: $bin is not built (scripts/build.sh)" >&2
    return 1
  fi
  mkdir -p "$data"

  # A server of this data folder already answering on these ports: use it.
  if [ -f "$data/client.env" ] && [ -f "$data/ca.pem" ] &&
     curl -fsS --max-time 3 --cacert "$data/ca.pem" "https://127.0.0.1:$port/api/health" >/dev/null 2>&1; then
    # shellcheck source=/dev/null
    source "$data/client.env"
    echo "start-server: using the server already running on port $port ($KESTROVA_API_BASE)"
    return 0
  fi

  out=$data/server.out
  log=$data/server.log
  : >"$out"
  "$bin" --data "$data" --port "$port" --exit-with-parent >"$out" 2>>"$log" &
  pid=$!
  # Wait for the READY line (key generation on first start takes a moment).
  for ((i = 0; i < 300; i++)); do
    grep -q '^READY ' "$out" 2>/dev/null && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "start-server: kestrova-server exited; last lines of $log:" >&2
      tail -n 20 "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  if ! grep -q '^READY ' "$out" 2>/dev/null; then
    echo "start-server: kestrova-server did not become ready; see $log" >&2
    kill "$pid" 2>/dev/null || true
    return 1
  fi

  # shellcheck source=/dev/null
  source "$data/client.env"
  KESTROVA_SERVER_PID=$pid
  export KESTROVA_SERVER_PID
  trap 'kill "$KESTROVA_SERVER_PID" 2>/dev/null || true' EXIT
  echo "start-server: ready at $KESTROVA_API_BASE (CA $KESTROVA_EXTRA_CA, log $log)"
}

kestrova_start_server
