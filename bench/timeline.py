#!/usr/bin/env python3
"""Where kestrin's harm comes from, and how fast the adaptive pace reacts, over time.

    python3 bench/timeline.py [files] [folders] [seconds] [cycles]   (default 100000 1000 30 3)

Phases: under the "sync writes" foreground (bench/benchlib.py), 10 s idle, then kestrin with each
pace on a tree of `files` empty files (stopped after `seconds`), then 5 s more. The foreground's
p99 per 0.5 s over its idle p99, against kestrin's phases as its console shows them (start to
"Move": setting up; "Move" to "Total files": the move and the listing; then the deletion; from
"Deletion complete.": the final removal) and the files it deleted per second.

Reaction: kestrin --pace=adaptive on a tree of 8 x `files` empty files, alone for 3 s, then
while the foreground switches on for 10 s and off for 5 s, `cycles` times (or until the tree is
gone). For each start of the foreground: how long
until its p99 per 0.5 s stays under 1.1 x idle; for each stop: how long until kestrin's rate is
back up (over half of what it reached alone before).

Results: bench/results/timeline-*.csv, timeline-phases.png and timeline-reaction.png. With
KESTRIN_BENCH_BINARY another build (an older one, say) runs in place of build/kestrin.
"""

import os
import subprocess
import threading
import time

import benchlib

BIN_S = 0.5
FOREGROUND = benchlib.FOREGROUNDS["sync writes"]
# The axes of both plots: the foreground's p99 over idle on the left, kestrin's files a second on
# the right, both logarithmic.
AXES = """set logscale y
set logscale y2
set yrange [0.3:50]
set y2range [1:1000000]
set ytics nomirror
set y2tics
set key top right font ',8'
"""


class TracedRun:
    """kestrin on a folder, its console read as it comes: when each phase began (epoch seconds)
    and how many files it deleted in each 0.5 s."""

    def __init__(self, arguments, cwd):
        self.start = time.time()
        self.process = subprocess.Popen([benchlib.KESTRIN] + arguments, stderr=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, cwd=cwd)
        self.marks = [("start", self.start)]
        self.deleted = {}
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            now = time.time()
            if line.startswith(b"[Deleted]"):
                index = int((now - self.start) / BIN_S)
                self.deleted[index] = self.deleted.get(index, 0) + 1
            elif line.startswith(b"Move "):
                self.marks.append(("move", now))
            elif b"Total files to delete" in line:
                self.marks.append(("deletion", now))
            elif b"Deletion complete." in line:
                self.marks.append(("final removal", now))

    def finish(self, limit=None):
        try:
            self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join()
        self.marks.append(("end", time.time()))


def p99_bins(samples, start, end):
    """(seconds since `start`, p99 ms) for each 0.5 s from `start` to `end`."""
    bins = {}
    for at, latency in samples:
        if start <= at < end:
            bins.setdefault(int((at - start) / BIN_S), []).append(latency)
    return [(index * BIN_S, benchlib.p99(bins[index])) for index in sorted(bins)]


def p99(samples, start, end):
    return benchlib.p99([latency for at, latency in samples if start <= at < end])


