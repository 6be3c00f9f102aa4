#!/usr/bin/env bash
# Configures and builds everything into ./build (or $KESTROVA_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROVA_BUILD_DIR:-$root/build}
jobs=${KESTROVA_JOBS:-$(nproc)}
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  # ccache, when present, lets several checkouts of the tree share compiled objects.
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${KESTROVA_BUILD_TYPE:-RelWithDebInfo} \
    "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "$jobs"
