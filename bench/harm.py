#!/usr/bin/env python3
"""Harm to foreground work, side by side with what users pick instead: plain `rm -rf`,
`ionice -c3 nice -n19 rm -rf`, a fixed-rate deleter (bench/fixedrate.cpp: 100 files, then 100 ms,
at nice 19 with the idle I/O class), kestrin with the table pace and kestrin with the adaptive
pace, each on an identical tree, under five foregrounds of one 4 KiB operation at a time:

  - "sync writes": O_SYNC random writes (fio randwrite, psync, sync=1);
  - "database": random reads and writes, direct, an fsync after each write;
  - "direct reads": random reads, direct;
  - "appends": appending writes with an fdatasync after each, through the filesystem's journal;
  - "light": the sync writes, at most 200 a second.

Two trees: `files` empty files in `folders` folders, and `sized` files of realistic sizes
(log-normal, median 64 KiB, 4 KiB to 4 MiB), where freeing extents costs more.

    python3 bench/harm.py [files] [folders] [rounds] [seconds] [sized] [idle] [after]
                                              (default 100000 1000 5 20 3000 10 10)

For each foreground, tree and tool: an idle window of `idle` seconds right before the tool (that
tool's own baseline), the tool for at most `seconds` (kestrin and the fixed-rate deleter pace
themselves and would take minutes; they are stopped), then `after` seconds more, so that work the
filesystem defers is counted. Harm is the foreground's p99 over that baseline, during and after.
The ratio of neighbouring idle windows is the noise floor. Then each tool's wall time for the
whole empty tree on an idle disk. Rounds turn the order of the tools. Results:
bench/results/harm.csv, harm-wall.csv and the plot harm.png.
"""

import glob
import os
import subprocess
import time

import benchlib

FIXEDRATE = os.path.join(benchlib.BUILD, "bench", "fixedrate")
TOOLS = ["rm -rf", "ionice rm -rf", "fixed-rate", "kestrin table", "kestrin adaptive"]
FOREGROUNDS = benchlib.FOREGROUNDS
TREES = ["empty", "sized"]
# For a quick look at part of the matrix: KESTRIN_HARM_TOOLS, KESTRIN_HARM_FOREGROUNDS and
# KESTRIN_HARM_TREES, each a comma-separated list of names from the lists above.
if os.environ.get("KESTRIN_HARM_TOOLS"):
    TOOLS = os.environ["KESTRIN_HARM_TOOLS"].split(",")
if os.environ.get("KESTRIN_HARM_FOREGROUNDS"):
    FOREGROUNDS = {name: FOREGROUNDS[name] for name in os.environ["KESTRIN_HARM_FOREGROUNDS"].split(",")}
if os.environ.get("KESTRIN_HARM_TREES"):
    TREES = os.environ["KESTRIN_HARM_TREES"].split(",")


def count_files(*roots):
    return sum(len(files) for root in roots if os.path.isdir(root) for _, _, files in os.walk(root))


def command_for(tool, tree):
    return {
        "rm -rf": ["rm", "-rf", tree],
        "ionice rm -rf": ["ionice", "-c3", "nice", "-n19", "rm", "-rf", tree],
        "fixed-rate": ["ionice", "-c3", "nice", "-n19", FIXEDRATE, tree],
        "kestrin table": [benchlib.KESTRIN, tree],
        "kestrin adaptive": [benchlib.KESTRIN, "--pace=adaptive", tree],
    }[tool]


def run_tool(tool, tree, work, limit):
    """Runs `tool` on `tree` for at most `limit` seconds (None: to the end). Returns the seconds it
    ran and the files it deleted."""
    relocated = benchlib.relocated_path(tree)
    start, seconds = benchlib.run_for(command_for(tool, tree), work, limit)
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


def plot(summary):
    data = os.path.join(benchlib.RESULTS, "harm-plot.dat")
    blocks = []
    with open(data, "w") as out:
        for foreground in FOREGROUNDS:
            for tree in TREES:
                for tool in TOOLS:
                    s = summary[foreground][tree][tool]
                    out.write('"%s" %f %f %f %f %f %f\n' % (tool, s["rate"][0], s["rate"][1], s["rate"][2],
                                                            s["ratio"][0], s["ratio"][1], s["ratio"][2]))
                out.write("\n\n")
                blocks.append("%s, %s tree" % (foreground, tree))
    points = [7, 5, 9, 11, 13]
    colours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"]
    plots = []
    for index, name in enumerate(blocks):
        foreground = index // len(TREES)
        plots.append("'%s' index %d using 2:5:3:4:6:7 with xyerrorbars pt %d ps 1.1 lc rgb '%s' %s title '%s'"
                     % (data, index, points[foreground], colours[foreground], "dt 1" if index % 2 == 0 else "dt 2", name))
        plots.append("'' index %d using 2:5:1 with labels offset 1,0.6 left font ',7' notitle" % index)
    benchlib.gnuplot("""
set terminal pngcairo size 1100,700 noenhanced
set output '%s'
set title 'Harm to the foreground against files deleted per second under it (medians, min-max)'
set xlabel 'files deleted per second while the foreground runs'
set ylabel 'foreground p99 latency / its idle p99 right before'
set logscale x
set logscale y
set xrange [5:1000000]
set yrange [0.3:50]
set grid
set key top left font ',8'
set arrow from graph 0, first 1.1 to graph 1, first 1.1 nohead dashtype 2 lc rgb '#888888'
plot %s
""" % (os.path.join(benchlib.RESULTS, "harm.png"), ", \\\n     ".join(plots)))
    os.remove(data)


