#!/usr/bin/env python3
"""Which signal of the disk tells that deletions begin to hurt a foreground, before they do?

A fixed-rate deleter (bench/fixedrate.cpp, at nice 19 with the idle I/O class) runs at 100, 300,
1,000, 3,000 and 10,000 files a second and without pause, each for `seconds` and then `after`
seconds more, under each foreground below, one 4 KiB operation at a time:

  - "sync writes": O_SYNC random writes;
  - "database": random reads and writes, direct, an fsync after each write;
  - "direct reads": random reads, direct;
  - "appends": appending writes with an fdatasync after each, through the filesystem's journal,
    the path deletions load most;
  - "light": the sync writes, at most 200 a second.

Every 100 ms it records, for the disk under the scratch folder: its busy time (io_ticks), the
average time of a request completed in the window (the change of read + write + flush ms over
the change of completed requests, from /sys/block/<disk>/stat), the requests in flight, the I/O
pressure stall totals (/proc/pressure/io, some and full), the deleter's own unlink time, and a
probe of its own: one 4 KiB write + fdatasync every 500 ms. Beside it the foreground's latency
from fio's log.

    python3 bench/signals.py [seconds] [after] [rounds]     (default 8 4 1)

Results: bench/results/signals.csv (one row per foreground, rate and round: harm and each signal's
mean over the deleter's window), signals-trace.csv (every 100 ms window) and signals.png. The
summary names, for each foreground, the highest fixed rate whose harm stays within 1.1 x idle
(during and after), and how each signal moved at that rate and at the first rate above it.
"""

import glob
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

import benchlib

FIXEDRATE = os.path.join(benchlib.BUILD, "bench", "fixedrate")
RATES = [100, 300, 1000, 3000, 10000, 0]  # files a second; 0: no pause at all
FOREGROUNDS = benchlib.FOREGROUNDS
SIGNALS = ["busy_pct", "request_ms", "in_flight", "psi_some_pct", "psi_full_pct", "probe_ms", "unlink_ms"]
HARM_LIMIT = 1.1


def disk_of(path):
    """The whole disk under `path`: its /sys/block folder."""
    device = os.stat(path).st_dev
    link = os.path.realpath("/sys/dev/block/%d:%d" % (os.major(device), os.minor(device)))
    if os.path.exists(os.path.join(link, "partition")):
        link = os.path.dirname(link)
    return link


