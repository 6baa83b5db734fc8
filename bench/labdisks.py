"""The disk lab's disks, as bench/lab.sh makes them: which there are, and one brought up fresh
for a cell.

A disk is PROFILE-FS. The throttled profiles (cloud, slow, fast) are RAM capped by the block
throttle; the nbd profiles (nbd-cloud, nbd-hdd, nbd-ssd) are RAM behind nbdkit's delays, one
request at a time (see bench/lab.sh and doc/performance.md, "The disk lab").
"""

import os
import subprocess
import time

import benchlib

LAB_SH = os.path.join(benchlib.REPO, "bench", "lab.sh")
MATRIX_DISKS = ["cloud-ext4", "cloud-xfs", "slow-ext4", "slow-xfs", "fast-ext4", "fast-xfs"]
NBD_DISKS = ["nbd-cloud-ext4", "nbd-cloud-xfs", "nbd-hdd-ext4", "nbd-hdd-xfs", "nbd-ssd-ext4", "nbd-ssd-xfs"]
DISKS = MATRIX_DISKS + NBD_DISKS


def profile(disk):
    """cloud-ext4 -> cloud, nbd-hdd-xfs -> nbd-hdd."""
    return disk.rsplit("-", 1)[0]


def is_cloud(disk):
    """A cloud volume, throttled or nbd: the matrix runs its shapes and other foregrounds there."""
    return profile(disk) in ("cloud", "nbd-cloud")


def check_names(disks):
    unknown = [d for d in disks if d not in DISKS]
    if unknown:
        raise SystemExit("unknown lab disk: %s (%s)" % (", ".join(unknown), ", ".join(DISKS)))


class Disk:
    """One lab disk, brought up fresh: a new filesystem for each cell."""

    def __init__(self, name):
        self.name = name
        subprocess.run(["bash", LAB_SH, "down", name], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["bash", LAB_SH, "up", name], check=True, stdout=subprocess.DEVNULL)
        with open("/run/kestrin-lab/%s.info" % name) as info:
            _, _, b, self.mount, iops, _ = info.read().split()
        self.iops = int(iops)
        self.block = os.path.basename(b)

    def down(self):
        # A process that was just stopped may hold the mount for a moment.
        for attempt in range(5):
            if subprocess.run(["bash", LAB_SH, "down", self.name]).returncode == 0:
                return
            time.sleep(2)
        raise SystemExit("could not take %s down: bash bench/lab.sh down %s" % (self.name, self.name))
