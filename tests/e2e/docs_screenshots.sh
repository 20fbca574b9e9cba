#!/usr/bin/env bash
# Refreshes docs/screenshots from the end-to-end scenarios that show the
# launch screen (start, failure with retry, uninstall) and the loaded
# workspace, and from the window tests that show the consent dialog and the
# share picker in Chinese and English. Needs a built bundle and tests; runs
# under its own Xvfb.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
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