def steps_for(rate):
    """fixedrate's files per step and pause for `rate` files a second."""
    if rate == 0:
        return 0, 0
    if rate <= 1000:
        return max(1, rate // 10), 100
    return max(1, rate // 100), 10


class Recorder(threading.Thread):
    """A thread that records until stop() is called, and then has finished."""

    def __init__(self):
        super().__init__(daemon=True)
        self.running = True

    def stop(self):
        self.running = False
        self.join()


class Sampler(Recorder):
    """Every 100 ms: the disk's counters and the pressure totals, as raw samples."""

    def __init__(self, disk):
        super().__init__()
        self.stat = os.path.join(disk, "stat")
        self.samples = []

    def run(self):
        while self.running:
            at = time.time()
            with open(self.stat) as text:
                fields = [int(x) for x in text.read().split()]
            some, full = benchlib.read_psi("io")
            self.samples.append((at, fields, some, full))
            time.sleep(max(0.0, 0.1 - (time.time() - at)))


class Probe(Recorder):
    """One 4 KiB write and fdatasync every 500 ms; each one's time."""

    def __init__(self, work):
        super().__init__()
        self.path = os.path.join(work, "probe.bin")
        self.times = []

    def run(self):
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT, 0o644)
        block = b"p" * 4096
        while self.running:
            start = time.time()
            os.pwrite(fd, block, 0)
            os.fdatasync(fd)
            self.times.append((start, (time.time() - start) * 1000))
            time.sleep(0.5)
        os.close(fd)


def window_signals(samples, start, end):
    """Each signal over the samples between `start` and `end`, from consecutive samples."""
    values = {name: [] for name in ("busy_pct", "request_ms", "in_flight", "psi_some_pct", "psi_full_pct")}
    inside = [s for s in samples if start <= s[0] <= end]
    for (t0, f0, some0, full0), (t1, f1, some1, full1) in zip(inside, inside[1:]):
        seconds = t1 - t0
        if seconds <= 0:
            continue
        values["busy_pct"].append(100.0 * (f1[9] - f0[9]) / (seconds * 1000))
        done = (f1[0] - f0[0]) + (f1[4] - f0[4]) + (f1[15] - f0[15] if len(f1) > 16 else 0)
        waited = (f1[3] - f0[3]) + (f1[7] - f0[7]) + (f1[16] - f0[16] if len(f1) > 16 else 0)
        if done > 0:
            values["request_ms"].append(waited / done)
        values["in_flight"].append(f1[8])
        if some0 is not None and some1 is not None:
            values["psi_some_pct"].append(100.0 * (some1 - some0) / (seconds * 1e6))
            values["psi_full_pct"].append(100.0 * (full1 - full0) / (seconds * 1e6))
    return values


def foreground_latencies(prefix):
    """(completion time, latency ms) of every foreground operation fio logged."""
    latencies = []
    for path in glob.glob(prefix + "_clat*.log"):
        with open(path) as log:
            for line in log:
                fields = line.split(",")
                latencies.append((int(fields[0]) / 1000.0, int(fields[1]) / 1e6))
    for path in glob.glob(prefix + "_*.log"):
        os.remove(path)
    return latencies


def p99(values):
    return benchlib.p99(values) if values else float("nan")


def mean(values):
    return statistics.fmean(values) if values else float("nan")


def unlink_ms(timing_log, start, end):
    """The deleter's mean unlink time in the windows between `start` and `end`."""
    files = total_us = 0
    try:
        with open(timing_log) as log:
            for line in log:
                at_ms, count, us, _ = (int(x) for x in line.split())
                if start <= at_ms / 1000.0 <= end:
                    files += count
                    total_us += us
    except OSError:
        pass
    return total_us / files / 1000.0 if files else float("nan")


def sweep_foreground(work, disk, foreground, options, seconds, after, round_):
    tag = "%s-%d" % (foreground.replace(" ", ""), round_)
    trees = {}
    for rate in RATES:
        files = 100000 if rate == 0 else min(100000, int(rate * seconds * 1.5) + 100)
        trees[rate] = os.path.join(work, "%s-%d" % (tag, rate))
        benchlib.make_tree(trees[rate], files, max(1, files // 100))
    os.sync()
    time.sleep(2)

    prefix = os.path.join(work, "fg-" + tag)
    fio = subprocess.Popen(
        ["fio", "--name=fg", "--filename=" + os.path.join(work, "fg-%s.bin" % tag), "--bs=4k", "--size=64M",
         "--ioengine=psync", "--time_based", "--runtime=3600", "--write_lat_log=" + prefix,
         "--log_unix_epoch=1", "--output=/dev/null"] + options,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sampler, probe = Sampler(disk), Probe(work)
    sampler.start()
    probe.start()
    time.sleep(3)
    idle = (time.time(), time.time() + 6)
    time.sleep(6)
    runs = []
    for rate in RATES:
        per_step, pause = steps_for(rate)
        timing = os.path.join(work, "timing-%s-%d.log" % (tag, rate))
        before = sum(len(f) for _, _, f in os.walk(trees[rate]))
        start = time.time()
        deleter = subprocess.Popen(["ionice", "-c3", "nice", "-n19", FIXEDRATE, trees[rate], str(per_step), str(pause), timing],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deleter.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            deleter.send_signal(signal.SIGKILL)
            deleter.wait()
        end = time.time()
        left = sum(len(f) for _, _, f in os.walk(trees[rate]))
        time.sleep(after)
        runs.append((rate, start, end, time.time(), before - left, timing))
    probe.stop()
    sampler.stop()
    fio.send_signal(signal.SIGINT)
    fio.wait()
    latencies = foreground_latencies(prefix)
    os.remove(os.path.join(work, "fg-%s.bin" % tag))
    for tree in trees.values():
        benchlib.remove_tree(tree)

    def summary(start, end):
        lat = [l for at, l in latencies if start <= at <= end]
        values = window_signals(sampler.samples, start, end)
        row = {name: mean(v) for name, v in values.items()}
        row["probe_ms"] = mean([ms for at, ms in probe.times if start <= at <= end])
        row["p99_ms"] = p99(lat)
        return row

    idle_row = summary(*idle)
    idle_row["unlink_ms"] = float("nan")
    rows = [("idle", idle_row, 0.0, float("nan"))]
    for rate, start, end, settled, deleted, timing in runs:
        during = summary(start, end)
        during["unlink_ms"] = unlink_ms(timing, start, end)
        after_p99 = p99([l for at, l in latencies if end <= at <= settled])
        rows.append((rate, during, deleted / (end - start), after_p99))

    # The time series, every 100 ms, for the plot of how the signals move: each foreground
    # operation falls into the window it completed in.
    by_window = {}
    for at, latency in latencies:
        by_window.setdefault(int((at - idle[0]) * 10), []).append(latency)
    trace = []
    for earlier, later in zip(sampler.samples, sampler.samples[1:]):
        values = window_signals([earlier, later], earlier[0], later[0])
        lat = by_window.get(int((later[0] - idle[0]) * 10), [])
        trace.append((round_, foreground, "%.1f" % (later[0] - idle[0]), "%.3f" % p99(lat) if lat else "",
                      "%.1f" % mean(values["busy_pct"]), "%.3f" % mean(values["request_ms"]) if values["request_ms"] else "",
                      mean(values["in_flight"]), "%.1f" % mean(values["psi_some_pct"])))
    return rows, trace, idle_row["p99_ms"]


def main():
    seconds, after, rounds = benchlib.arguments(8.0, 4.0, 1)
    benchlib.prepare()
    work = benchlib.scratch("signals")
    disk = disk_of(work)
    print("disk under %s: %s" % (work, os.path.basename(disk)), flush=True)
    csv_rows, traces = [], []
    best = {}
    try:
        for round_ in range(1, rounds + 1):
            for foreground, options in FOREGROUNDS.items():
                rows, trace, idle_p99 = sweep_foreground(work, disk, foreground, options, seconds, after, round_)
                traces += trace
                for rate, values, achieved, after_p99 in rows:
                    harm = values["p99_ms"] / idle_p99
                    harm_after = after_p99 / idle_p99 if rate != "idle" else float("nan")
                    csv_rows.append([round_, foreground, rate if rate != 0 else "unlimited", "%.0f" % achieved,
                                     "%.3f" % values["p99_ms"], "%.2f" % harm, "%.2f" % harm_after]
                                    + ["%.3f" % values[s] for s in SIGNALS])
                    if rate != "idle":
                        print("round %d %-12s rate %-9s %6.0f files/s  harm %.2f (after %.2f)  %s" % (
                            round_, foreground, rate or "unlimited", achieved, harm, harm_after,
                            "  ".join("%s %.3g" % (s, values[s]) for s in SIGNALS)), flush=True)
                    else:
                        print("round %d %-12s idle: p99 %.3f ms  %s" % (
                            round_, foreground, idle_p99, "  ".join("%s %.3g" % (s, values[s]) for s in SIGNALS)), flush=True)
                # The highest fixed rate up to which every rate kept the harm within the limit.
                safe = 0
                for rate, values, achieved, after_p99 in rows[1:]:
                    if values["p99_ms"] / idle_p99 > HARM_LIMIT or after_p99 / idle_p99 > HARM_LIMIT:
                        break
                    safe = achieved
                best.setdefault(foreground, []).append(safe)
    finally:
        benchlib.remove_tree(work)

    benchlib.write_csv("signals.csv", ["round", "foreground", "rate", "files_per_s", "p99_ms", "harm", "harm_after"] + SIGNALS,
                       csv_rows)
    benchlib.write_csv("signals-trace.csv", ["round", "foreground", "t", "fg_p99_ms", "busy_pct", "request_ms", "in_flight",
                                             "psi_some_pct"], traces)
    plot(csv_rows)
    print("\nThe highest fixed rate that kept the foreground's p99 within %.1f x idle, during and after:" % HARM_LIMIT)
    for foreground, values in best.items():
        print("  %-12s %s files/s" % (foreground, ", ".join("%.0f" % v for v in values)))


def plot(rows):
    """Harm and each signal against the deleter's rate, one panel a foreground."""
    data = os.path.join(benchlib.RESULTS, "signals-plot.dat")
    with open(data, "w") as out:
        for foreground in FOREGROUNDS:
            idle = [r for r in rows if r[1] == foreground and r[2] == "idle"][0]
            for r in rows:
                if r[1] != foreground or r[2] == "idle":
                    continue
                ratios = []
                for i, name in enumerate(SIGNALS):
                    base, value = float(idle[7 + i]), float(r[7 + i])
                    ratios.append(value / base if base > 0 and value == value else float("nan"))
                out.write("%s %s %s %s\n" % (r[3], r[5], r[6], " ".join("%.3f" % x for x in ratios)))
            out.write("\n\n")
    panels = []
    for index, foreground in enumerate(FOREGROUNDS):
        panels.append("""
set title '%s'
plot '%s' index %d using 1:2 with linespoints lw 3 lc rgb 'black' title 'harm (p99 / idle)', \\
     '' index %d using 1:3 with linespoints dt 2 lc rgb 'black' title 'harm after', \\
     '' index %d using 1:4 with linespoints title 'busy time', \\
     '' index %d using 1:5 with linespoints title 'request ms', \\
     '' index %d using 1:6 with linespoints title 'in flight', \\
     '' index %d using 1:7 with linespoints title 'psi some', \\
     '' index %d using 1:9 with linespoints title 'probe ms'
""" % ((foreground, data) + (index,) * 7))
    benchlib.gnuplot("""
set terminal pngcairo size 1400,900 noenhanced
set output '%s'
set multiplot layout 2,3 title 'Harm to the foreground and each signal (over its idle value) against files deleted per second'
set logscale x
set logscale y
set xrange [50:200000]
set yrange [0.3:100]
set grid
set key top left font ',8'
set xlabel 'files deleted per second'
set arrow from graph 0, first 1.1 to graph 1, first 1.1 nohead dashtype 2 lc rgb '#888888'
%s
unset multiplot
""" % (os.path.join(benchlib.RESULTS, "signals.png"), "".join(panels)))
    os.remove(data)


if __name__ == "__main__":
    main()
