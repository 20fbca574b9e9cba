#!/usr/bin/env bash
# Refreshes docs/screenshots from the end-to-end scenarios that show the
# launch screen (start, failure with retry, uninstall) and the loaded
# workspace, and from the window tests that show the consent dialog and the
# share picker in Chinese and English. Needs a built bundle and tests; runs
# under its own Xvfb.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# The page shows the workspace's path: the screenshots show a user's home,
# /home/lin, not the harness's temporary folder. The scenarios run in a
# private mount namespace with an empty tmpfs on /home, so the machine's own
# /home is neither seen nor touched.
if [ -z "${LIRANO_SCREENSHOT_NAMESPACE:-}" ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    as_root=(--map-root-user)
  fi
  exec env LIRANO_SCREENSHOT_NAMESPACE=1 unshare "${as_root[@]}" --mount --propagation private \
    bash "${BASH_SOURCE[0]}" "$@"
fi
mount -t tmpfs -o mode=0755 lirano-screenshots /home
mkdir -m 0700 /home/lin
mkdir -m 1777 /home/tmp
export LIRANO_E2E_HOME=/home/lin
# The scenarios' private folders on the same file system as the home: the
# uninstall moves the bundle's copy into the home's Trash.
export TMPDIR=/home/tmp
BUILD="${LIRANO_BUILD_DIR:-$ROOT/build}"
export LIRANO_BUNDLE_DIR="${LIRANO_BUNDLE_DIR:-$BUILD/Lirano Music.app}"
export LIRANO_E2E_OUTPUT="$BUILD/tests/e2e/screenshots"
for scenario in launch storage_cancelled uninstall; do
  "$ROOT/scripts/with-display" python3 "$ROOT/tests/e2e/shell_e2e.py" "$scenario"
done
mkdir -p "$ROOT/docs/screenshots"
copy() {  # scenario, shot, name: the window without the empty screen around it
  convert "$LIRANO_E2E_OUTPUT/$1/$2.png" -trim +repage "$ROOT/docs/screenshots/$3.png"
}
copy launch launch-start launch-screen-start
copy storage_cancelled failure-retry launch-screen-failure-retry
copy uninstall uninstall launch-screen-uninstall
copy launch workspace-later workspace-loaded
# The whole screen: the window, frame included, is what it shows.
for size in 1024x600 1366x768; do
  "$ROOT/scripts/with-display" python3 "$ROOT/tests/e2e/shell_e2e.py" "screen_$size"
  cp "$LIRANO_E2E_OUTPUT/screen_$size/screen-$size.png" "$ROOT/docs/screenshots/launch-screen-failure-$size.png"
done
# Saved by the tests themselves, each dialog with its frame.
LIRANO_SCREENSHOT_DIR="$ROOT/docs/screenshots" "$ROOT/scripts/with-display" \
  ctest --test-dir "$BUILD" -R 'DialogPresentationTest\.(TheConsentQuestion|TheSharePicker)' --output-on-failure >/dev/null
ls -l "$ROOT/docs/screenshots"
