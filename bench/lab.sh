#!/usr/bin/env bash
# The disk lab: emulated disks made of RAM, capped by the kernel's block throttle, that answer the
# same every run.
#
#   bash bench/lab.sh up    [disk...]   bring the disks up (default: every profile, ext4 and xfs)
#   bash bench/lab.sh down  [disk...]   take them down (default: every disk of the lab)
#   bash bench/lab.sh check [disk...]   fio on each disk: does the cap hold?
#   bash bench/lab.sh list              the disks that are up: name, loop A, loop B, mount
#
# A disk is PROFILE-FS, for instance cloud-ext4 or slow-xfs. Profiles (IOPS each way, MB/s each way):
#
#   cloud   3,000 IOPS, 125 MB/s    a capped cloud volume
#   slow      300 IOPS,  40 MB/s    a hard disk or an SD card
#   fast   15,000 IOPS, 1000 MB/s   a fast SSD (through two loop devices this 2-core machine
#                                   reaches 22,000-34,000 IOPS at most: 50,000 is no cap here)
#
# Each disk is a file on a tmpfs of the lab's own, set up as loop device A; A is capped by the
# block throttle of the root blkio cgroup (cgroup v1 blkio.throttle.*, by A's major:minor), so that
# every submitter is capped; loop device B, with direct I/O, sits on A, so that the time a request
# waits at the cap shows in B's own /sys/block/loopB/stat, as on a capped cloud volume. The
# filesystem is made on B: ext4 with its journal (mkfs defaults, inode tables and journal zeroed up
# front), or XFS (mkfs defaults), and mounted at /run/kestrin-lab/mnt/DISK.
#
# Everything made is recorded, as it is made, in /run/kestrin-lab/DISK.state; `down` undoes those
# records in the reverse order and touches nothing else. A failing `up` undoes its own disk.
# Sizes: LAB_DISK_MB (default 2048) per disk; the RAM used is what the filesystem writes.
set -Eeuo pipefail

LAB=/run/kestrin-lab
RAM=$LAB/ram
DISK_MB=${LAB_DISK_MB:-2048}
RAM_MB=14336  # the lab tmpfs: at most this much RAM, only what is written
BLKIO=/sys/fs/cgroup/blkio
PROFILES="cloud slow fast"
FILESYSTEMS="ext4 xfs"

profile_caps() {  # iops bytes-per-second
    case "$1" in
        cloud) echo "3000 $((125 * 1000 * 1000))" ;;
        slow) echo "300 $((40 * 1000 * 1000))" ;;
        fast) echo "15000 $((1000 * 1000 * 1000))" ;;
        *) echo "unknown profile: $1 (cloud, slow, fast)" >&2; return 1 ;;
    esac
}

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
        esac
    done
    if [ "$n" -lt 0 ]; then rm -f "$state"; return 0; fi
    printf '%s\n' "${lines[@]:0:n + 1}" > "$state"
    echo "$disk: could not undo '${lines[n]}'; the rest is kept in $state for another try" >&2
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
        rmdir "$LAB/mnt" "$LAB" 2>/dev/null || true
    fi
}

majmin() { printf '%d:%d' "0x$(stat -c %t "$1")" "0x$(stat -c %T "$1")"; }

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
    b=$(losetup --find --show --direct-io=on "$a")
    record "$disk" loop "$b"
    if [ "$(cat "/sys/block/$(basename "$b")/loop/dio")" != 1 ]; then
        echo "$b: direct I/O did not take" >&2; return 1
    fi
    case "$fs" in
        ext4) mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$b" ;;
        xfs) mkfs.xfs -q -f "$b" ;;
    esac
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

cmd_up() {
    local disk
    for disk in "$@"; do
        # A failure part way undoes this disk's pieces (and the lab's tmpfs if nothing else is up).
        trap 'undo_disk "$disk"; release_ram; exit 1' ERR INT TERM
        up_one "$disk"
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

cmd_check() {
    local disk name a b mnt iops bps rc=0 tol=${LAB_CHECK_TOLERANCE:-15}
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
            if [ ! -e "$BLKIO/blkio.throttle.write_iops_device" ]; then
                echo "no cgroup v1 block throttle at $BLKIO" >&2; exit 1
            fi
            local need=$(( $# * DISK_MB )) free
            free=$(awk '/MemAvailable/ {print int($2 / 1024)}' /proc/meminfo)
            # The disks may fill up to their size: that much RAM, and 6 GiB left for the rest.
            if [ "$need" -gt $((free - 6144)) ] || [ $(( need + $(up_disks | wc -l) * DISK_MB )) -gt $((RAM_MB)) ]; then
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
