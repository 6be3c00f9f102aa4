#!/usr/bin/env bash
# Builds the Debian package of the client (kestrova_<version>_<arch>.deb) and prints its path
# on the last line.
#
#   scripts/package.sh [--no-build] [output folder]     (default output: the build folder)
#
# Build folder: $KESTROVA_BUILD_DIR when set (any configured build is reused as it is),
# otherwise build-release, configured once as a Release build without tests, benchmarks and
# the reference service ($KESTROVA_BUILD_TYPE changes the type of a new build folder).
# --no-build packages what is already built (the package test uses it after the build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROVA_BUILD_DIR:-$root/build-release}
do_build=1
if [ "${1:-}" = "--no-build" ]; then do_build=0; shift; fi
out=$(realpath -m "${1:-$build}")

for tool in cpack dpkg-deb dpkg-shlibdeps fakeroot; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "package.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

if [ ! -f "$build/CPackConfig.cmake" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  extra=()
  if [ -z "${KESTROVA_BUILD_DIR:-}" ]; then
    extra=(-DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_BUILD_SERVER=OFF)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KESTROVA_BUILD_TYPE:-Release}" \
    "${launcher[@]}" "${extra[@]}" >/dev/null
fi
if [ "$do_build" = 1 ]; then
  cmake --build "$build" -j "${KESTROVA_JOBS:-$(nproc)}" \
    --target kestrova kestrova-extract kestrova_icons kestrova_man_pages
fi

mkdir -p "$out"
log=$(mktemp -t kestrova-cpack.XXXXXX)
trap 'rm -f "$log"' EXIT
if ! (cd "$build" && cpack --config "$build/CPackConfig.cmake" -B "$out") >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$out/kestrova_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
  cat "$log" >&2
  echo "package.sh: $deb was not made" >&2
  exit 1
fi
echo "$deb"
