#!/usr/bin/env bash
# Builds the Debian package from build/ (or the build folder KESTRIN_BUILD_DIR names), checks it
# with lintian (any error or warning fails), installs it into this machine with apt-get, runs the
# installed kestrin on a temporary tree, checks its manual page, documents and systemd unit
# examples (systemd-analyze verify), and removes the package again. Refuses to run over a
# kestrin that is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
installed() { dpkg-query -W -f='${Status}' kestrin 2>/dev/null | grep -q 'install ok installed'; }
if installed; then
  echo "test-package: kestrin is installed on this machine already; not testing over it" >&2
  exit 1
fi

build="${KESTRIN_BUILD_DIR:-build}"
rm -f "$build"/kestrin_*.deb
(cd "$build" && cpack -G DEB > /dev/null)
deb="$(ls "$build"/kestrin_*.deb)"
# Overrides shipped in the package, each with its reason, are honoured; every other error or
# warning fails.
lintian --pedantic --display-info --info --fail-on error,warning "$deb" || {
  echo "test-package: lintian finds errors or warnings in $deb" >&2; exit 1; }
scratch="$(mktemp -d)"
remove() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kestrin > /dev/null; }
trap 'installed && remove; rm -rf "$scratch"' EXIT

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "./$deb" > /dev/null
[ "$(command -v kestrin)" = /usr/bin/kestrin ]
man=/usr/share/man/man1/kestrin.1.gz
[ -f "$man" ]
[ -z "$(zcat "$man" | groff -ww -man -Tutf8 2>&1 > /dev/null)" ]
doc=/usr/share/doc/kestrin
[ "$(sed -n 1p "$doc/copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ]
latest="$(zcat "$doc/changelog.Debian.gz" | sed -n 1p)"
[[ "$latest" == "kestrin ($(dpkg-deb -f "$deb" Version)) "* ]]

# The unit examples, loaded for one folder as systemd would load them (the man page their
# Documentation= names and the programs they run must exist); a warning fails too. The folder
# is the instance of kestrin-clean@, the name of its /etc/kestrin/NAME.conf that of
# kestrin-clean-named@.
instance="$(systemd-escape --path /data/cache/photos)"
for unit in "kestrin-clean@$instance" kestrin-clean-named@photos; do
  verify="$(systemd-analyze verify "$doc/examples/$unit.service" "$doc/examples/$unit.timer" 2>&1)" || {
    echo "test-package: systemd-analyze verify fails for $unit: $verify" >&2; exit 1; }
  [ -z "$verify" ] || { echo "test-package: systemd-analyze verify warns for $unit: $verify" >&2; exit 1; }
done
# The folder the service hands kestrin must be the instance's absolute path (a relative one would
# be looked for in the state directory, found missing, and the run would end 0 having done
# nothing). A copy whose ExecStart is a program that does not exist, named after that argument,
# makes verify print the argument as systemd expands it.
sed 's|^ExecStart=.* -- |ExecStart='"$scratch"'/folder=|' "$doc/examples/kestrin-clean@.service" > "$scratch/kestrin-clean@.service"
expanded="$(systemd-analyze verify --man=no "$scratch/kestrin-clean@$instance.service" 2>&1 || true)"
[[ "$expanded" == *"$scratch/folder=/data/cache/photos "* ]] || {
  echo "test-package: the service does not hand kestrin /data/cache/photos: $expanded" >&2; exit 1; }

# A real run of the installed program. As root its folder goes to the root of its filesystem
# first: the scratch folder is made a mount of its own (bound onto itself in a private mount
# namespace), so that the move stays inside it.
tree="$scratch/cache/kestrin-package-test-$$"
mkdir -p "$tree/a/b"
for i in $(seq 1 250); do : > "$tree/a/b/f$i"; done
if [ "$(id -u)" -eq 0 ]; then
  unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1" "$1" && cd "$1" && exec kestrin "$2" 2> console.txt' \
    sh "$scratch" "$tree"
else
  (cd "$scratch" && kestrin "$tree" 2> console.txt)
fi
[ ! -e "$scratch/kestrin-package-test-$$" ]
[ ! -e "$tree" ]
[ "$(grep -c '^\[Deleted\]: ' "$scratch/console.txt")" -eq 250 ]
[ "$(wc -l < "$scratch/kestrin.log")" -eq 3 ]

remove
! installed
[ ! -e /usr/bin/kestrin ] && [ ! -e "$man" ] && [ ! -e "$doc" ] && [ ! -e /usr/share/lintian/overrides/kestrin ]
echo "test-package: $(basename "$deb") lintian-clean, installed, ran on 250 files, 4 units verified, removed cleanly"
