#!/usr/bin/env bash
# Cross-builds the Windows program: build-windows/bin holds kestrin.exe with every DLL it needs,
# the folder a Windows user copies and runs. Builds Qt for Windows first when it is not cached.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/common.sh

bash scripts/windows/build-qt.sh
install_packages cmake make g++-mingw-w64-x86-64-posix
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_PREFIX_PATH="$(qt_windows_prefix)" -DCMAKE_BUILD_TYPE=Release \
  -DKESTRIN_QT_DEBIAN_VERSION="$QT_DEBIAN_VERSION"
cmake --build build-windows -j"$(nproc)"
echo "Windows program: $(pwd)/build-windows/bin/kestrin.exe"
