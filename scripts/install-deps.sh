#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Camera need.
# Idempotent and quiet when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsdl2-dev libcairo2-dev libpango1.0-dev fonts-inter
  libturbojpeg0-dev libspng-dev zlib1g-dev libwebp-dev libgif-dev libtiff-dev libstb-dev
  libqrencode-dev libzxing-dev
  nlohmann-json3-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick
  librust-blake3-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-pipewire pipewire pipewire-bin wireplumber
  ffmpeg gstreamer1.0-tools
  libportal-dev xdg-utils
  libatk1.0-dev libatk-bridge2.0-dev at-spi2-core dbus-daemon libglib2.0-bin python3-pyatspi
  libsane-dev libsane1 sane-utils
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-deu tesseract-ocr-fra tesseract-ocr-spa
  poppler-utils qpdf libdeflate-dev
  libexif-dev libimage-exiftool-perl
  desktop-file-utils appstream lintian
  clang-16 libfuzzer-16-dev libclang-rt-16-dev
)
# Reference tools that only the benchmarks use.
if [ "${1:-}" = "--bench" ]; then
  packages+=(hyperfine time b3sum libvips-tools img2pdf zbar-tools)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
