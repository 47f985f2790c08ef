#!/usr/bin/env bash
# Renders the main window and the dialogs to docs/screens/*.png under Xvfb
# with the openbox window manager (frames and captions as a user sees them)
# and the WenQuanYi Zen Hei CJK font (Debian: xvfb, xauth, openbox,
# fonts-wqy-zenhei; scripts/install-deps installs them).
# Usage: tools/screens/take-screens.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake --build "$build" --target DKScreens -j2
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  openbox & wm=$!
  sleep 2
  "$1" docs/screens; status=$?
  kill $wm
  exit $status' take-screens "$build/bin/DKScreens"
