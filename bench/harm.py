#!/usr/bin/env python3
"""Harm to foreground work, side by side with what users pick instead: plain `rm -rf`,
`ionice -c3 nice -n19 rm -rf`, a fixed-rate deleter (bench/fixedrate.cpp: 100 files, then 100 ms,
at nice 19 with the idle I/O class) and kestrin, each on an identical tree of 100,000 files in
1,000 folders, under two foregrounds:

  - "sync writes": 4 KiB O_SYNC random writes, one at a time (fio randwrite, psync, sync=1);
  - "database": 4 KiB random reads and writes, direct, with an fsync after each write (fio
    randrw, psync, direct=1, fsync=1), closer to what a database asks of the disk.

    python3 bench/harm.py [files] [folders] [rounds] [seconds]     (default 100000 1000 3 20)

For each foreground and tool: the foreground's p99 latency while the tool runs, over the same
foreground's p99 alone (measured in the same round before and after the tools; the lower of the
two), and the files the tool deleted per second
while the foreground ran. A tool that has not finished after `seconds` is stopped (kestrin and the
fixed-rate deleter yield or pace themselves and would take hours or minutes). Then each tool's
wall time for the whole tree on an idle disk. Rounds alternate the order of the tools. Results:
bench/results/harm.csv, harm-wall.csv and the plot harm.png.

Goal: kestrin's ratio <= 1.1 for both foregrounds, and lower than every peer's in the same run.
"""

import glob
import os
import signal
import subprocess
import sys
import time

import benchlib

FIXEDRATE = os.path.join(benchlib.BUILD, "bench", "fixedrate")
TOOLS = ["rm -rf", "ionice rm -rf", "fixed-rate", "kestrin"]
FOREGROUNDS = {
    "sync writes": ["--rw=randwrite", "--sync=1"],
    "database": ["--rw=randrw", "--direct=1", "--fsync=1"],
}


class Foreground:
    """fio's small operations, one at a time, each one's completion time and latency logged."""

    def __init__(self, work, tag, options):
        self.prefix = os.path.join(work, "fg-" + tag)
        self.process = subprocess.Popen(
            ["fio", "--name=fg", "--filename=" + os.path.join(work, "fg.bin"), "--bs=4k", "--size=64M",
             "--ioengine=psync", "--time_based", "--runtime=3600", "--write_lat_log=" + self.prefix,
             "--log_unix_epoch=1", "--output=/dev/null"] + options,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.process.send_signal(signal.SIGINT)  # fio ends the job and writes its logs
        self.process.wait()

    def p99_ms(self, start, end):
        """p99 completion latency of the operations that completed between `start` and `end`."""
        latencies = []
        for path in glob.glob(self.prefix + "_clat*.log"):
            with open(path) as log:
                for line in log:
                    fields = line.split(",")
                    at = int(fields[0]) / 1000.0
                    if start <= at <= end:
                        latencies.append(int(fields[1]) / 1e6)
            os.remove(path)
        for path in glob.glob(self.prefix + "_*.log"):
            os.remove(path)
        latencies.sort()
        if not latencies:
            sys.exit("no foreground operations logged")
        return latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))], len(latencies)


def idle_p99_ms(work, tag, options):
    """The foreground's p99 over 10 s with nothing else running, and how many operations."""
    fg = Foreground(work, tag, options)
    time.sleep(3)
    start = time.time()
    time.sleep(10)
    fg.stop()
    return fg.p99_ms(start, time.time())


def count_files(*roots):
    return sum(len(files) for root in roots if os.path.isdir(root) for _, _, files in os.walk(root))


def command_for(tool, tree):
    return {
        "rm -rf": ["rm", "-rf", tree],
        "ionice rm -rf": ["ionice", "-c3", "nice", "-n19", "rm", "-rf", tree],
        "fixed-rate": ["ionice", "-c3", "nice", "-n19", FIXEDRATE, tree],
        "kestrin": [benchlib.KESTRIN, tree],
    }[tool]


