#!/usr/bin/env bash
# Installs what the benchmarks use (fio, gnuplot, python3; for the disk lab's nbd disks nbdkit,
# its filter header, nbdfuse and FUSE; xfsprogs for the lab's XFS disks) and builds the program
# and the benchmark helpers into build/. Does nothing that is already done.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows/common.sh  # install_packages

bash scripts/install-build-deps.sh
install_packages fio gnuplot-nox python3 time xfsprogs nbdkit nbdkit-plugin-dev libnbd-bin fuse3
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j"$(nproc)" --target kestrin listfiles deletecost fixedrate > /dev/null
