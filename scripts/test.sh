#!/usr/bin/env bash
# Sets up this machine and runs every test twice: a normal build with
# warnings as errors, then a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the Debian package from a Release
# build without tests, unpacks it, checks its pages, documents and stripped
# programs and converts a page with the unpacked programs. Exits non-zero on
# any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

source "$root/scripts/setup.sh"

jobs="$(nproc)"
# Both builds run their tests even when the first has failures; the exit
# status tells whether any failed.
status=0

echo "=== POSIX headers only in platform/ and host/ (and in tests/ and bench/, which drive real processes)"
! grep -rlE --include='*.cpp' --include='*.h' --exclude-dir={platform,host,tests,bench,'build*',.git} '#include <(unistd|fcntl|signal|sched|dirent|poll|pty|termios|pwd|grp|dlfcn|spawn|pthread|libgen|sys/[a-z_]+)\.h>' "$root" || status=1

echo "=== build/ (warnings as errors)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIFF2VOR_WERROR=ON
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" || status=1

echo "=== build-asan/ (AddressSanitizer and UndefinedBehaviorSanitizer)"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTIFF2VOR_WERROR=ON \
  -DTIFF2VOR_SANITIZE=ON
cmake --build "$root/build-asan" -j"$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" || status=1

echo "=== the Debian package: a Release build without tests, packaged, unpacked with dpkg-deb -x and used"
# Built for /usr, where the package installs the programs and their modules.
# The two builds above hold warnings as errors; this one makes the package.
cmake -S "$root" -B "$root/build-package" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTIFF2VOR_WERROR=OFF -DTIFF2VOR_TESTS=OFF -DTIFF2VOR_BENCH=OFF >/dev/null
package="$root/build-package/package"
unpacked="$(mktemp -d)"
rm -rf "$package"
if cmake --build "$root/build-package" -j"$jobs" &&
  (cd "$root/build-package" && cpack -G DEB -B "$package" >/dev/null); then
  for deb in "$package"/*.deb; do
    echo "$(basename "$deb")"
    { dpkg-deb -x "$deb" "$unpacked" && bash "$root/scripts/check-installed.sh" "$unpacked"; } ||
      status=1
    # CPACK_STRIP_FILES: the programs and modules carry no symbols or
    # debugging sections.
    while IFS= read -r -d '' binary; do
      kind="$(file -b "$binary")"
      if [[ $kind == ELF* && $kind != *", stripped"* ]]; then
        echo "${binary#"$unpacked"} in the package is not stripped: $kind"
        status=1
      fi
    done < <(find "$unpacked" -type f -print0)
  done
else
  echo "the Release build or cpack -G DEB failed"
  status=1
fi
rm -rf "$unpacked"

echo "=== build-fuzz/ (libFuzzer targets side by side, about a minute)"
FUZZ_BUILD="$root/build-fuzz" bash "$root/fuzz/run.sh" all 60 || status=1

if ((status == 0)); then
  echo "=== all tests passed"
else
  echo "=== some tests failed"
fi
exit "$status"
