#!/usr/bin/env bash
# The disk lab: emulated disks made of RAM, capped by the kernel's block throttle or given a
# latency by an NBD server, that answer the same every run.
#
#   bash bench/lab.sh up    [disk...]   bring the disks up (default: every throttled profile, ext4 and xfs)
#   bash bench/lab.sh down  [disk...]   take them down (default: every disk of the lab)
#   bash bench/lab.sh check [disk...]   fio on each disk: does the cap hold? (nbd disks: latencies too)
#   bash bench/lab.sh list              the disks that are up: name, A, loop B, mount, IOPS, bytes/s
#
# A disk is PROFILE-FS, for instance cloud-ext4 or slow-xfs. Profiles (IOPS each way, MB/s each way):
#
#   cloud   3,000 IOPS, 125 MB/s    a capped cloud volume
#   slow      300 IOPS,  40 MB/s    a hard disk or an SD card
#   fast   15,000 IOPS, 1000 MB/s   a fast SSD (through two loop devices this 2-core machine
#                                   reaches 22,000-34,000 IOPS at most: 50,000 is no cap here)
#
# and the nbd profiles, one queue each, whose requests take time rather than wait at a cap (the
# figures are the model's, its delays alone; the path through FUSE adds its own on top):
#
#   nbd-cloud  330 us a 4 KiB request, 130 MB/s transfer   about 3,000 IOPS, 125 MB/s
#   nbd-hdd    4 ms a read or write, 4 ms a flush          about 250 IOPS
#   nbd-ssd    108 us a 4 KiB request, 500 MB/s transfer,  about 9,000 IOPS; mounted -o discard
#              2 ms a trim (the queue waits for it)
#
# Each disk is a file on a tmpfs of the lab's own, set up as loop device A; A is capped by the
# block throttle of the root blkio cgroup (cgroup v1 blkio.throttle.*, by A's major:minor), so that
# every submitter is capped; loop device B, with direct I/O, sits on A, so that the time a request
# waits at the cap shows in B's own /sys/block/loopB/stat, as on a capped cloud volume. The
# filesystem is made on B: ext4 with its journal (mkfs defaults, inode tables and journal zeroed up
# front), or XFS (mkfs defaults), and mounted at /run/kestrin-lab/mnt/DISK.
#
# An nbd disk is nbdkit's memory plugin behind the noparallel filter (serialize=all-requests: one
# request at a time, whatever the connection) and the delay filters: nbdkit's own delay filter
# (whole milliseconds) and bench/labdelay.c (microseconds, built here against nbdkit's filter
# header into build/bench/); nbdkit listens on a socket of the lab's, nbdfuse presents the export
# as the file /run/kestrin-lab/nbd/DISK/disk (that file is A), and loop device B, with direct
# I/O, sits on it; the filesystem is made on B as above (the delays hold during mkfs too).
#
# Everything made is recorded, as it is made, in /run/kestrin-lab/DISK.state; `down` undoes those
# records in the reverse order and touches nothing else. A failing `up` undoes its own disk.
# Sizes: LAB_DISK_MB (default 2048) per disk; the RAM used is what the filesystem writes (for an
# nbd disk, in nbdkit's memory). LAB_CHECK_SECONDS (default 8): each fio job's time in `check`.
set -Eeuo pipefail

LAB=/run/kestrin-lab
RAM=$LAB/ram
DISK_MB=${LAB_DISK_MB:-2048}
RAM_MB=14336  # the lab tmpfs: at most this much RAM, only what is written
BLKIO=/sys/fs/cgroup/blkio
PROFILES="cloud slow fast"
NBD_PROFILES="nbd-cloud nbd-hdd nbd-ssd"
FILESYSTEMS="ext4 xfs"
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LABDELAY=$REPO/build/bench/nbdkit-labdelay-filter.so

profile_caps() {  # iops bytes-per-second
    case "$1" in
        cloud) echo "3000 $((125 * 1000 * 1000))" ;;
        slow) echo "300 $((40 * 1000 * 1000))" ;;
        fast) echo "15000 $((1000 * 1000 * 1000))" ;;
        *) echo "unknown profile: $1 (cloud, slow, fast)" >&2; return 1 ;;
    esac
}

