#!/usr/bin/env bash
# Command 1: installs what is missing, builds, starts the reference service (when it
# is built) and opens the client pointed at it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROVA_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -x "$root/scripts/start-server.sh" ] && [ -x "$build/server/kestrova-server" ]; then
  # shellcheck source=/dev/null
  source "$root/scripts/start-server.sh"
fi
exec "$build/src/app/kestrova" "$@"