def phases(work, files, folders, seconds):
    rows, spans = [], []
    for pace in ["table", "adaptive"]:
        tree = os.path.join(work, "phases-" + pace)
        benchlib.make_tree(tree, files, folders)
        os.sync()
        fg = benchlib.Foreground(work, "phases-" + pace, FOREGROUND)
        time.sleep(3)
        idle_start = time.time()
        time.sleep(10)
        run = TracedRun(["--pace=" + pace, tree], work)
        run.finish(seconds)
        time.sleep(5)
        fg.stop()
        samples = fg.samples()
        idle = p99(samples, idle_start, run.start)
        for at, value in p99_bins(samples, idle_start, run.marks[-1][1] + 5):
            at -= run.start - idle_start
            rows.append((pace, "%.1f" % at, "%.3f" % (value / idle),
                         run.deleted.get(int(at / BIN_S), 0) / BIN_S if at >= 0 else 0))
        marks = [(name, at - run.start) for name, at in run.marks]
        spans.append((pace, marks))
        print("%s pace: idle p99 %.3f ms; phases %s" % (pace, idle, ", ".join("%s %.2f s" % m for m in marks)),
              flush=True)
        for name, (begin, end) in phase_spans(marks).items():
            window = [float(r[2]) for r in rows if r[0] == pace and begin <= float(r[1]) < max(end, begin + BIN_S)]
            if window:
                print("  %-13s %6.2f-%6.2f s: foreground p99 / idle, worst 0.5 s %.2f" % (name, begin, end, max(window)))
        benchlib.remove_tree(tree)
        benchlib.remove_tree(benchlib.relocated_path(tree))
    benchlib.write_csv("timeline-phases.csv", ["pace", "seconds", "p99_over_idle", "files_per_s"], rows)
    plot_phases(rows, spans)


def phase_spans(marks):
    """The named phases between consecutive marks."""
    names = {"start": "setting up", "move": "move, listing", "deletion": "deletion", "final removal": "final removal"}
    return {names[name]: (at, marks[i + 1][1]) for i, (name, at) in enumerate(marks[:-1])}


def plot_phases(rows, spans):
    colours = {"setting up": "#dddddd", "move, listing": "#ffd8a8", "deletion": "#d0ebff", "final removal": "#d3f9d8"}
    parts = []
    for index, (pace, marks) in enumerate(spans):
        data = os.path.join(benchlib.RESULTS, "timeline-%s.dat" % pace)
        with open(data, "w") as out:
            for row in rows:
                if row[0] == pace:
                    out.write("%s %s %s\n" % row[1:])
        objects = "\n".join("set object %d rect from %f, graph 0 to %f, graph 1 fc rgb '%s' fs solid 0.6 noborder behind"
                            % (i + 1, begin, max(end, begin + 0.05), colours[name])
                            for i, (name, (begin, end)) in enumerate(phase_spans(marks).items()))
        labels = "\n".join("set label %d '%s' at %f, graph 0.95 font ',8'" % (i + 1, name, begin)
                           for i, (name, (begin, end)) in enumerate(phase_spans(marks).items()))
        parts.append("""unset object
unset label
%s
%s
set title 'kestrin --pace=%s under sync writes: foreground p99 per 0.5 s over idle, and files deleted per second'
plot '%s' using 1:2 with linespoints pt 7 ps 0.5 lc rgb '#d62728' title 'foreground p99 / idle', \\
     '%s' using 1:3 axes x1y2 with steps lc rgb '#1f77b4' title 'files/s deleted', \\
     1.1 with lines dt 2 lc rgb '#888888' title '1.1'
""" % (objects, labels, pace, data, data))
    benchlib.gnuplot("""
set terminal pngcairo size 1100,800 noenhanced
set output '%s'
set multiplot layout 2,1
set xlabel 'seconds since kestrin started'
set ylabel 'p99 / idle p99'
set y2label 'files/s'
%s%s
unset multiplot
""" % (os.path.join(benchlib.RESULTS, "timeline-phases.png"), AXES, "".join(parts)))
    for pace, _ in spans:
        os.remove(os.path.join(benchlib.RESULTS, "timeline-%s.dat" % pace))