# An nbd profile: the model's IOPS and bytes a second (its delays alone, 4 KiB and 1 MiB requests
# one after another), the mount options, then nbdkit's filter and plugin arguments after the size.
nbd_profile() {
    case "$1" in
        nbd-cloud) echo "3020 125000000 defaults --filter=noparallel --filter=$LABDELAY memory SIZE" \
                        "serialize=all-requests read-us=300 write-us=300 flush-us=300 bytes-per-second=130000000" ;;
        nbd-hdd) echo "250 262000000 defaults --filter=noparallel --filter=delay --filter=$LABDELAY memory SIZE" \
                      "serialize=all-requests delay-read=4ms delay-write=4ms flush-us=4000" ;;
        nbd-ssd) echo "9250 476000000 discard --filter=noparallel --filter=delay --filter=$LABDELAY memory SIZE" \
                      "serialize=all-requests read-us=100 write-us=100 flush-us=100 bytes-per-second=500000000 delay-trim=2ms" ;;
        *) echo "unknown nbd profile: $1 (nbd-cloud, nbd-hdd, nbd-ssd)" >&2; return 1 ;;
    esac
}

is_nbd() { case "$1" in nbd-*) return 0 ;; *) return 1 ;; esac; }

all_disks() {
    local p f
    for p in $PROFILES; do for f in $FILESYSTEMS; do echo "$p-$f"; done; done
}