def run_tool(tool, tree, work, limit):
    """Runs `tool` on `tree` for at most `limit` seconds (None: to the end). Returns the seconds it
    ran and the files it deleted."""
    relocated = benchlib.relocated_path(tree)
    start = time.time()
    process = subprocess.Popen(command_for(tool, tree), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    try:
        process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    seconds = time.time() - start
    return seconds, start, time.time(), count_files(tree, relocated)


def scheduler():
    """The I/O scheduler of the disk that holds the scratch folder, which ionice depends on."""
    device = os.stat(benchlib.scratch_base()).st_dev
    link = os.path.realpath("/sys/dev/block/%d:%d" % (os.major(device), os.minor(device)))
    if os.path.exists(os.path.join(link, "partition")):
        link = os.path.dirname(link)
    try:
        with open(os.path.join(link, "queue", "scheduler")) as text:
            return "%s: %s" % (os.path.basename(link), text.read().strip())
    except OSError:
        return "unknown"


def plot(summary, idle_floor):
    data = os.path.join(benchlib.RESULTS, "harm-plot.dat")
    with open(data, "w") as out:
        for index, foreground in enumerate(FOREGROUNDS):
            for tool in TOOLS:
                s = summary[foreground][tool]
                out.write('"%s" %f %f %f %f %f %f\n' % (tool, s["rate"][0], s["rate"][1], s["rate"][2],
                                                        s["ratio"][0], s["ratio"][1], s["ratio"][2]))
            out.write("\n\n")
    benchlib.gnuplot("""
set terminal pngcairo size 900,560 noenhanced
set output '%s'
set title 'Harm to the foreground against files deleted per second under it (medians, min-max)'
set xlabel 'files deleted per second while the foreground runs'
set ylabel 'foreground p99 latency / its idle p99'
set logscale x
set logscale y
set xrange [5:1000000]
set yrange [0.3:20]
set grid
set key top left
set arrow from graph 0, first 1.1 to graph 1, first 1.1 nohead dashtype 2 lc rgb '#888888'
set label "kestrin's goal: 1.1" at graph 0.55, first 1.2 tc rgb '#888888'
plot '%s' index 0 using 2:5:3:4:6:7 with xyerrorbars pt 7 ps 1.3 lc rgb '#1f77b4' title 'sync writes', \\
     '' index 0 using 2:5:1 with labels offset 1.2,0.8 left notitle, \\
     '' index 1 using 2:5:3:4:6:7 with xyerrorbars pt 5 ps 1.3 lc rgb '#d62728' title 'database (randrw, fsync)', \\
     '' index 1 using 2:5:1 with labels offset 1.2,-0.8 left notitle
""" % (os.path.join(benchlib.RESULTS, "harm.png"), data))
    os.remove(data)


def main():
    files, folders, rounds, seconds = benchlib.arguments(100000, 1000, 3, 20.0)
    benchlib.prepare()
    work = benchlib.scratch("harm")
    rows, wall_rows = [], []
    ratios = {f: {t: [] for t in TOOLS} for f in FOREGROUNDS}
    rates = {f: {t: [] for t in TOOLS} for f in FOREGROUNDS}
    idle = {f: [] for f in FOREGROUNDS}
    walls = {t: [] for t in TOOLS}
    print("I/O scheduler of %s" % scheduler(), flush=True)
    try:
        for round_ in range(1, rounds + 1):
            # Each round turns the order of the tools one step further.
            order = TOOLS[round_ - 1:] + TOOLS[:round_ - 1]
            for foreground, options in FOREGROUNDS.items():
                trees = {tool: os.path.join(work, "t%d-%d" % (round_, i)) for i, tool in enumerate(TOOLS)}
                for tree in trees.values():
                    benchlib.make_tree(tree, files, folders)
                os.sync()
                tag = foreground.replace(" ", "")
                before = idle_p99_ms(work, "%s-%d-idle-before" % (tag, round_), options)
                measured = []
                for tool in order:
                    fg = Foreground(work, "%s-%d-%s" % (tag, round_, tool.replace(" ", "")), options)
                    time.sleep(3)
                    ran, start, end, left = run_tool(tool, trees[tool], work, seconds)
                    time.sleep(0.5)
                    fg.stop()
                    p99, ops = fg.p99_ms(start, end)
                    measured.append((tool, p99, ops, ran, files - left))
                # The idle p99 is taken before the tools and again after them, and the lower of
                # the two is the baseline: a disk still settling from the trees' creation would
                # otherwise flatter every tool.
                after = idle_p99_ms(work, "%s-%d-idle-after" % (tag, round_), options)
                idle_p99 = min(before[0], after[0])
                idle[foreground].append(idle_p99)
                rows.append((round_, foreground, "idle before", "%.3f" % before[0], before[1], "10.0", "", ""))
                rows.append((round_, foreground, "idle after", "%.3f" % after[0], after[1], "10.0", "", ""))
                for tool, p99, ops, ran, deleted in measured:
                    ratios[foreground][tool].append(p99 / idle_p99)
                    rates[foreground][tool].append(deleted / ran)
                    rows.append((round_, foreground, tool, "%.3f" % p99, ops, "%.1f" % ran, deleted, "%.1f" % (deleted / ran)))
                    print("round %d %-11s %-13s p99 %.2f ms (idle %.2f): %.2fx; %d files in %.1f s"
                          % (round_, foreground, tool, p99, idle_p99, p99 / idle_p99, deleted, ran), flush=True)
                for tree in trees.values():
                    benchlib.remove_tree(tree)
                    benchlib.remove_tree(benchlib.relocated_path(tree))
            # The whole tree on an idle disk.
            for tool in order:
                tree = os.path.join(work, "w%d" % round_)
                benchlib.make_tree(tree, files, folders)
                os.sync()
                ran, _, _, left = run_tool(tool, tree, work, None)
                walls[tool].append(ran)
                wall_rows.append((round_, tool, "%.2f" % ran, left))
                print("round %d idle disk %-13s %.1f s for the whole tree" % (round_, tool, ran), flush=True)
                benchlib.remove_tree(tree)
                benchlib.remove_tree(benchlib.relocated_path(tree))
    finally:
        benchlib.remove_tree(work)

    benchlib.write_csv("harm.csv", ["round", "foreground", "during", "p99_ms", "ops", "seconds", "deleted", "files_per_s"], rows)
    benchlib.write_csv("harm-wall.csv", ["round", "tool", "seconds", "files_left"], wall_rows)
    summary = {f: {t: {"ratio": benchlib.spread(ratios[f][t]), "rate": benchlib.spread(rates[f][t])} for t in TOOLS}
               for f in FOREGROUNDS}
    plot(summary, 1.1)

    header = ["tool"]
    for foreground in FOREGROUNDS:
        header += ["%s: p99 / idle" % foreground, "files/s"]
    header += ["whole tree, idle disk"]
    table = []
    for tool in TOOLS:
        row = [tool]
        for foreground in FOREGROUNDS:
            r, q = summary[foreground][tool]["ratio"], summary[foreground][tool]["rate"]
            row += ["%.2f (%.2f-%.2f)" % r, "%.0f (%.0f-%.0f)" % q]
        w = benchlib.spread(walls[tool])
        row.append("%.1f s (%.1f-%.1f)" % w)
        table.append(row)
    benchlib.print_table("%d files in %d folders, %d rounds, tools stopped after %.0f s under load (median, min-max)"
                         % (files, folders, rounds, seconds), header, table)
    for foreground in FOREGROUNDS:
        print("idle p99 with %s: %.2f ms (%.2f-%.2f)" % ((foreground,) + benchlib.spread(idle[foreground])))
    for foreground in FOREGROUNDS:
        mine = summary[foreground]["kestrin"]["ratio"][0]
        best_peer = min(summary[foreground][t]["ratio"][0] for t in TOOLS if t != "kestrin")
        print("%s: kestrin %.2f (goal <= 1.1), best peer %.2f" % (foreground, mine, best_peer))


if __name__ == "__main__":
    main()
