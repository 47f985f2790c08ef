#!/usr/bin/env bash
# Renders the main window and the dialogs to docs/screens/*.png under Xvfb,
# with the WenQuanYi Zen Hei CJK font (Debian: xvfb, fonts-wqy-zenhei).
# Usage: tools/screens/take-screens.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake --build "$build" --target DKScreens -j2
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/DKScreens" docs/screens
