#!/usr/bin/env bash
# kestrin --pace=adaptive beside a light foreground: a 4 KiB write and fsync every PERIOD seconds
# (0.5 by default) on a fresh ext4 loop disk of its own, 20,000 empty files in 100 folders, for
# at most SECONDS (60). Prints the rate of each "Pace:" line and the closing summary. As root
# (the loop disk); run it alone, like any benchmark.
#   bash bench/lightforeground.sh BINARY [PERIOD] [SECONDS]
set -euo pipefail
binary=$(realpath "$1"); period=${2:-0.5}; seconds=${3:-60}
scratch=$(mktemp -d /tmp/kestrin-light.XXXXXX)
mnt=$scratch/mnt
cleanup() { umount "$mnt" 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
truncate -s 2G "$scratch/disk.img"
mkfs.ext4 -q "$scratch/disk.img"
mkdir "$mnt"
mount -o loop "$scratch/disk.img" "$mnt"
tree=$mnt/work/cache/tree
python3 - "$tree" <<'PY'
import os, sys
for d in range(100):
    os.makedirs(os.path.join(sys.argv[1], "d%d" % d))
    for f in range(200):
        open(os.path.join(sys.argv[1], "d%d" % d, "f%d" % f), "w").close()
PY
sync
python3 - "$mnt/work/fg.bin" "$period" "$((seconds + 10))" <<'PY' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o600)
end = time.time() + float(sys.argv[3])
while time.time() < end:
    os.pwrite(fd, b"x" * 4096, 0)
    os.fsync(fd)
    time.sleep(float(sys.argv[2]))
PY
foreground=$!
sleep 2
# From the scratch folder, so that the run log stays there and goes with it.
(cd "$scratch" && timeout "$seconds" unshare -n "$binary" --pace=adaptive "$tree" > "$scratch/console.txt" 2>&1) || true
kill "$foreground" 2>/dev/null || true
wait "$foreground" 2>/dev/null || true
grep "^Pace: [0-9]" "$scratch/console.txt" | awk '{ printf "%s ", $2 } END { print "" }'
grep "^Summary: files=" "$scratch/console.txt" || true
