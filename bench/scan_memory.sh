#!/usr/bin/env bash
# Memory of the window while it scans a live code without pause: the resident size every
# 30 s for DURATION seconds (default 600), under a private Xvfb. The stand-in camera shows
# the sample Wi-Fi code at 30 fps, so every frame goes through the decoder and finds it.
# Usage: bench/scan_memory.sh path/to/camera [DURATION]
set -euo pipefail
camera=$(realpath "$1")
duration=${2:-600}
work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

display=":$((200 + RANDOM % 500))"
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
"$camera" --emit-photos "$work/photos" >/dev/null
code=$(ls "$work"/photos/*.png | head -1)
mkdir -p "$work/dev" && touch "$work/dev/video0"
DISPLAY=$display HOME="$work" XDG_DATA_HOME="$work/data" CAMERA_DIR="$work/Camera" \
  CAMERA_TEST_DEVICE_DIR="$work/dev" CAMERA_SCREEN=scanner \
  CAMERA_TEST_CAMERA="filesrc location=$code ! pngdec ! imagefreeze is-live=true ! videoscale" \
  "$camera" >/dev/null 2>&1 &
app=$!
echo "seconds  rss_kib"
for ((t = 0; t <= duration; t += 30)); do
  [ "$t" -gt 0 ] && sleep 30
  echo "$t  $(awk '/VmRSS/ {print $2}' "/proc/$app/status")"
done
echo "cpu seconds: $(awk '{printf "%.1f", ($14 + $15) / 100}' "/proc/$app/stat")"
