#!/usr/bin/env bash
# Runs inside dbus-run-session: unlocks a throw-away gnome-keyring in a temporary
# HOME, waits until its login collection accepts items, then runs CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROVA_BUILD_DIR:-$root/build}

test_home=$(mktemp -d -t kestrova-test-home.XXXXXX)
# gnome-keyring-daemon --unlock prints no GNOME_KEYRING_PID here; it leaves with the
# D-Bus session. Never fall back to "kill 0": that signals the whole process group
# (this script and its callers), so every run would end with status 143.
trap 'if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi; rm -rf "$test_home"' EXIT
export HOME="$test_home"
export XDG_DATA_HOME="$test_home/.local/share"
export XDG_CONFIG_HOME="$test_home/.config"
export XDG_CACHE_HOME="$test_home/.cache"
export XDG_RUNTIME_DIR="$test_home/run"
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

eval "$(printf 'kestrova-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID 2>/dev/null || true

# The daemon answers before its login collection exists: poll until a write works.
# Under load a second daemon may get activated on the bus before the first one
# registers, leaving the collection locked: send the unlock again now and then.
ready=0
for attempt in $(seq 1 600); do
  if printf 'probe' | timeout 10 secret-tool store --label=kestrova-probe kestrova-probe 1 2>/dev/null; then
    timeout 10 secret-tool clear kestrova-probe 1 2>/dev/null || true
    ready=1
    break
  fi
  if [ $((attempt % 40)) -eq 0 ]; then
    printf 'kestrova-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  fi
  sleep 0.05
done
if [ "$ready" != 1 ]; then
  echo "gnome-keyring did not become ready" >&2
  exit 1
fi

export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "${KESTROVA_TEST_JOBS:-2}" "$@"

# Short fuzzing run: the extraction code for a minute, each record decoder for 10 s.
if [ -x "$root/scripts/fuzz.sh" ] && [ -z "${KESTROVA_SKIP_FUZZ:-}" ] && [ "$#" -eq 0 ]; then
  "$root/scripts/fuzz.sh" "${KESTROVA_FUZZ_SECONDS:-10}" extraction="${KESTROVA_FUZZ_EXTRACTION_SECONDS:-60}" \
    manga reading_progress user history_cache current_progress date
fi
