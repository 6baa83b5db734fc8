#!/usr/bin/env python3
"""Harm on the disk lab (bench/lab.sh), in figures that can be decided, and what a pace could read.

    python3 bench/lab.py quick             one disk, one foreground, a few rates (under 10 minutes)
    python3 bench/lab.py matrix [disk...]  the whole matrix (about 90 minutes), or its disks given
    python3 bench/lab.py cell DISK FOREGROUND ROUNDS SECONDS TOOL...
    python3 bench/lab.py report            the summary, the oracle, the signals and the plot
                                           from every bench/results/lab-raw-*.csv

A disk is one of bench/lab.sh (cloud-ext4, slow-xfs, ..., nbd-cloud-ext4, nbd-hdd-xfs, ...; see
bench/labdisks.py), brought up fresh for each cell (new filesystem) and taken down after it. A foreground is one of bench/benchlib.py's, or "paced X": X
at a twelfth of the disk's IOPS cap, open loop (see foreground_options). A tool is:

    idle           nothing: the noise floor, measured as the tools are
    rate:N         bench/fixedrate.cpp at N files a second, steadily (N/10 every 100 ms, or N/100
                   every 10 ms above 1,000/s)
    burst:N:P      the same N files a second in one burst of N*P files every P seconds
    rm             rm -rf
    adaptive       kestrin --pace=adaptive     table: kestrin (the table pace); both under unshare -n

Each tool runs on a tree of empty files of its own (KESTRIN_LAB_TREE=sized: files with data, tag
"-sized"), made before the round on the lab filesystem two levels deep (MOUNT/work/cache/...). A round: the foreground starts; then, for each tool in the
round's order (turned one step each round), an idle window of SECONDS, the tool for SECONDS
(stopped if not done), and SECONDS after ($KESTRIN_LAB_AFTER). Harm compares windows of equal length:

    ratio     the foreground's p99 while the tool runs over its p99 in the idle window right before
    after     the same for the window after
    share     the share of 1 s windows (during and after) whose p99 is over 1.1 x that idle p99
    worst     the worst of those 1 s windows, over the idle p99
    ops       the foreground's operations during over idle (it is closed-loop: throughput)

Every 100 ms, beside the foreground's latency, a sampler records what a pace could read (disk B's
request time, in-flight and busy time, the journal's commits, XFS's log writes and forces, dirty
and writeback pages, I/O and CPU pressure, runnable processes) and a probe writes 4 KiB and
fdatasyncs every 500 ms. Results: bench/results/lab-raw-DISK-FOREGROUND-TAG.csv (one row per
round and tool), lab-trace-DISK-FOREGROUND-TAG.csv (every 100 ms), and from `report`:
lab-summary.csv (medians with bootstrap 95 % intervals), lab-oracle.csv, lab-signals.csv and
lab-harm.png (run bash bench/setup.sh first: gnuplot).

The parts: bench/labdisks.py (the disks), bench/labcells.py (a cell: the sampler, the tools, the
harm), bench/labreport.py (the report); this file picks the cells.
"""

import os
import sys
import time

import benchlib
from labcells import run_cell
from labdisks import MATRIX_DISKS, check_names, is_cloud
from labreport import report

QUICK = [("cloud-ext4", "paced sync writes", 3, 4.0, ["idle", "rate:100", "rate:1000", "rate:10000", "rm"]),
         ("cloud-ext4", "paced sync writes", 2, 10.0, ["idle", "rate:1000", "burst:1000:5"])]
ORACLE_TOOLS = ["idle", "rate:100", "rate:300", "rate:1000", "rate:3000", "rate:10000", "rm", "adaptive"]
SHAPE_TOOLS = ["idle", "rate:300", "burst:300:5", "rate:1000", "burst:1000:1", "burst:1000:5"]


def matrix(disks):
    """The oracle under the paced sync writes on every disk, the shapes of pace on the cloud
    disks right after theirs, then the other foregrounds on the cloud disks."""
    rounds = int(os.environ.get("KESTRIN_LAB_ROUNDS", "4"))
    cells = []
    for disk in disks:
        cells.append((disk, "paced sync writes", rounds, 4.0, ORACLE_TOOLS))
        if is_cloud(disk):
            cells.append((disk, "paced sync writes", 3, 10.0, SHAPE_TOOLS))
    cells += [(disk, "paced database", 3, 4.0, ORACLE_TOOLS) for disk in disks if is_cloud(disk)]
    cells += [(disk, "sync writes", 3, 4.0, ORACLE_TOOLS) for disk in disks if disk == "cloud-ext4"]
    return cells


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else "quick"
    if command in ("-h", "--help", "help"):
        print(__doc__)
        return
    if command not in ("quick", "matrix", "cell", "report") or (command == "cell" and len(sys.argv) < 7):
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("the disk lab needs root")
    if command == "report":
        report()
        return
    if command == "quick":
        cells = QUICK
    elif command == "matrix":
        cells = matrix(sys.argv[2:] or MATRIX_DISKS)
    else:
        disk, foreground, rounds, seconds = sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
        cells = [(disk, foreground, rounds, seconds, sys.argv[6:])]
    check_names(dict.fromkeys(cell[0] for cell in cells))
    benchlib.prepare()
    began = time.time()
    for cell in cells:
        run_cell(*cell)
        print("(%.1f minutes so far)" % ((time.time() - began) / 60), flush=True)
    report()


if __name__ == "__main__":
    main()
