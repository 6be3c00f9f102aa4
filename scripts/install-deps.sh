#!/usr/bin/env bash
# Installs every Debian package Kestrova needs to build, run and test.
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl ccache
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
  qml6-module-qtqml-workerscript qml6-module-qttest qml6-module-qtquick-dialogs
  qml6-module-qt5compat-graphicaleffects qml6-module-qt-labs-settings
  libqt6svg6 qt6-qpa-plugins libqt6opengl6-dev libgl-dev
  qcoro-qt6-dev qtkeychain-qt6-dev
  libgumbo-dev nlohmann-json3-dev libarchive-dev libjpeg-dev
  libsqlite3-dev libcpp-httplib-dev libssl-dev openssl
  gnome-keyring dbus dbus-x11 libsecret-tools libsecret-1-0
  xvfb xauth x11-utils
  libbenchmark-dev time
  clang libclang-rt-14-dev
  fonts-dejavu-core
  dpkg-dev fakeroot file desktop-file-utils appstream groff-base man-db gzip
)

missing=()
# Node.js (for the extraction benchmark's comparison) may come from elsewhere;
# only ask Debian for it when no node is on the PATH.
if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
