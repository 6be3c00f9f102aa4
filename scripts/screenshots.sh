#!/usr/bin/env bash
# Saves PNG screenshots of the loading window, the start-up error window, the login
# screen, the registration form and success card, the four password-reset steps, the
# catalogue (grid, search, recent filter, details dialog, favourites, keyboard focus,
# update dialog, notice; several themes), the reader (vertical and paged, settings
# dialog, page and chapter selectors, loading and error views, a page error, the
# last-chapter notification, double pages, the width-limited strip), and the history, favourites, settings (each theme card)
# and details pages, and the downloads page, in wide and narrow windows, for review.
# It runs the window flows (tst_app_window, tst_catalogue, tst_reader, tst_library,
# tst_downloads), which start the reference service and drive the real user interface
# in an offscreen window.
#
#   scripts/screenshots.sh [--docs] [output folder]     (default: build/screenshots)
#
# --docs then copies the README's pictures (catalogue, details dialog, vertical and paged
# reader, double pages both ways, the width-limited strip, history, settings) and the
# downloads page (wide, narrow) from the run into docs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
docs=0
if [ "${1:-}" = "--docs" ]; then docs=1; shift; fi
build=${KESTROVA_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/screenshots}")

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" -j "${KESTROVA_JOBS:-2}" --target tst_app_window tst_catalogue tst_reader tst_library tst_downloads kestrova-server

mkdir -p "$out"
home=$(mktemp -d -t kestrova-shots.XXXXXX)
trap 'rm -rf "$home"' EXIT
for flows in tst_app_window tst_catalogue tst_reader tst_library tst_downloads; do
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  QT_QPA_PLATFORM=offscreen QT_QUICK_CONTROLS_STYLE=Material KESTROVA_SCREENSHOT_DIR="$out" \
    "$build/tests/qml/$flows" >"$home/out.txt" 2>"$home/log.txt" || {
      tail -n 40 "$home/out.txt" "$home/log.txt" >&2
      exit 1
    }
done
ls -1 "$out"/*.png

if [ "$docs" = 1 ]; then
  mkdir -p "$root/docs"
  while read -r shot picture; do
    cp "$out/$shot.png" "$root/docs/$picture.png"
    echo "docs/$picture.png"
  done <<'LIST'
catalogue-01-grid-wide catalogue
catalogue-04-details-wide details
reader-01-vertical-wide reader-vertical
reader-02-paged-wide reader-paged
reader-16-width-limit-wide reader-width-limit
reader-17-spread-ltr-wide reader-spread-ltr
reader-18-spread-rtl-wide reader-spread-rtl
library-history-wide history
library-settings-sombre-wide settings
downloads-wide downloads-wide
downloads-narrow downloads-narrow
LIST
fi
