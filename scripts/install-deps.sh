#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program needs.
# Safe to run again: it does nothing when everything is present.
#
#   scripts/install-deps.sh [fuzz] [compare]
#
# fuzz:    also clang and its runtime libraries (scripts/fuzz.sh)
# compare: also enfuse and align_image_stack (bench/compare.sh)
set -euo pipefail

PACKAGES=(
  cmake g++ pkg-config ninja-build clang-format
  qtbase5-dev qttools5-dev qttools5-dev-tools qt5-image-formats-plugins
  libraw-dev liblcms2-dev libopenexr-dev zlib1g-dev libjpeg62-turbo-dev libtiff-dev
  libimage-exiftool-perl
  libgtest-dev libgmock-dev libbenchmark-dev
  libxcb1-dev
  libqt5svg5-dev xvfb xauth xdotool fonts-dejavu-core
  desktop-file-utils shared-mime-info
)
for extra in "$@"; do
  case "$extra" in
    fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
    compare) PACKAGES+=(enfuse hugin-tools time) ;;
    *) echo "usage: $0 [fuzz] [compare]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -o DPkg::Lock::Timeout=600
$SUDO apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
