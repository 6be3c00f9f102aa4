#!/usr/bin/env bash
# Package check (CTest tst_package): makes the client .deb from an existing build, then checks
# its name, control fields and file list (what must be there; nothing from the tests, the
# benchmarks or the reference service), validates the desktop entry and the AppStream
# metainfo, renders the man pages, and runs both programs from the unpacked tree.
#
#   packaging/check-package.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
work=$(mktemp -d -t kestrova-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
app_id=$(sed -n 's/^KESTROVA_APP_ID:STRING=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)

deb=$(KESTROVA_BUILD_DIR="$build" "$root/scripts/package.sh" --no-build "$work/out" | tail -n 1)
[ "$(basename "$deb")" = "kestrova_${version}_${arch}.deb" ] || fail "package file name: $deb"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestrova ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# shlibdeps found the linked libraries; the QML modules and libsecret are named by hand.
for dep in libqt6core6 libqt6gui6 libqt6quick6 libc6 qml6-module-qtquick-controls \
           qml6-module-qtquick-layouts qml6-module-qt5compat-graphicaleffects \
           qml6-module-qtquick-shapes qt6-qpa-plugins libsecret-1-0; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
grep -q gnome-keyring <<<"$(field Recommends)" || fail "Recommends lacks a Secret Service provider"

# Every QML module the interface imports has a package in Depends.
while read -r module; do
  pkg="qml6-module-$(tr 'A-Z.' 'a-z-' <<<"$module")"
  case "$module" in
    QtQuick.Controls.*) pkg=qml6-module-qtquick-controls ;;
  esac
  grep -Eq "(^|, )$pkg( |,|$)" <<<"$depends" || fail "QML import $module: $pkg not in Depends"
done < <(grep -rhoE '^import (Qt[A-Za-z0-9.]*)' "$root/src/app/qml" | awk '{print $2}' | sort -u)

# File list.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's#^\./#/#' >"$work/files"
expected=(
  /usr/bin/kestrova /usr/bin/kestrova-extract
  "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml"
  /usr/share/icons/hicolor/scalable/apps/kestrova.svg
  /usr/share/man/man1/kestrova.1.gz /usr/share/man/man1/kestrova-extract.1.gz
  /usr/share/doc/kestrova/fonts/OFL.txt /usr/share/doc/kestrova/fonts/MaterialIcons-LICENSE.txt
)
for size in 48 64 128 256 512; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/kestrova.png")
done
for f in "${expected[@]}"; do
  grep -qxF "$f" "$work/files" || fail "missing from the package: $f"
done
if grep -E '(^|/)(tst_|bench_)|/tests?/|/bench/|/server/|kestrova-server|kestrova-make-icons|\.a$|/include/' \
    "$work/files" >"$work/unwanted"; then
  fail "files that do not belong in the client package: $(tr '\n' ' ' <"$work/unwanted")"
fi
bad_place=$(grep -vE '^/usr/(bin|share)/|/$' "$work/files" || true)
[ -z "$bad_place" ] || fail "files outside /usr/bin and /usr/share: $bad_place"

# The reference service installs as its own component, never with the client.
if [ -x "$build/server/kestrova-server" ]; then
  cmake --install "$build" --component server --prefix "$work/server" >/dev/null
  [ -x "$work/server/bin/kestrova-server" ] || fail "the server component does not install kestrova-server"
fi

# Unpacked tree: desktop entry, metainfo, icons, man pages.
tree="$work/root"
dpkg-deb -x "$deb" "$tree"
desktop="$tree/usr/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
for line in 'Exec=kestrova %u' 'MimeType=x-scheme-handler/kestrova;' 'Icon=kestrova' 'StartupWMClass=Kestrova'; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
done
grep -Eq '^Categories=.*Graphics;.*Viewer;' "$desktop" || fail "desktop entry categories"
metainfo="$tree/usr/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
  || fail "metainfo launchable does not name the desktop entry"
for size in 48 64 128 256 512; do
  file -b "$tree/usr/share/icons/hicolor/${size}x${size}/apps/kestrova.png" \
    | grep -q "PNG image data, $size x $size" || fail "icon ${size}x${size} has the wrong size"
done
grep -q '<svg' "$tree/usr/share/icons/hicolor/scalable/apps/kestrova.svg" || fail "scalable icon is no SVG"
for page in kestrova kestrova-extract; do
  man="$tree/usr/share/man/man1/$page.1.gz"
  warnings=$(zcat "$man" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed on $page.1"
  [ -z "$warnings" ] || fail "groff warnings on $page.1: $warnings"
  text=$(zcat "$man" | groff -man -Tutf8 -P-cbou 2>/dev/null)
  grep -q "$version" <<<"$text" || fail "$page.1 does not give the version"
  grep -q "SYNOPSIS" <<<"$text" || fail "$page.1 has no synopsis"
done
text=$(zcat "$tree/usr/share/man/man1/kestrova.1.gz" | groff -man -Tutf8 -P-cbou 2>/dev/null)
for word in 'kestrova://' 'config.json' 'KESTROVA_API_BASE' 'LOCATION'; do
  grep -qF "$word" <<<"$text" || fail "kestrova.1 does not mention $word"
done

# The programs run from the unpacked tree (the core library is static; Qt comes from the system).
export QT_QPA_PLATFORM=offscreen
out=$(env -u KESTROVA_CONFIG "$tree/usr/bin/kestrova" --version 2>&1) || fail "kestrova --version failed: $out"
grep -qF "$version" <<<"$out" || fail "kestrova --version printed: $out"
out=$("$tree/usr/bin/kestrova-extract" --help 2>&1) || fail "kestrova-extract --help failed: $out"
grep -q '^Usage: kestrova-extract' <<<"$out" || fail "kestrova-extract --help printed: $out"

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package checks passed: $deb"