up_disks() {
    local s
    for s in "$LAB"/*.state; do [ -e "$s" ] && basename "$s" .state; done
    return 0
}

record() { echo "$*" >> "$LAB/$1.state"; }

# Undoes one disk's records, last first. Stops at the first that cannot be undone (a mount in
# use, say) and keeps it and the ones before it in the state file for another try.
undo_disk() {
    local disk=$1 state=$LAB/$1.state
    [ -e "$state" ] || return 0
    local lines n kind arg
    mapfile -t lines < "$state"
    for ((n = ${#lines[@]} - 1; n >= 0; n--)); do
        read -r _ kind arg <<< "${lines[n]}"
        case "$kind" in
            mount) if mountpoint -q "$arg" && ! umount "$arg"; then break; fi
                   rmdir "$arg" 2>/dev/null || true ;;
            loop) if losetup "$arg" >/dev/null 2>&1 && ! losetup -d "$arg"; then break; fi ;;
            throttle) local file=${arg%% *} dev=${arg#* }
                      echo "$dev 0" > "$BLKIO/$file" 2>/dev/null || true
                      if grep -q "^$dev " "$BLKIO/$file"; then echo "throttle rule $dev still in $file" >&2; break; fi ;;
            image) rm -f "$arg" ;;
            dir) rmdir "$arg" 2>/dev/null || true ;;
            fuse) if mountpoint -q "$arg" && ! fusermount3 -u "$arg"; then break; fi
                  # nbdfuse leaves when its file is unmounted.
                  stop_pid "$(dirname "$arg")/nbdfuse.pid" nbdfuse
                  rm -f "$arg" ;;
            nbdkit) if ! stop_pid "$arg/nbdkit.pid" nbdkit; then break; fi
                    rm -f "$arg/sock" ;;
        esac
    done
    if [ "$n" -lt 0 ]; then rm -f "$state"; return 0; fi
    printf '%s\n' "${lines[@]:0:n + 1}" > "$state"
    echo "$disk: could not undo '${lines[n]}'; the rest is kept in $state for another try" >&2
    return 1
}

# Waits up to 5 s for the process in PIDFILE, if it is still NAME, to leave; sends it TERM after
# 2 s (nbdkit at once). Removes PIDFILE once the process is gone.
stop_pid() {
    local pidfile=$1 name=$2 pid tries
    [ -e "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    for ((tries = 0; tries < 50; tries++)); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] || { rm -f "$pidfile"; return 0; }
        if [ "$name" = nbdkit ] && [ "$tries" = 0 ] || [ "$tries" = 20 ]; then kill "$pid" 2>/dev/null || true; fi
        sleep 0.1
    done
    echo "$name ($pid) did not leave" >&2
    return 1
}

ensure_ram() {
    mkdir -p "$LAB"
    if ! mountpoint -q "$RAM"; then
        mkdir -p "$RAM"
        # Sized for a few disks; tmpfs takes RAM only for what is written.
        mount -t tmpfs -o size=${RAM_MB}m,mode=700 kestrin-lab "$RAM"
        echo "mount $RAM" > "$LAB/ram.mount"
    fi
    # Each disk's own dirty and writeback pages are in debugfs (bdi/MAJ:MIN/stats).
    if [ ! -d /sys/kernel/debug/bdi ] && ! mountpoint -q "$LAB/debug"; then
        mkdir -p "$LAB/debug"
        mount -t debugfs kestrin-lab-debug "$LAB/debug" && echo "mount $LAB/debug" >> "$LAB/ram.mount"
    fi
}

release_ram() {
    if [ -z "$(up_disks)" ] && [ -e "$LAB/ram.mount" ]; then
        if mountpoint -q "$RAM"; then umount "$RAM"; fi
        if grep -q "^mount $LAB/debug$" "$LAB/ram.mount" && mountpoint -q "$LAB/debug"; then umount "$LAB/debug"; fi
        rmdir "$RAM" "$LAB/debug" 2>/dev/null || true
        rm -f "$LAB/ram.mount"
        rmdir "$LAB/mnt" "$LAB/nbd" "$LAB" 2>/dev/null || true
    fi
}

majmin() { printf '%d:%d' "0x$(stat -c %t "$1")" "0x$(stat -c %T "$1")"; }

# A loop device with direct I/O on `backing` (the page cache would hide the disk's latency), with
# a fresh `fs` on it; prints the device.
direct_loop_with_fs() {
    local disk=$1 backing=$2 fs=$3 b
    b=$(losetup --find --show --direct-io=on "$backing")
    record "$disk" loop "$b"
    if [ "$(cat "/sys/block/$(basename "$b")/loop/dio")" != 1 ]; then
        echo "$b: direct I/O did not take" >&2; return 1
    fi
    case "$fs" in
        ext4) mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$b" >&2 ;;
        xfs) mkfs.xfs -q -f "$b" >&2 ;;
    esac
    echo "$b"
}

up_one() {
    local disk=$1 profile=${1%-*} fs=${1##*-}
    local caps iops bps image a b dev mnt
    caps=$(profile_caps "$profile") || return 1
    iops=${caps% *}; bps=${caps#* }
    case "$fs" in ext4|xfs) ;; *) echo "unknown filesystem: $fs (ext4, xfs)" >&2; return 1 ;; esac
    if [ -e "$LAB/$disk.state" ]; then echo "$disk is up already" >&2; return 0; fi
    ensure_ram
    : > "$LAB/$disk.state"
    image=$RAM/$disk.img
    record "$disk" image "$image"
    truncate -s "${DISK_MB}M" "$image"
    a=$(losetup --find --show "$image")
    record "$disk" loop "$a"
    b=$(direct_loop_with_fs "$disk" "$a" "$fs") || return 1
    # The cap goes on after mkfs (which zeroes the inode tables and journal at RAM speed), before
    # the mount.
    dev=$(majmin "$a")
    for file in read_iops_device write_iops_device; do
        record "$disk" throttle "blkio.throttle.$file $dev"
        echo "$dev $iops" > "$BLKIO/blkio.throttle.$file"
    done
    for file in read_bps_device write_bps_device; do
        record "$disk" throttle "blkio.throttle.$file $dev"
        echo "$dev $bps" > "$BLKIO/blkio.throttle.$file"
    done
    mnt=$LAB/mnt/$disk
    mkdir -p "$mnt"
    record "$disk" mount "$mnt"
    mount -t "$fs" "$b" "$mnt"
    echo "$disk $a $b $mnt $iops $bps" > "$LAB/$disk.info"
    record "$disk" image "$LAB/$disk.info"
    echo "$disk: $b on $a ($dev capped at $iops IOPS, $((bps / 1000000)) MB/s each way), $fs at $mnt"
}

# Builds bench/labdelay.c into build/bench/ when it is missing or older than its source.
build_labdelay() {
    local source=$REPO/bench/labdelay.c
    [ "$LABDELAY" -nt "$source" ] && return 0
    if [ ! -e /usr/include/nbdkit-filter.h ]; then
        echo "no nbdkit-filter.h: run bash bench/setup.sh (nbdkit-plugin-dev)" >&2; return 1
    fi
    mkdir -p "$(dirname "$LABDELAY")"
    cc -std=gnu11 -O2 -Wall -Wextra -Wno-unused-parameter -shared -fPIC -o "$LABDELAY" "$source"
}

up_nbd() {
    local disk=$1 profile=${1%-*} fs=${1##*-}
    local model iops bps options dir b mnt args=() word waited
    model=$(nbd_profile "$profile") || return 1
    read -r iops bps options _ <<< "$model"
    case "$fs" in ext4|xfs) ;; *) echo "unknown filesystem: $fs (ext4, xfs)" >&2; return 1 ;; esac
    for word in nbdkit nbdfuse fusermount3; do
        command -v "$word" >/dev/null || { echo "no $word: run bash bench/setup.sh" >&2; return 1; }
    done
    if [ -e "$LAB/$disk.state" ]; then echo "$disk is up already" >&2; return 0; fi
    build_labdelay
    ensure_ram
    : > "$LAB/$disk.state"
    dir=$LAB/nbd/$disk
    mkdir -p "$LAB/nbd"
    mkdir "$dir"
    record "$disk" dir "$dir"
    for word in ${model#* * * }; do
        [ "$word" = SIZE ] && word=${DISK_MB}M
        args+=("$word")
    done
    record "$disk" nbdkit "$dir"
    # nbdkit forks once its socket is ready (and writes its pid then); it exits with the lab's
    # `down`, not with this script.
    nbdkit --unix "$dir/sock" --pidfile "$dir/nbdkit.pid" "${args[@]}"
    : > "$dir/disk"
    record "$disk" fuse "$dir/disk"
    setsid nbdfuse -P "$dir/nbdfuse.pid" "$dir/disk" --unix "$dir/sock" < /dev/null >> "$dir/nbdfuse.log" 2>&1 &
    for ((waited = 0; waited < 100; waited++)); do
        [ -s "$dir/nbdfuse.pid" ] && mountpoint -q "$dir/disk" && break
        sleep 0.1
    done
    record "$disk" image "$dir/nbdfuse.log"
    mountpoint -q "$dir/disk" || { echo "nbdfuse did not come up: $(cat "$dir/nbdfuse.log")" >&2; return 1; }
    b=$(direct_loop_with_fs "$disk" "$dir/disk" "$fs") || return 1
    mnt=$LAB/mnt/$disk
    mkdir -p "$mnt"
    record "$disk" mount "$mnt"
    mount -t "$fs" -o "$options" "$b" "$mnt"
    echo "$disk $dir/disk $b $mnt $iops $bps" > "$LAB/$disk.info"
    record "$disk" image "$LAB/$disk.info"
    echo "$disk: $b on $dir/disk (nbdkit ${args[*]}), $fs at $mnt ($options)"
}

cmd_up() {
    local disk
    for disk in "$@"; do
        # A failure part way undoes this disk's pieces (and the lab's tmpfs if nothing else is up).
        trap 'undo_disk "$disk"; release_ram; exit 1' ERR INT TERM
        if is_nbd "$disk"; then up_nbd "$disk"; else up_one "$disk"; fi
        trap - ERR INT TERM
    done
}

cmd_down() {
    local disk rc=0
    for disk in "$@"; do undo_disk "$disk" || rc=1; done
    release_ram
    return $rc
}

cmd_list() {
    local disk
    for disk in $(up_disks); do
        [ -e "$LAB/$disk.info" ] && cat "$LAB/$disk.info"
    done
    return 0
}

# One fio job on a disk: prints "IOPS MB/s" of the side that ran.
fio_job() {
    local mnt=$1 rw=$2 bs=$3 side=$4
    fio --name=check --filename="$mnt/check.bin" --size=256M --rw="$rw" --bs="$bs" --direct=1 \
        --ioengine=libaio --iodepth=32 --time_based --runtime="${LAB_CHECK_SECONDS:-8}" --ramp_time=1 \
        --output-format=json 2>/dev/null |
        python3 -c "import json,sys; j=json.load(sys.stdin)['jobs'][0]['$side']; print('%.0f %.1f' % (j['iops'], j['bw_bytes']/1e6))"
}

# One fio job on an nbd disk: prints "IOPS MB/s p50 p90 p99 p99.9" of the side that ran, the
# latencies (submission to completion) in microseconds.
fio_latency_job() {
    local mnt=$1 rw=$2 bs=$3 side=$4 depth=$5
    fio --name=check --filename="$mnt/check.bin" --size=256M --rw="$rw" --bs="$bs" --direct=1 \
        --ioengine=libaio --iodepth="$depth" --time_based --runtime="${LAB_CHECK_SECONDS:-8}" --ramp_time=1 \
        --lat_percentiles=1 --percentile_list=50:90:99:99.9 --output-format=json 2>/dev/null |
        python3 -c "
import json, sys
j = json.load(sys.stdin)['jobs'][0]['$side']
p = j['lat_ns'].get('percentile', {})
print('%.0f %.1f' % (j['iops'], j['bw_bytes'] / 1e6),
      ' '.join('%.0f' % (p.get(k, float('nan')) / 1e3) for k in ('50.000000', '90.000000', '99.000000', '99.900000')))"
}

# /sys/block/B/stat's discards: "completed ms-spent".
discards() { awk '{ print $12, $15 }' "/sys/block/$(basename "$1")/stat"; }

# The nbd disks have no cap: their figures come from the model's delays and the path through
# FUSE and the socket. Each job's rate beside the model's (its delays alone, a deep queue), and
# the distribution of its latencies; 32 in flight shows the queue, 1 in flight a request's own
# time. Then the discards the disk received while the check file was removed (-o discard).
check_nbd() {
    local disk=$1 name a b mnt iops bps before after
    read -r name a b mnt iops bps < "$LAB/$disk.info"
    fio --name=layout --filename="$mnt/check.bin" --size=256M --rw=write --bs=1M --direct=1 --output=/dev/null
    while read -r label rw bs side depth what model; do
        local got value ratio
        got=$(fio_latency_job "$mnt" "$rw" "$bs" "$side" "$depth")
        read -r -a got <<< "$got"
        if [ "$what" = iops ]; then value=${got[0]}; else value=${got[1]}; fi
        if [ "$model" = - ]; then ratio=-; else ratio=$(python3 -c "print('%.3f' % ($value / $model))"); fi
        printf '%-14s %-22s %8s %9s %7s %8s %8s %8s %8s\n' "$disk" "$label" "$model" "$value" "$ratio" \
            "${got[2]}" "${got[3]}" "${got[4]}" "${got[5]}"
    done <<EOF
4k-randwrite-IOPS-qd32 randwrite 4k write 32 iops $iops
4k-randread-IOPS-qd32 randread 4k read 32 iops $iops
4k-randwrite-IOPS-qd1 randwrite 4k write 1 iops -
4k-randread-IOPS-qd1 randread 4k read 1 iops -
1M-write-MB/s-qd32 write 1M write 32 mbs $((bps / 1000000))
1M-read-MB/s-qd32 read 1M read 32 mbs $((bps / 1000000))
EOF
    before=$(discards "$b")
    rm -f "$mnt/check.bin"
    sync -f "$mnt"
    sleep 1
    after=$(discards "$b")
    python3 -c "
b, a = [int(x) for x in '$before'.split()], [int(x) for x in '$after'.split()]
n, ms = a[0] - b[0], a[1] - b[1]
print('%-14s discards while the check file went: %d, %s' % ('$disk', n, '%.2f ms each' % (ms / n) if n else 'none'))"
}

cmd_check() {
    local disk name a b mnt iops bps rc=0 tol=${LAB_CHECK_TOLERANCE:-15} nbd=()
    for disk in "$@"; do is_nbd "$disk" && nbd+=("$disk"); done
    if [ ${#nbd[@]} -gt 0 ]; then
        printf '%-14s %-22s %8s %9s %7s %8s %8s %8s %8s\n' disk test model measured ratio p50_us p90_us p99_us p99.9_us
        for disk in "${nbd[@]}"; do check_nbd "$disk"; done
        set -- $(for disk in "$@"; do is_nbd "$disk" || echo "$disk"; done)
        [ $# -gt 0 ] || return 0
        echo
    fi
    printf '%-11s %-24s %10s %10s %8s %s\n' disk test cap measured ratio within
    for disk in "$@"; do
        read -r name a b mnt iops bps < "$LAB/$disk.info"
        # Lay the file out once, outside the timing.
        fio --name=layout --filename="$mnt/check.bin" --size=256M --rw=write --bs=1M --direct=1 --output=/dev/null
        while read -r label rw bs side what cap; do
            local got value ratio ok
            got=$(fio_job "$mnt" "$rw" "$bs" "$side")
            if [ "$what" = iops ]; then value=${got% *}; else value=${got#* }; fi
            ratio=$(python3 -c "print('%.3f' % ($value / $cap))")
            ok=$(python3 -c "print('yes' if abs($value / $cap - 1) <= $tol / 100 else 'NO')")
            [ "$ok" = yes ] || rc=1
            printf '%-11s %-24s %10s %10s %8s %s\n' "$disk" "$label" "$cap" "$value" "$ratio" "$ok (±$tol %)"
        done <<EOF
4k-randwrite-IOPS randwrite 4k write iops $iops
4k-randread-IOPS randread 4k read iops $iops
1M-write-MB/s write 1M write mbs $((bps / 1000000))
1M-read-MB/s read 1M read mbs $((bps / 1000000))
EOF
        rm -f "$mnt/check.bin"
    done
    return $rc
}

main() {
    local command=${1:-}
    shift || true
    if [ "$(id -u)" != 0 ]; then echo "the disk lab needs root (loop devices, mounts, the block throttle)" >&2; exit 1; fi
    case "$command" in
        up) [ $# -gt 0 ] || set -- $(all_disks)
            local disk throttled=0 need free
            for disk in "$@"; do is_nbd "$disk" || throttled=$((throttled + 1)); done
            if [ "$throttled" -gt 0 ] && [ ! -e "$BLKIO/blkio.throttle.write_iops_device" ]; then
                echo "no cgroup v1 block throttle at $BLKIO" >&2; exit 1
            fi
            need=$(( $# * DISK_MB ))
            free=$(awk '/MemAvailable/ {print int($2 / 1024)}' /proc/meminfo)
            # The disks may fill up to their size: that much RAM, and 6 GiB left for the rest. The
            # throttled disks' images are on the lab's tmpfs, the nbd disks' in nbdkit's memory.
            if [ "$need" -gt $((free - 6144)) ] || [ $(( (throttled + $(up_disks | grep -vc '^nbd-' || true)) * DISK_MB )) -gt $((RAM_MB)) ]; then
                echo "$# disks of $DISK_MB MiB need up to $need MiB of RAM: $free MiB available, the lab's tmpfs holds $RAM_MB" >&2
                exit 1
            fi
            cmd_up "$@" ;;
        down) [ $# -gt 0 ] || set -- $(up_disks)
              cmd_down "$@" ;;
        check) [ $# -gt 0 ] || set -- $(up_disks)
               cmd_check "$@" ;;
        list) cmd_list ;;
        *) sed -n '2,10p' "$0" >&2; exit 2 ;;
    esac
}

main "$@"
