#!/usr/bin/env bash
# Builds tiffcp linked statically, from the source of the installed libtiff
# (its Debian source package) against the installed static libraries, so
# that the benchmark's copy baseline pays no loading of shared libraries:
# TIFF2Vor, linked statically, pays none. The installed tiffcp loads about
# fifteen, a good part of a letter page's copy.
#
#   bench/converter/static_tiffcp.sh OUT_DIR    writes OUT_DIR/tiffcp
#
# The source comes through apt from a deb-src list of this script's own
# (the system's lists are left as they are); its copy of a page must be the
# installed tiffcp's byte for byte, which bench.py checks.
set -euo pipefail
out="$(mkdir -p "$1" && cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

upstream="$(dpkg-query -W -f='${source:Upstream-Version}' libtiff6)"
mkdir -p "$work/lists/partial" "$work/src"
# The system's sources, as deb-src.
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] && sed 's/^Types: deb$/Types: deb-src/' "$f"
  echo
done >"$work/src.sources"
apt=(-o "Dir::Etc::SourceParts=$work/none" -o "Dir::Etc::SourceList=/dev/null"
     -o "Dir::State::Lists=$work/lists")
mkdir -p "$work/none"
cp "$work/src.sources" "$work/none/src.sources"
apt-get "${apt[@]}" update -qq >"$work/apt.log" 2>&1 || true
# The orig tarball is what is needed; a missing revision file is no matter.
(cd "$work/src" && apt-get "${apt[@]}" source --download-only -qq tiff >>"$work/apt.log" 2>&1 || true)
tarball="$(ls "$work/src"/tiff_"$upstream".orig.tar.* 2>/dev/null | head -1 || true)"
if [[ -z "$tarball" ]]; then
  echo "static_tiffcp.sh: the source of libtiff $upstream could not be fetched:" >&2
  tail -3 "$work/apt.log" >&2
  exit 1
fi
tar -xf "$tarball" -C "$work/src"
source_dir="$(dirname "$(find "$work/src" -path '*/tools/tiffcp.c' | head -1)")/.."

# The two configuration headers tiffcp's source asks for, for this machine.
cat >"$work/tif_config.h" <<'H'
#define HAVE_UNISTD_H 1
#define HAVE_GETOPT 1
#define TIFF_SSIZE_FORMAT "ld"
#define TIFF_SIZE_FORMAT "zu"
#define TIFF_INT64_FORMAT "ld"
#define TIFF_UINT64_FORMAT "lu"
H
printf '#define HAVE_GETOPT 1\n#define HAVE_UNISTD_H 1\n' >"$work/libport_config.h"

gcc -O2 -static -I"$work" -I"$source_dir/port" -o "$out/tiffcp" "$source_dir/tools/tiffcp.c" \
  -ltiff -lwebp -lzstd -llzma -lLerc -ljbig -ljpeg -ldeflate -lz -lm -lstdc++ -lpthread \
  2> >(grep -v -E "statically linked applications|getpwnam|dlopen|getaddrinfo" >&2)
echo "$out/tiffcp: libtiff $upstream's tiffcp, linked statically"
