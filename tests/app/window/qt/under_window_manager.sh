#!/usr/bin/env bash
# Runs a window test on the X server that xvfb-run started (DISPLAY), with a window manager
# (openbox) placing, framing and perhaps resizing its windows, as on a desktop.
# usage: under_window_manager.sh TEST [ARGS...]
set -uo pipefail
command -v openbox >/dev/null || { echo "FAILED: openbox is not installed (scripts/setup)"; exit 1; }
config=$(mktemp -d "/tmp/portwright-wm.$$.XXXXXX")
openbox --config-file /dev/null --sm-disable >"$config/log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; rm -rf "$config"' EXIT
# The window manager is in charge once it names itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm" 2>/dev/null || { echo "FAILED: openbox did not start:"; cat "$config/log"; exit 1; }
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "FAILED: openbox did not take the screen within 10 s"; exit 1; }
# The test waits for the frame that the window manager puts around each window.
PORTWRIGHT_TEST_WINDOW_MANAGER=openbox "$@"