def reaction(work, files, folders, cycles):
    tree = os.path.join(work, "reaction")
    benchlib.make_tree(tree, files, folders)
    os.sync()
    # The foreground's idle p99, measured alone first.
    fg = benchlib.Foreground(work, "reaction-idle", FOREGROUND)
    time.sleep(3)
    idle_start = time.time()
    time.sleep(10)
    fg.stop()
    samples = fg.samples()
    idle = p99(samples, idle_start, time.time())

    run = TracedRun(["--pace=adaptive", tree], work)
    spans = []
    all_samples = []
    time.sleep(3)  # alone first
    for cycle in range(cycles):
        if run.process.poll() is not None:
            break
        fg = benchlib.Foreground(work, "reaction-%d" % cycle, FOREGROUND)
        on = time.time()
        time.sleep(10)
        fg.stop()
        off = time.time()
        spans.append((on - run.start, off - run.start))
        all_samples += fg.samples()
        time.sleep(5)
    run.finish(600)
    end = run.marks[-1][1] - run.start

    bins = p99_bins(all_samples, run.start, run.marks[-1][1])
    rates = [(index * BIN_S, count / BIN_S) for index, count in sorted(run.deleted.items())]
    rows = [("p99_over_idle", "%.1f" % at, "%.3f" % (value / idle)) for at, value in bins]
    rows += [("files_per_s", "%.1f" % at, "%.0f" % rate) for at, rate in rates]
    benchlib.write_csv("timeline-reaction.csv", ["series", "seconds", "value"], rows)

    print("reaction: idle p99 %.3f ms, %d files, run %.1f s" % (idle, files, end))
    alone = max([rate for at, rate in rates if at < spans[0][0]] or [0]) if spans else 0
    for on, off in spans:
        # Harm settles: the first 0.5 s from which every bin of this span stays under 1.1.
        inside = [(at, value / idle) for at, value in bins if on <= at < off]
        settled = next((at for i, (at, _) in enumerate(inside) if all(v <= 1.1 for _, v in inside[i:])), None)
        back = next((at for at, rate in rates if off <= at < off + 30 and rate >= alone / 2), None)
        print("  foreground on at %5.1f s: harm under 1.1 after %s; off at %5.1f s: rate back over %.0f/s after %s"
              % (on, "%.1f s" % (settled - on) if settled is not None else "never in the span", off, alone / 2,
                 "%.1f s" % (back - off) if back is not None else "not within 30 s (or the tree was done)"))
    plot_reaction(rows, spans)
    benchlib.remove_tree(tree)
    benchlib.remove_tree(benchlib.relocated_path(tree))


def plot_reaction(rows, spans):
    data = os.path.join(benchlib.RESULTS, "timeline-reaction.dat")
    with open(data, "w") as out:
        for series in ["p99_over_idle", "files_per_s"]:
            for row in rows:
                if row[0] == series:
                    out.write("%s %s\n" % row[1:])
            out.write("\n\n")
    objects = "\n".join("set object %d rect from %f, graph 0 to %f, graph 1 fc rgb '#ffe3e3' fs solid 0.6 noborder behind"
                        % (i + 1, on, off) for i, (on, off) in enumerate(spans))
    benchlib.gnuplot("""
set terminal pngcairo size 1100,500 noenhanced
set output '%s'
set title 'kestrin --pace=adaptive while the sync-writes foreground switches on (shaded) and off'
set xlabel 'seconds since kestrin started'
set ylabel 'foreground p99 per 0.5 s / idle p99'
set y2label 'files deleted per second'
%s%s
plot '%s' index 0 using 1:2 with linespoints pt 7 ps 0.5 lc rgb '#d62728' title 'foreground p99 / idle', \\
     '' index 1 using 1:2 axes x1y2 with steps lc rgb '#1f77b4' title 'files/s deleted', \\
     1.1 with lines dt 2 lc rgb '#888888' title '1.1'
""" % (os.path.join(benchlib.RESULTS, "timeline-reaction.png"), AXES, objects, data))
    os.remove(data)


def main():
    files, folders, seconds, cycles = benchlib.arguments(100000, 1000, 30.0, 3)
    benchlib.prepare()
    work = benchlib.scratch("timeline")
    try:
        phases(work, files, folders, seconds)
        reaction(work, 8 * files, 8 * folders, cycles)
    finally:
        benchlib.Foreground.stop_all()
        benchlib.remove_tree(work)


if __name__ == "__main__":
    main()
