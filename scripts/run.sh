#!/usr/bin/env bash
# Starts Camera in a window; without a display, shows what it does headless instead.
set -euo pipefail
camera=$1
out=$2

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$camera"
fi

echo "No display here (DISPLAY and WAYLAND_DISPLAY are unset), so Camera cannot open its window."
echo "Showing what it does headless instead, in $out:"
mkdir -p "$out"
for screen in camera scanner documents settings; do
  "$camera" --shot "$out/$screen.png" --screen "$screen"
done
"$camera" --emit-photos "$out/photos"
echo "Open the PNG files in $out to see each screen, and $out/photos for the sample photos."
