#!/usr/bin/env bash
# Checks a Debian package that `make deb` built: its dependencies, lintian, and the program run
# from a scratch root the package is unpacked into, as a user who installed it would.
#
#   check-deb.sh PACKAGE.deb
#
# Exits 77 (skipped) only when a packaging tool is not installed.
set -euo pipefail

deb=$1

source "$(dirname "$0")/check-common.sh"
require_tools dpkg-deb lintian

# What the program needs besides its libraries is named; the libraries come from the binary.
depends=$(dpkg-deb --field "$deb" Depends)
for needed in tesseract-ocr tesseract-ocr-eng tesseract-ocr-deu tesseract-ocr-fra tesseract-ocr-spa \
  gstreamer1.0-plugins-good libsdl2 libgstreamer1.0-0 libsqlite3-0 libzxing; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

# The errors fail; warnings and notes are shown for whoever reads the log.
if ! report=$(lintian --fail-on error --suppress-tags binary-without-manpage "$deb" 2>&1); then
  fail "lintian: $report"
elif [ -n "$report" ]; then
  echo "lintian: $report"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/camera usr/share/applications/so.zuvo.camera.desktop \
  usr/share/metainfo/so.zuvo.camera.metainfo.xml usr/share/dbus-1/services/so.zuvo.camera.service \
  usr/share/gnome-shell/search-providers/so.zuvo.camera.search-provider.ini \
  usr/share/icons/hicolor/scalable/apps/so.zuvo.camera.svg usr/share/doc/zuvo-camera/copyright; do
  [ -e "$root/$file" ] || fail "the package has no /$file"
done
grep -qx 'Exec=/usr/bin/camera' "$root/usr/share/dbus-1/services/so.zuvo.camera.service" ||
  fail "the D-Bus service does not start /usr/bin/camera: $(cat "$root/usr/share/dbus-1/services/so.zuvo.camera.service")"

# Run from the unpacked root, away from the build, in a home of its own.
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config"
export CAMERA_DIR="$scratch/home/Pictures" DBUS_SESSION_BUS_ADDRESS=disabled:
version=$("$root/usr/bin/camera" --version 2>&1) || fail "camera --version: $version"
grep -q '[0-9]\.[0-9]' <<<"$version" || fail "camera --version printed: $version"
shot="$scratch/shot.png"
if ! out=$("$root/usr/bin/camera" --shot "$shot" --screen scanner 2>&1); then
  fail "camera --shot: $out"
elif ! [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; then
  fail "camera --shot wrote no PNG: $out"
fi

finish_checks
echo "package $(basename "$deb") installs and runs"
