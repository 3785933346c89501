#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, and puts the
# GUI toolkit's source, from Debian's archive, where the build takes it
# (scripts/toolkit-source.sh). Quick and silent when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libdcmtk-dev dcmtk libsdl2-dev libgl-dev libfontconfig-dev libstb-dev
  libopenjp2-7-dev libopenjp2-tools libjpeg62-turbo-dev libtbb-dev libfmt-dev libicu-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcharls-dev libpng-dev
  fonts-dejavu-core fonts-noto-core fonts-noto-cjk
  zenity xdg-utils xvfb xauth libgl1-mesa-dri x11-utils xdotool imagemagick stress-ng
  clang libclang-rt-14-dev llvm  # the fuzz harnesses; llvm's symbolizer names the frames of their reports
  dpkg-dev debian-archive-keyring  # fetching and unpacking the toolkit's source package
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "install-deps: only root can install these here (there is no sudo): run this script as root" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$(dirname "$0")/toolkit-source.sh"
