#!/usr/bin/env bash
# Runs frame_probe RUNS times (fresh process each) over the hostile pages at
# BYTES each and prints every run's longest frame gap, then their median and
# the goal (no frame over 50 ms while a chapter page is parsed and extracted).
# The extraction's log lines are written (to /dev/null) as in the application;
# KESTROVA_PROBE_QUIET=1 leaves them out.
# Usage: bench/extraction/frame-probe.sh [BYTES] [RUNS] [PAGE_FILTER]
#        (default 8388608 bytes, 5 runs, every page)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KESTROVA_BUILD_DIR:-$root/build}
bytes=${1:-8388608}
runs=${2:-5}
filter=${3:-}

cmake --build "$build" -j2 --target frame_probe >/dev/null
export QT_QPA_PLATFORM=offscreen
gaps=()
floors=()
busies=()
for ((i = 1; i <= runs; i++)); do
  out=$("$build/bench/extraction/frame_probe" "$bytes" $filter 2>/dev/null)
  if [ "$i" -eq 1 ]; then
    printf '%s\n' "$out" | grep -v '^FRAME_PROBE'
  fi
  gap=$(printf '%s\n' "$out" | awk '/^FRAME_PROBE_LONGEST_GAP_MS/ { print $2 }')
  idle=$(printf '%s\n' "$out" | awk '/^FRAME_PROBE_IDLE_FLOOR_MS/ { print $2 }')
  busy=$(printf '%s\n' "$out" | awk '/^FRAME_PROBE_LONGEST_BUSY_MS/ { print $2 }')
  echo "run $i: longest frame gap $gap ms (idle floor $idle ms), longest interface-thread work $busy ms"
  busies+=("$busy")
  gaps+=("$gap")
  floors+=("$idle")
done
printf '%s\n' "${floors[@]}" | sort -n | awk -v n="$runs" '
  { v[NR] = $1 }
  END { m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2;
        printf "median of %d runs: idle floor %.1f ms\n", n, m }'
printf '%s\n' "${gaps[@]}" | sort -n | awk -v n="$runs" '
  { v[NR] = $1 }
  END { m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2;
        printf "median of %d runs: longest frame gap %.1f ms (goal: no frame over 50 ms): %s\n", n, m, m <= 50 ? "met" : "not met" }'
printf '%s\n' "${busies[@]}" | sort -n | awk -v n="$runs" '
  { v[NR] = $1 }
  END { m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2;
        printf "median of %d runs: longest interface-thread work between two ticks %.1f ms of CPU\n", n, m }'