def main():
    files, folders, rounds, seconds, sized, idle_s, after_s = benchlib.arguments(100000, 1000, 5, 20.0, 3000, 10.0, 10.0)
    benchlib.prepare()
    work = benchlib.scratch("harm")
    rows, wall_rows = [], []
    keys = [(f, t, tool) for f in FOREGROUNDS for t in TREES for tool in TOOLS]
    ratios = {k: [] for k in keys}
    after_ratios = {k: [] for k in keys}
    rates = {k: [] for k in keys}
    noise = []
    walls = {t: [] for t in TOOLS}
    print("I/O scheduler of %s" % scheduler(), flush=True)
    try:
        for round_ in range(1, rounds + 1):
            # Each round turns the order of the tools one step further.
            order = TOOLS[(round_ - 1) % len(TOOLS):] + TOOLS[:(round_ - 1) % len(TOOLS)]
            for foreground, options in FOREGROUNDS.items():
                for tree_kind in TREES:
                    count = files if tree_kind == "empty" else sized
                    trees = {tool: os.path.join(work, "t%d-%d" % (round_, i)) for i, tool in enumerate(TOOLS)}
                    for i, tree in enumerate(trees.values()):
                        if tree_kind == "empty":
                            benchlib.make_tree(tree, count, folders)
                        else:
                            benchlib.make_sized_tree(tree, count, max(1, count // 100), seed=round_)
                    os.sync()
                    tag = "%s-%s-%d" % (foreground.replace(" ", ""), tree_kind, round_)
                    fg = benchlib.Foreground(work, tag, options)
                    time.sleep(3)
                    windows, measured = [], []
                    for tool in order:
                        idle_start = time.time()
                        time.sleep(idle_s)
                        ran, start, end, left = run_tool(tool, trees[tool], work, seconds)
                        time.sleep(after_s)
                        windows += [(idle_start, start), (start, end), (end, end + after_s)]
                        measured.append((tool, ran, count - left))
                    fg.stop()
                    p99s = fg.p99_windows(windows)
                    previous_idle = None
                    for index, (tool, ran, deleted) in enumerate(measured):
                        (idle_p99, idle_ops), (p99, ops), (after_p99, _) = p99s[3 * index:3 * index + 3]
                        key = (foreground, tree_kind, tool)
                        ratios[key].append(p99 / idle_p99)
                        after_ratios[key].append(after_p99 / idle_p99)
                        rates[key].append(deleted / ran)
                        if previous_idle:
                            noise.append(idle_p99 / previous_idle)
                        previous_idle = idle_p99
                        rows.append((round_, foreground, tree_kind, tool, "%.3f" % idle_p99, "%.3f" % p99, "%.3f" % after_p99,
                                     ops, "%.1f" % ran, deleted, "%.1f" % (deleted / ran)))
                        print("round %d %-12s %-5s %-16s p99 %.3f ms over idle %.3f: %.2fx, after %.2fx; %d files in %.1f s"
                              % (round_, foreground, tree_kind, tool, p99, idle_p99, p99 / idle_p99, after_p99 / idle_p99,
                                 deleted, ran), flush=True)
                    for tree in trees.values():
                        benchlib.remove_tree(tree)
                        benchlib.remove_tree(benchlib.relocated_path(tree))
                    for path in glob.glob(os.path.join(work, "fg-*.bin")):
                        os.remove(path)
            # The whole empty tree on an idle disk.
            for tool in order:
                tree = os.path.join(work, "w%d" % round_)
                benchlib.make_tree(tree, files, folders)
                os.sync()
                ran, _, _, left = run_tool(tool, tree, work, None)
                walls[tool].append(ran)
                wall_rows.append((round_, tool, "%.2f" % ran, left))
                print("round %d idle disk %-16s %.1f s for the whole tree" % (round_, tool, ran), flush=True)
                benchlib.remove_tree(tree)
                benchlib.remove_tree(benchlib.relocated_path(tree))
    finally:
        benchlib.Foreground.stop_all()
        benchlib.remove_tree(work)

    benchlib.write_csv("harm.csv", ["round", "foreground", "tree", "tool", "idle_p99_ms", "p99_ms", "after_p99_ms", "ops",
                                    "seconds", "deleted", "files_per_s"], rows)
    benchlib.write_csv("harm-wall.csv", ["round", "tool", "seconds", "files_left"], wall_rows)
    summary = {f: {t: {tool: {"ratio": benchlib.spread(ratios[(f, t, tool)]), "after": benchlib.spread(after_ratios[(f, t, tool)]),
                              "rate": benchlib.spread(rates[(f, t, tool)])} for tool in TOOLS} for t in TREES} for f in FOREGROUNDS}
    plot(summary)

    header = ["foreground", "tree"] + TOOLS
    table = []
    for foreground in FOREGROUNDS:
        for tree in TREES:
            row = [foreground, tree]
            for tool in TOOLS:
                s = summary[foreground][tree][tool]
                row.append("%.2f/%.2f @ %.0f/s" % (s["ratio"][0], s["after"][0], s["rate"][0]))
            table.append(row)
    benchlib.print_table("harm during/after over the idle p99 right before, @ files per second (medians of %d rounds; "
                         "%d empty or %d sized files; tools stopped after %.0f s)" % (rounds, files, sized, seconds),
                         header, table)
    print("noise floor (idle p99 over the idle p99 of the window before): median %.2f, min %.2f, max %.2f"
          % benchlib.spread(noise))
    for tool in TOOLS:
        print("whole empty tree, idle disk, %-16s %.1f s (%.1f-%.1f)" % ((tool,) + benchlib.spread(walls[tool])))


if __name__ == "__main__":
    main()
