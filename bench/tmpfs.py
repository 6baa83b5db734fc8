#!/usr/bin/env python3
"""A folder on tmpfs, where no disk waits: kestrin's adaptive pace against `rm -rf`.

    python3 bench/tmpfs.py [files] [folders] [rounds]     (default 200000 100 3)

On a tmpfs of the benchmark's own (mounted at /run/kestrin-bench-tmpfs, so kestrin's move to the
root of the mount stays in it), each round makes two identical trees of empty files and removes
one with `kestrin --pace=adaptive` (a console line per file, into a file), one with the same and
--quiet, and one with `rm -rf`, the order turning each round. Goal: kestrin <= 2x rm -rf. Needs
root (the mount); run it alone.
"""

import os
import subprocess

import benchlib

MOUNT = "/run/kestrin-bench-tmpfs"


def main():
    files, folders, rounds = benchlib.arguments(200000, 100, 3)
    benchlib.prepare()
    os.makedirs(MOUNT, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2g,nr_inodes=2m", "kestrin-bench", MOUNT], check=True)
    times = {"kestrin": [], "kestrin --quiet": [], "rm -rf": []}
    rows = []
    try:
        work = os.path.join(MOUNT, "work")
        os.makedirs(work)
        for round_ in range(1, rounds + 1):
            tools = list(times)
            tools = tools[round_ % len(tools):] + tools[:round_ % len(tools)]
            for tool in tools:
                tree = os.path.join(work, "t%d" % round_)
                benchlib.make_tree(tree, files, folders)
                console = os.path.join(MOUNT, "console.txt")
                if tool == "rm -rf":
                    seconds = benchlib.timed(["rm", "-rf", tree])
                else:
                    options = ["--pace=adaptive"] + (["--quiet"] if tool.endswith("--quiet") else [])
                    seconds = benchlib.run_kestrin(tree, console, cwd=MOUNT, options=options)
                    # kestrin moves the tree to the root of the tmpfs, and the log goes in the
                    # working directory: neither may stay for the next tool.
                    benchlib.remove_tree(os.path.join(MOUNT, "t%d" % round_))
                times[tool].append(seconds)
                rows.append((round_, tool, "%.3f" % seconds))
            print("round %d: " % round_ + ", ".join("%s %.2f s" % (tool, times[tool][-1]) for tool in times), flush=True)
    finally:
        subprocess.run(["umount", MOUNT], check=False)

    benchlib.write_csv("tmpfs.csv", ["round", "tool", "seconds"], rows)
    rm_median = benchlib.spread(times["rm -rf"])[0]
    table = []
    for tool, values in times.items():
        median, low, high = benchlib.spread(values)
        table.append([tool, "%.2f (%.2f-%.2f)" % (median, low, high), "%.0f" % (files / median), "%.2f" % (median / rm_median)])
    benchlib.print_table("%d empty files in %d folders on tmpfs, %d rounds (median, min-max)" % (files, folders, rounds),
                         ["", "seconds", "files/s", "over rm -rf"], table)
    with open("/proc/loadavg") as load:
        print("load average at the end: %s" % load.read().strip())


if __name__ == "__main__":
    main()
