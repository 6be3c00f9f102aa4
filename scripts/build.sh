#!/usr/bin/env bash
# Configures and builds everything into ./build (or $KESTROVA_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROVA_BUILD_DIR:-$root/build}
jobs=${KESTROVA_JOBS:-$(nproc)}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${KESTROVA_BUILD_TYPE:-RelWithDebInfo} >/dev/null
fi
cmake --build "$build" -j "$jobs"
