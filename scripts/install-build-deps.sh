#!/usr/bin/env bash
# Installs what building, testing and packaging kestrin need on Debian 12: a C++17 compiler,
# CMake, Qt 5 Core, the Debian packaging and manual page tools, lintian, and systemd (for
# systemd-analyze verify on the unit examples; it need not be running) and btrfs-progs (a test
# paces a btrfs filesystem by its devices). Does nothing when
# everything is there already.
set -euo pipefail

packages=(g++ make cmake qtbase5-dev dpkg-dev file groff-base lintian systemd man-db btrfs-progs)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
