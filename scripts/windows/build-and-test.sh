#!/usr/bin/env bash
# Builds the Windows program and its zip, and runs the tests under wine: the unit tests as
# Windows programs, then the end-to-end test, which drives kestrin.exe from the unpacked zip on
# a wine drive E:, from the Linux build. Checks that the zip carries kestrin's licence and, for
# each DLL of others in it, its notice and licence texts, and that every program and DLL in it
# is stripped.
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

# The notices in the zip: each text there, with Windows line ends, saying what it must; every
# DLL named in THIRD-PARTY-NOTICES.txt, and every licence text it points to there.
unpacked="$(dirname "$program")"
zip_holds() {  # <file in the zip> <words it must hold>...
  local file="$unpacked/$1" words
  [ -s "$file" ] || { echo "Windows zip: $1 is missing" >&2; return 1; }
  [ "$(grep -c -v $'\r$' "$file")" -eq 0 ] || { echo "Windows zip: $1 has lines without CR LF" >&2; return 1; }
  for words in "${@:2}"; do
    grep -qF -- "$words" "$file" || { echo "Windows zip: $1 does not say '$words'" >&2; return 1; }
  done
}
qt_upstream="${QT_DEBIAN_VERSION#*:}"
qt_upstream="${qt_upstream%%[+~-]*}"
zip_holds LICENSE.txt "MIT License" "Copyright (c) 2026 kestrin developers"
zip_holds THIRD-PARTY-NOTICES.txt "Qt Core $qt_upstream" \
  "apt-get source qtbase-opensource-src=$QT_DEBIAN_VERSION" \
  "qtbase-everywhere-opensource-src-$qt_upstream.tar.xz" "GCC Runtime Library Exception" "winpthreads"
zip_holds licenses/LGPL-3.txt "GNU LESSER GENERAL PUBLIC LICENSE" "Version 3, 29 June 2007"
zip_holds licenses/GPL-3.txt "GNU GENERAL PUBLIC LICENSE" "Version 3, 29 June 2007"
zip_holds licenses/GCC-RUNTIME-LIBRARY-EXCEPTION.txt "GCC RUNTIME LIBRARY EXCEPTION" "Version 3.1"
zip_holds licenses/Qt5Core-copyright.txt "Upstream-Name: qtbase"
zip_holds licenses/mingw-w64-copyright.txt "Files: mingw-w64-libraries/winpthreads/*"
for dll in "$unpacked"/*.dll; do
  zip_holds THIRD-PARTY-NOTICES.txt "$(basename "$dll")"
done
for text in $(tr -d '\r' < "$unpacked/THIRD-PARTY-NOTICES.txt" | grep -o 'licenses\\[A-Za-z0-9.-]*\.txt' | sort -u); do
  zip_holds "licenses/${text#licenses\\}"
done

# Every .exe and .dll in the zip is stripped: nm finds no symbol table and no section is debug
# information. The size of each goes to the output, for the record.
for binary in "$unpacked"/*.exe "$unpacked"/*.dll; do
  name="$(basename "$binary")"
  symbols="$(x86_64-w64-mingw32-nm "$binary" 2>&1 || true)"
  [ "$symbols" = "x86_64-w64-mingw32-nm: $binary: no symbols" ] || {
    echo "Windows zip: $name is not stripped: nm prints $(wc -l <<< "$symbols") lines, the first: $(head -n 1 <<< "$symbols")" >&2
    exit 1; }
  sections="$(x86_64-w64-mingw32-objdump -h "$binary")"
  ! grep -q ' \.debug_' <<< "$sections" || {
    echo "Windows zip: $name is not stripped: it has $(grep -c ' \.debug_' <<< "$sections") debug sections" >&2; exit 1; }
  echo "Windows zip: $name stripped, $(stat -c %s "$binary") bytes"
done

cmake -S . -B build -DKESTRIN_WINDOWS_PROGRAM="$program" -DKESTRIN_STANDIN_PDH="$(pwd)/build-windows/standin/pdh.dll"
cmake --build build -j"$(nproc)" --target tst_wine_endtoend
ctest --test-dir build -L windows --output-on-failure
