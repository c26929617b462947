#!/usr/bin/env bash
# Memory and CPU of the window showing the 4K webcam stand-in live at the 12 MP/4K setting,
# under a private Xvfb of 1280 x 800: the resident size (VmRSS) and its peak (VmHWM) after
# SECONDS seconds (default 10), and the CPU the process used by then.
# Usage: bench/webcam_memory.sh path/to/camera [SECONDS] [STAND_IN]
set -euo pipefail
camera=$(realpath "$1")
seconds=${2:-10}
stand_in=${3:-webcam:uvc-4k}
work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

display=":$((200 + RANDOM % 500))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
mkdir -p "$work/dev" && touch "$work/dev/video0"
DISPLAY=$display HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" CAMERA_DIR="$work/Camera" \
  CAMERA_TEST_DEVICE_DIR="$work/dev" CAMERA_TEST_CAMERA="$stand_in" DBUS_SESSION_BUS_ADDRESS=disabled: \
  "$camera" >"$work/log" 2>&1 &
app=$!
sleep "$seconds"
echo "stand-in: $stand_in after ${seconds} s"
grep -E 'VmRSS|VmHWM' "/proc/$app/status"
echo "cpu seconds: $(awk '{printf "%.1f", ($14 + $15) / 100}' "/proc/$app/stat")"
