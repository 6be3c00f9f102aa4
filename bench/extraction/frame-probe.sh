#!/usr/bin/env bash
# Runs frame_probe RUNS times (fresh process each) over the hostile pages at
# BYTES each and prints every run's longest frame gap, then their median and
# the goal (no frame over 50 ms while a chapter page is parsed and extracted).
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
for ((i = 1; i <= runs; i++)); do
  out=$("$build/bench/extraction/frame_probe" "$bytes" $filter)
  if [ "$i" -eq 1 ]; then
    printf '%s\n' "$out" | grep -v '^FRAME_PROBE'
  fi
  gap=$(printf '%s\n' "$out" | awk '/^FRAME_PROBE_LONGEST_GAP_MS/ { print $2 }')
  echo "run $i: longest frame gap $gap ms"
  gaps+=("$gap")
done
printf '%s\n' "${gaps[@]}" | sort -n | awk -v n="$runs" '
  { v[NR] = $1 }
  END { m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2;
        printf "median of %d runs: longest frame gap %.1f ms (goal: no frame over 50 ms): %s\n", n, m, m <= 50 ? "met" : "not met" }'
