#!/usr/bin/env bash
# Command 2: installs what is missing, builds, starts what the tests need (a private
# D-Bus session with an unlocked gnome-keyring) and runs every test with CTest.
# Extra arguments are passed to ctest (e.g. -R tst_preferences).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec dbus-run-session -- "$root/scripts/test-session.sh" "$@"
