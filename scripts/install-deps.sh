#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Idempotent; run as root on a fresh Debian 12 machine.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git ca-certificates
  libpcre2-dev libicu-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  witalian iso-codes fortunes-it
  unzip zip clang-14 libclang-rt-14-dev
  libreoffice-writer-nogui
  chromium chromium-driver
  libreoffice-calc-nogui python3-openpyxl
  qt6-base-dev
  qpdf poppler-utils libfreetype6
  libpng-dev libjpeg62-turbo-dev libtiff-dev imagemagick
)
# npm fetches the pinned PDF library; Debian's package only when no npm is on
# PATH (a Node.js from elsewhere brings its own).
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
