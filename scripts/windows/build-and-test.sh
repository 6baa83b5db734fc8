#!/usr/bin/env bash
# Builds the Windows program and runs its tests under wine: the unit tests as Windows programs,
# then the end-to-end test, which drives kestrin.exe on a wine drive E: from the Linux build.
# Fails, never skips, when any of it cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/common.sh

bash scripts/windows/build.sh
install_packages wine64
wine=/usr/lib/wine/wine64

# The unit tests, each a Windows program that ctest starts through wine, in a private prefix.
scratch="$(mktemp -d)"
trap 'WINEPREFIX="$scratch/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
# Qt's messages go to stderr (wine passes WINEQT_* to Windows programs as QT_*).
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEQT_FORCE_STDERR_LOGGING=1
"$wine" wineboot --init
ctest --test-dir build-windows --output-on-failure

# End to end: kestrin.exe under wine, checked from Linux.
cmake -S . -B build -DKESTRIN_WINDOWS_PROGRAM="$(pwd)/build-windows/bin/kestrin.exe"
cmake --build build -j"$(nproc)" --target tst_wine_endtoend
ctest --test-dir build -L windows --output-on-failure
