#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo and the fuzz
# targets need, when any of them is missing. Sourced by demo.sh and test.sh.
packages=(cmake g++ libgtest-dev libbenchmark-dev libtiff-dev libtiff-tools libpng-dev
          libcli11-dev nlohmann-json3-dev parallel man-db dpkg-dev file python3-debian
          clang-14 libclang-rt-14-dev hyperfine strace time python3 chromium imagemagick
          libqpdf-dev libpoppler-cpp-dev libjbig2dec0-dev libopenjp2-7-dev
          qpdf poppler-utils ghostscript img2pdf graphicsmagick python3-pil libopenjp2-tools
          pkgconf libjpeg62-turbo-dev libwebp-dev libheif-dev libgif-dev libexif-dev
          libgdk-pixbuf-2.0-dev libnetpbm-dev libheif-examples
          slurm-wlm munge python3-yaml
          python3-numpy groff)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
fi
