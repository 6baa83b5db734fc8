#!/usr/bin/env bash
# Builds the Debian package from build/, installs it into this machine with apt-get, runs the
# installed kestrin on a temporary tree, checks its manual page, and removes the package again.
# Refuses to run over a kestrin that is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
installed() { dpkg-query -W -f='${Status}' kestrin 2>/dev/null | grep -q 'install ok installed'; }
if installed; then
  echo "test-package: kestrin is installed on this machine already; not testing over it" >&2
  exit 1
fi

rm -f build/kestrin_*.deb
(cd build && cpack -G DEB > /dev/null)
deb="$(ls build/kestrin_*.deb)"
scratch="$(mktemp -d)"
remove() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kestrin > /dev/null; }
trap 'installed && remove; rm -rf "$scratch"' EXIT

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "./$deb" > /dev/null
[ "$(command -v kestrin)" = /usr/bin/kestrin ]
[ -f /usr/share/man/man1/kestrin.1 ]
[ -z "$(groff -ww -man -Tutf8 /usr/share/man/man1/kestrin.1 2>&1 > /dev/null)" ]

# A real run of the installed program; its folder goes to the root of its filesystem first.
tree="$scratch/cache/kestrin-package-test-$$"
mkdir -p "$tree/a/b"
for i in $(seq 1 250); do : > "$tree/a/b/f$i"; done
(cd "$scratch" && kestrin "$tree" 2> console.txt)
[ ! -e "$tree" ]
[ "$(grep -c '^\[Deleted\]: ' "$scratch/console.txt")" -eq 250 ]
[ "$(wc -l < "$scratch/kestrin.log")" -eq 3 ]

remove
! installed
[ ! -e /usr/bin/kestrin ] && [ ! -e /usr/share/man/man1/kestrin.1 ]
echo "test-package: $(basename "$deb") installed, ran on 250 files, removed cleanly"
