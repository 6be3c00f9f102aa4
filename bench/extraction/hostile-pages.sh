#!/usr/bin/env bash
# Times kestrova-extract --html on hostile chapter pages (hostile_pages.cpp),
# each as large as the body cap, and prints per page: exit status, wall and
# CPU seconds, peak memory (RSS) and the tool's last line.
# Usage: bench/extraction/hostile-pages.sh [BYTES]   (default 33554432)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KESTROVA_BUILD_DIR:-$root/build}
bytes=${1:-33554432}

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" -j2 --target kestrova-extract hostile_pages >/dev/null

work=$(mktemp -d -t kestrova-hostile.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/extraction/hostile_pages" "$work" "$bytes"

export KESTROVA_PRIMARY_BASE=https://primary.bench KESTROVA_READERAREA_HOST=reader.bench \
  KESTROVA_PRELOAD_HOST=preload.bench KESTROVA_MAX_BODY_BYTES="$bytes" QT_QPA_PLATFORM=offscreen
printf '%-34s %4s %8s %8s %9s  %s\n' page exit wall_s cpu_s peak_MB "last line"
while read -r file url; do
  status=0
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
    "$build/src/extract/kestrova-extract" --html "$work/$file" "$url" >/dev/null 2>"$work/err" || status=$?
  read -r wall user sys rss < <(tail -n 1 "$work/time")
  last=$(tail -n 1 "$work/err" | cut -c1-60)
  awk -v n="${file%.html}" -v s="$status" -v w="$wall" -v u="$user" -v k="$sys" -v r="$rss" -v l="$last" \
    'BEGIN { printf "%-34s %4s %8s %8.2f %9.1f  %s\n", n, s, w, u + k, r / 1024, l }'
done <"$work/urls.txt"
