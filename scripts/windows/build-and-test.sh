#!/usr/bin/env bash
# Builds the Windows program and its zip, and runs the tests under wine: the unit tests as
# Windows programs, then the end-to-end test, which drives kestrin.exe from the unpacked zip on
# a wine drive E:, from the Linux build.
# Fails, never skips, when any of it cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/common.sh

# wine first: configuring the build looks for it, to run the Windows test programs with.
install_packages wine64
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
bash scripts/windows/build.sh

# The unit tests, each a Windows program that ctest starts through wine, in a private prefix.
scratch="$(mktemp -d)"
trap 'WINEPREFIX="$scratch/prefix" "$wineserver" -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
# Qt's messages go to stderr (wine passes WINEQT_* to Windows programs as QT_*).
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEQT_FORCE_STDERR_LOGGING=1
# wineboot's exit status has been seen to say failure for a prefix it set up in full, so the
# prefix is judged by its registry, which the wineserver writes out when it ends.
for attempt in 1 2; do
  "$wine" wineboot --init || true
  "$wineserver" -w
  [ -s "$WINEPREFIX/system.reg" ] && break
done
[ -s "$WINEPREFIX/system.reg" ] || { echo "wine could not set up a prefix in $WINEPREFIX" >&2; exit 1; }
ctest --test-dir build-windows --output-on-failure

# End to end: kestrin.exe under wine, checked from Linux, run from the unpacked zip a Windows
# user gets, so that a DLL missing from the zip fails the test.
rm -rf build-windows/kestrin-*.zip build-windows/unpacked
(cd build-windows && cpack -G ZIP > /dev/null)
zip="$(ls build-windows/kestrin-*-win64.zip)"
mkdir -p build-windows/unpacked
(cd build-windows/unpacked && cmake -E tar xf "../$(basename "$zip")")
program="$(pwd)/build-windows/unpacked/$(basename "$zip" .zip)/kestrin.exe"
echo "Windows zip: $zip: $(cd "$(dirname "$program")" && ls | tr '\n' ' ')"
cmake -S . -B build -DKESTRIN_WINDOWS_PROGRAM="$program" -DKESTRIN_STANDIN_PDH="$(pwd)/build-windows/standin/pdh.dll"
cmake --build build -j"$(nproc)" --target tst_wine_endtoend
ctest --test-dir build -L windows --output-on-failure
