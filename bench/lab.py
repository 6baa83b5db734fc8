#!/usr/bin/env python3
"""Harm on the disk lab (bench/lab.sh), in figures that can be decided, and what a pace could read.

    python3 bench/lab.py quick             one disk, one foreground, a few rates (under 10 minutes)
    python3 bench/lab.py matrix [disk...]  the whole matrix (about 90 minutes), or its disks given
    python3 bench/lab.py cell DISK FOREGROUND ROUNDS SECONDS TOOL...
    python3 bench/lab.py report            the summary, the oracle, the signals and the plot
                                           from every bench/results/lab-raw-*.csv

A disk is one of bench/lab.sh (cloud-ext4, slow-xfs, ...), brought up fresh for each cell (new
filesystem) and taken down after it. A foreground is one of bench/benchlib.py's, or "paced X": X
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
lab-harm.png.
"""

import bisect
import csv
import glob
import math
import os
import random
import statistics
import subprocess
import sys
import threading
import time

import benchlib
from signals import Probe, Recorder, steps_for

LAB_SH = os.path.join(benchlib.REPO, "bench", "lab.sh")
FIXEDRATE = os.path.join(benchlib.BUILD, "bench", "fixedrate")
RM_FILES = 20000
TREE_CAP = 15000
# KESTRIN_LAB_TREE=sized: files with data (log-normal, median 64 KiB, 4 KiB to 4 MiB, as
# bench/harm.py makes them), whose extents the deletion frees, at most SIZED_CAP to a tree so
# that a round's trees fit the lab's 2 GiB disk.
SIZED = os.environ.get("KESTRIN_LAB_TREE") == "sized"
SIZED_CAP = 2500


def make_lab_tree(root, files, seed):
    if not SIZED:
        benchlib.make_tree(root, files, max(1, files // 100))
        return
    files = min(files, SIZED_CAP)
    benchlib.make_sized_tree(root, files, max(1, files // 100), seed)
GOAL_RATIO = 1.10
GOAL_SHARE = 0.05
SIGNALS = ["request_ms", "in_flight", "busy_pct", "writes_s", "write_kb_s", "commits_s", "commit_ms", "log_writes_s", "log_forces_s",
           "force_sleeps_s", "dirty_kb", "writeback_kb", "psi_io_some", "psi_io_full", "psi_cpu_some",
           "running", "probe_ms"]

QUICK = [("cloud-ext4", "paced sync writes", 3, 4.0, ["idle", "rate:100", "rate:1000", "rate:10000", "rm"]),
         ("cloud-ext4", "paced sync writes", 2, 10.0, ["idle", "rate:1000", "burst:1000:5"])]
ORACLE_TOOLS = ["idle", "rate:100", "rate:300", "rate:1000", "rate:3000", "rate:10000", "rm", "adaptive"]
SHAPE_TOOLS = ["idle", "rate:300", "burst:300:5", "rate:1000", "burst:1000:1", "burst:1000:5"]
# The foreground runs in the real-time class, so that the other work on this shared 2-core
# machine does not set its p99 (it waits on its I/O almost all the time, so it starves nobody).
# KESTRIN_LAB_FOREGROUND_PRIORITY="" runs it as any other process.
FOREGROUND_PRIORITY = os.environ.get("KESTRIN_LAB_FOREGROUND_PRIORITY", "chrt -f 1").split()
MATRIX_DISKS = ["cloud-ext4", "cloud-xfs", "slow-ext4", "slow-xfs", "fast-ext4", "fast-xfs"]


def matrix(disks):
    """The oracle under the paced sync writes on every disk, the shapes of pace on the cloud
    disks right after theirs, then the other foregrounds on the cloud disks."""
    rounds = int(os.environ.get("KESTRIN_LAB_ROUNDS", "4"))
    cells = []
    for disk in disks:
        cells.append((disk, "paced sync writes", rounds, 4.0, ORACLE_TOOLS))
        if disk.startswith("cloud-"):
            cells.append((disk, "paced sync writes", 3, 10.0, SHAPE_TOOLS))
    cells += [(disk, "paced database", 3, 4.0, ORACLE_TOOLS) for disk in disks if disk.startswith("cloud-")]
    cells += [(disk, "sync writes", 3, 4.0, ORACLE_TOOLS) for disk in disks if disk == "cloud-ext4"]
    return cells


# ---------------------------------------------------------------------------------------------
# The lab's disks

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


def foreground_options(name, disk):
    """fio's options for a foreground. "paced X" is X at a twelfth of the disk's IOPS cap (a sync
    write costs the capped disk about five requests: data, journal, flushes, so that is about 40 %
    of it), open loop: the lab's disks have no latency of their own below the cap, so a closed-loop
    foreground runs into the cap alone and its p99 is the throttle's wait; for those the figure
    is the throughput (ops)."""
    if name.startswith("paced "):
        return benchlib.FOREGROUNDS[name[len("paced "):]] + ["--rate_iops=%d" % max(10, disk.iops // 12)]
    return benchlib.FOREGROUNDS[name]


# ---------------------------------------------------------------------------------------------
# The sampler: everything a pace could read, every 100 ms

def read_jbd2(block):
    """(transactions, average commit time in us) of the journal of /dev/BLOCK, or None."""
    try:
        with open("/proc/fs/jbd2/%s-8/info" % block) as text:
            lines = text.read().splitlines()
    except OSError:
        return None
    transactions = int(lines[0].split()[0])
    commit_us = next((int(l.split("us")[0]) for l in lines if "average transaction commit time" in l), 0)
    return transactions, commit_us


def read_xfs(block):
    """(log writes, log forces, forces that slept) of the XFS on /dev/BLOCK, or None."""
    try:
        with open("/sys/fs/xfs/%s/stats/stats" % block) as text:
            for line in text:
                if line.startswith("log "):
                    fields = [int(x) for x in line.split()[1:]]
                    return fields[0], fields[3], fields[4]
    except OSError:
        return None
    return None


def bdi_stats_path(block):
    """debugfs's stats of the disk's own dirty and writeback pages (bench/lab.sh mounts debugfs)."""
    with open("/sys/block/%s/dev" % block) as text:
        device = text.read().strip()
    for root in ("/sys/kernel/debug", "/run/kestrin-lab/debug"):
        path = os.path.join(root, "bdi", device, "stats")
        if os.path.exists(path):
            return path
    return None


def read_dirty(stats):
    """(dirty, writeback) kB of one disk, else of the whole system (/proc/meminfo)."""
    found = {}
    if stats:
        with open(stats) as text:
            for line in text:
                key, _, value = line.partition(":")
                if key in ("BdiReclaimable", "BdiWriteback"):
                    found[key] = int(value.split()[0])
        return found.get("BdiReclaimable", 0), found.get("BdiWriteback", 0)
    with open("/proc/meminfo") as text:
        for line in text:
            key, value = line.split(":")
            if key in ("Dirty", "Writeback"):
                found[key] = int(value.split()[0])
    return found["Dirty"], found["Writeback"]


def read_running():
    with open("/proc/stat") as text:
        for line in text:
            if line.startswith("procs_running"):
                return int(line.split()[1])
    return 0


class Sampler(Recorder):
    def __init__(self, block):
        super().__init__()
        self.block = block
        self.stats = bdi_stats_path(block)
        self.samples = []

    def run(self):
        while self.running:
            at = time.time()
            with open("/sys/block/%s/stat" % self.block) as text:
                stat = [int(x) for x in text.read().split()]
            self.samples.append((at, stat, read_jbd2(self.block), read_xfs(self.block), benchlib.read_psi("io", 0),
                                 benchlib.read_psi("cpu", 0), read_dirty(self.stats), read_running()))
            time.sleep(max(0.0, 0.1 - (time.time() - at)))


def trace_rows(samples):
    """One dict per pair of neighbouring samples: each signal over that window."""
    rows = []
    for (t0, s0, j0, x0, io0, cpu0, m0, r0), (t1, s1, j1, x1, io1, cpu1, m1, r1) in zip(samples, samples[1:]):
        dt = t1 - t0
        if dt <= 0:
            continue
        done = (s1[0] - s0[0]) + (s1[4] - s0[4]) + (s1[15] - s0[15] if len(s1) > 16 else 0)
        waited = (s1[3] - s0[3]) + (s1[7] - s0[7]) + (s1[16] - s0[16] if len(s1) > 16 else 0)
        row = {"t0": t0, "t": t1, "request_ms": waited / done if done else None, "in_flight": s1[8],
               "writes_s": (s1[4] - s0[4]) / dt, "write_kb_s": (s1[6] - s0[6]) / 2 / dt,
               "busy_pct": 100.0 * (s1[9] - s0[9]) / (dt * 1000), "dirty_kb": m1[0], "writeback_kb": m1[1],
               "psi_io_some": 100.0 * (io1[0] - io0[0]) / (dt * 1e6), "psi_io_full": 100.0 * (io1[1] - io0[1]) / (dt * 1e6),
               "psi_cpu_some": 100.0 * (cpu1[0] - cpu0[0]) / (dt * 1e6), "running": r1,
               "commits_s": None, "commit_ms": None, "log_writes_s": None, "log_forces_s": None, "force_sleeps_s": None}
        if j0 and j1:
            row["commits_s"] = (j1[0] - j0[0]) / dt
            # The journal's own running average of its recent commits (each new one weighs 1/4).
            row["commit_ms"] = j1[1] / 1000.0
        if x0 and x1:
            row["log_writes_s"] = (x1[0] - x0[0]) / dt
            row["log_forces_s"] = (x1[1] - x0[1]) / dt
            row["force_sleeps_s"] = (x1[2] - x0[2]) / dt
        rows.append(row)
    return rows


# ---------------------------------------------------------------------------------------------
# Tools

def tree_files(tool, seconds):
    kind = tool.split(":")
    if kind[0] == "idle":
        return 0
    if kind[0] == "rm":
        return RM_FILES
    if kind[0] == "rate":
        return min(TREE_CAP, int(int(kind[1]) * seconds * 1.2) + 200)
    if kind[0] == "burst":
        return min(TREE_CAP, int(int(kind[1]) * (seconds + int(kind[2])) * 1.2) + 200)
    return TREE_CAP


def command_for(tool, tree):
    kind = tool.split(":")
    if kind[0] == "rate":
        per_step, pause = steps_for(int(kind[1]))
        return ["ionice", "-c3", "nice", "-n19", FIXEDRATE, tree, str(per_step), str(pause)]
    if kind[0] == "burst":
        return ["ionice", "-c3", "nice", "-n19", FIXEDRATE, tree, str(int(kind[1]) * int(kind[2])), str(int(kind[2]) * 1000)]
    if kind[0] == "rm":
        return ["rm", "-rf", tree]
    if kind[0] == "adaptive":
        return ["unshare", "-n", benchlib.KESTRIN, "--pace=adaptive", tree]
    if kind[0] == "table":
        return ["unshare", "-n", benchlib.KESTRIN, tree]
    raise SystemExit("unknown tool: " + tool)


def count_files(*roots):
    return sum(len(files) for root in roots if os.path.isdir(root) for _, _, files in os.walk(root))


def run_tool(tool, tree, cwd, limit):
    """Runs `tool` for at most `limit` seconds; (start, seconds it ran, files deleted)."""
    before = count_files(tree)
    start = time.time()
    if tool == "idle":
        time.sleep(limit)
        return start, limit, 0
    process = subprocess.Popen(command_for(tool, tree), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
    try:
        process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    ran = time.time() - start
    left = count_files(tree, benchlib.relocated_path(tree))
    return start, ran, before - left


# ---------------------------------------------------------------------------------------------
# Harm

def windows_p99(samples, start, end, step):
    """p99 of the foreground's latencies in each `step`-second window from start to end."""
    bins = {}
    for at, latency in samples:
        if start <= at < end:
            bins.setdefault(int((at - start) / step), []).append(latency)
    return [benchlib.p99(v) for _, v in sorted(bins.items())]


def window_p99(samples, start, end):
    values = [latency for at, latency in samples if start <= at < end]
    return (benchlib.p99(values) if values else float("nan")), len(values)


def mean(values):
    values = [v for v in values if v is not None and v == v]
    return statistics.fmean(values) if values else float("nan")


# KESTRIN_LAB_DRAIN=1: before each idle window, wait (up to DRAIN_LIMIT s) until the disk writes no
# more than 1.5 x what it wrote with the foreground alone at the start of the round, so that what one
# tool left for the filesystem to do later (the journal's checkpoint, XFS's log tail) does not
# fall into the next tool's baseline.
DRAIN = os.environ.get("KESTRIN_LAB_DRAIN") == "1"
DRAIN_LIMIT = 30.0


def cell_tag(disk, foreground, seconds, tools):
    kind = "shapes" if any(t.startswith("burst") for t in tools) else "rates"
    return "%s-%s-%s%s%s" % (disk, foreground.replace(" ", ""), kind, "-sized" if SIZED else "", "-drained" if DRAIN else "")


def write_kb_s(sampler, seconds):
    """Disk B's written KiB a second over the last `seconds`."""
    recent = [s for s in sampler.samples if s[0] >= time.time() - seconds]
    if len(recent) < 2:
        return float("nan")
    return (recent[-1][1][6] - recent[0][1][6]) / 2 / (recent[-1][0] - recent[0][0])


def drain(sampler, alone_kb_s):
    """Waits until the disk is back to the foreground's own writes; returns the seconds waited."""
    start = time.time()
    os.sync()
    while time.time() - start < DRAIN_LIMIT:
        time.sleep(1)
        if write_kb_s(sampler, 1.0) <= 1.5 * alone_kb_s + 64:
            break
    return time.time() - start


def settle(mount):
    """Writes out what was made: the first sync commits the journal, which leaves the metadata
    dirty in place for the flusher (30 s later, inside some tool's window); the second writes it
    home. XFS keeps what its log holds for its own thread to write home later, whatever sync
    says; freezing the filesystem writes everything home, on both (KESTRIN_LAB_FREEZE=0: not)."""
    os.sync()
    os.sync()
    if os.environ.get("KESTRIN_LAB_FREEZE", "1") == "1":
        subprocess.run(["fsfreeze", "--freeze", mount], check=True)
        try:
            time.sleep(0.1)
        finally:
            subprocess.run(["fsfreeze", "--unfreeze", mount], check=True)
    time.sleep(1)


def run_cell(disk_name, foreground, rounds, seconds, tools):
    tag = cell_tag(disk_name, foreground, seconds, tools)
    # As long as the tool's window: what the filesystem defers (the journal's checkpoint, the
    # flusher) falls inside it rather than into the next tool's idle window, its baseline.
    after = float(os.environ.get("KESTRIN_LAB_AFTER", seconds))
    print("\n== %s: %s, %d rounds of %s, %.0f s windows" % (tag, foreground, rounds, ", ".join(tools), seconds), flush=True)
    disk = Disk(disk_name)
    rows, trace, segments = [], [], []
    try:
        work = os.path.join(disk.mount, "work")
        cache = os.path.join(work, "cache")
        os.makedirs(cache, exist_ok=True)
        # The foreground's file, written out before anything is measured: fio would lay it out
        # itself, and the flusher would write those pages out 30 s later, inside some tool's window.
        with open(os.path.join(work, "fg.bin"), "wb") as out:
            block = b"f" * (1 << 20)
            for _ in range(64):
                out.write(block)
            out.flush()
            os.fsync(out.fileno())
        settle(disk.mount)
        sampler = Sampler(disk.block)
        sampler.start()
        probe = Probe(work)
        probe.start()
        all_latencies = []
        for round_ in range(1, rounds + 1):
            order = tools[(round_ - 1) % len(tools):] + tools[:(round_ - 1) % len(tools)]
            trees = {}
            for i, tool in enumerate(order):
                files = tree_files(tool, seconds)
                if files:
                    trees[tool] = os.path.join(cache, "t%d-%d" % (round_, i))
                    make_lab_tree(trees[tool], files, round_ * 100 + i)
            settle(disk.mount)
            with open("/proc/loadavg") as text:
                load = text.read().split()[0]
            fg = benchlib.Foreground(work, "%s-%d" % (tag, round_), foreground_options(foreground, disk), FOREGROUND_PRIORITY)
            time.sleep(8)
            alone = write_kb_s(sampler, 5.0)
            measured = []
            for tool in order:
                if DRAIN:
                    waited = drain(sampler, alone)
                    print("  drained %.1f s before %s (foreground alone: %.0f KiB/s)" % (waited, tool, alone), flush=True)
                idle_start = time.time()
                time.sleep(seconds)
                start, ran, deleted = run_tool(tool, trees.get(tool, ""), work, seconds)
                time.sleep(max(0.0, start + seconds - time.time()) + after)
                measured.append((tool, idle_start, start, ran, deleted))
                segments.append((round_, tool, idle_start, start, start + seconds, start + seconds + after))
            fg.stop()
            latencies = fg.samples()
            all_latencies += latencies
            pressure = trace_rows(sampler.samples[-int((len(order) * (2 * seconds + after) + 10) * 12):])

            def cpu(begin, end):
                """Others' share of the processors: the mean CPU pressure (some) between begin and end."""
                return mean([r["psi_cpu_some"] for r in pressure if begin <= r["t"] < end])

            for tool, idle_start, start, ran, deleted in measured:
                idle_p99, idle_ops = window_p99(latencies, idle_start, idle_start + seconds)
                p99, ops = window_p99(latencies, start, start + seconds)
                after_p99, _ = window_p99(latencies, start + seconds, start + seconds + after)
                ones = windows_p99(latencies, start, start + seconds + after, 1.0)
                share = sum(1 for v in ones if v > 1.1 * idle_p99) / len(ones) if ones else float("nan")
                worst = max(ones) / idle_p99 if ones else float("nan")
                rate = deleted / ran if ran > 0 and tool != "idle" else 0.0
                row = {"disk": disk_name, "foreground": foreground, "round": round_, "tool": tool,
                       "seconds": seconds, "load": load, "files_per_s": "%.0f" % rate, "deleted": deleted,
                       "idle_p99_ms": "%.3f" % idle_p99, "p99_ms": "%.3f" % p99, "ratio": "%.3f" % (p99 / idle_p99),
                       "after": "%.3f" % (after_p99 / idle_p99), "share": "%.3f" % share, "worst": "%.3f" % worst,
                       "ops": "%.3f" % (ops / idle_ops if idle_ops else float("nan")),
                       "cpu_pressure_idle": "%.1f" % cpu(idle_start, start), "cpu_pressure": "%.1f" % cpu(start, start + seconds)}
                rows.append(row)
                print("round %d %-14s %6.0f files/s  p99 %.3f over %.3f ms: %.2fx, after %.2fx, 1 s windows over 1.1x %.0f %%, "
                      "worst %.2fx, ops %.2f (load %s)" % (round_, tool, rate, p99, idle_p99, p99 / idle_p99,
                                                           after_p99 / idle_p99, 100 * share, worst, ops / max(1, idle_ops), load),
                      flush=True)
            for tree in trees.values():
                benchlib.remove_tree(tree)
                benchlib.remove_tree(benchlib.relocated_path(tree))
        probe.stop()
        sampler.stop()
    finally:
        benchlib.Foreground.stop_all()
        disk.down()

    # The 100 ms trace: each window's signals beside the foreground's p99 and the tool's phase.
    probes = sorted(probe.times)
    all_latencies.sort()
    times = [at for at, _ in all_latencies]
    for row in trace_rows(sampler.samples):
        t = row["t"]
        phase = next((("%d" % r, tool, "idle" if t < s else "during" if t < e else "after")
                      for r, tool, i, s, e, a in segments if i <= t < a), ("", "", "between"))
        lat = [latency for _, latency in all_latencies[bisect.bisect_left(times, row["t0"]):bisect.bisect_left(times, t)]]
        probe_ms = next((ms for at, ms in probes if row["t0"] <= at < t), None)
        out = {"t": "%.1f" % t, "round": phase[0], "tool": phase[1], "phase": phase[2],
               "fg_p99_ms": "%.3f" % benchlib.p99(lat) if lat else "", "fg_ops": len(lat),
               "probe_ms": "%.3f" % probe_ms if probe_ms is not None else ""}
        for name in SIGNALS:
            if name in row:
                out[name] = "" if row[name] is None else "%.3f" % row[name]
        trace.append(out)
    write_dicts("lab-raw-%s.csv" % tag, rows)
    write_dicts("lab-trace-%s.csv" % tag, trace)


def write_dicts(name, rows):
    if not rows:
        return
    path = os.path.join(benchlib.RESULTS, name)
    with open(path, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)


def read_dicts(path):
    with open(path, newline="") as text:
        return list(csv.DictReader(text))


# ---------------------------------------------------------------------------------------------
# Report

def bootstrap_median(values, resamples=2000, seed=1):
    """Median and its bootstrap 95 % interval."""
    values = [v for v in values if v == v]
    if not values:
        return float("nan"), float("nan"), float("nan")
    generator = random.Random(seed)
    medians = sorted(statistics.median(generator.choices(values, k=len(values))) for _ in range(resamples))
    return statistics.median(values), medians[int(0.025 * resamples)], medians[int(0.975 * resamples) - 1]


def target_rate(tool):
    kind = tool.split(":")
    return int(kind[1]) if kind[0] in ("rate", "burst") else None


def report():
    summary, oracle = [], []
    for path in sorted(glob.glob(os.path.join(benchlib.RESULTS, "lab-raw-*.csv"))):
        rows = read_dicts(path)
        tag = os.path.basename(path)[len("lab-raw-"):-4]
        disk, foreground = rows[0]["disk"], rows[0]["foreground"]
        tools = list(dict.fromkeys(r["tool"] for r in rows))
        cell = {}
        for tool in tools:
            mine = [r for r in rows if r["tool"] == tool]
            figures = {key: bootstrap_median([float(r[key]) for r in mine])
                       for key in ("ratio", "after", "share", "worst", "ops", "files_per_s")}
            cell[tool] = figures
            summary.append({"cell": tag, "disk": disk, "foreground": foreground, "tool": tool, "rounds": len(mine),
                            **{"%s%s" % (key, suffix): "%.3f" % figures[key][i]
                               for key in figures for i, suffix in enumerate(("", "_lo", "_hi"))}})
        # The oracle: the highest steady rate that, with every lower rate, keeps the goal: 1 s windows
        # over 1.1 x idle at most 5 % (median), and the whole window's p99 ratio at most 1.10 (upper
        # bound of its interval). Beside it the same against the noise floor: the idle tool's figures
        # plus the goal's margins.
        rates = sorted((t for t in tools if t.startswith("rate:")), key=target_rate)
        if not rates:
            continue
        noise = cell.get("idle")

        def highest(ok):
            best = 0
            for tool in rates:
                if not ok(cell[tool]):
                    break
                best = cell[tool]["files_per_s"][0]
            return best

        strict = highest(lambda f: f["share"][0] <= GOAL_SHARE and f["ratio"][2] <= GOAL_RATIO)
        relative = highest(lambda f: f["share"][0] <= noise["share"][0] + GOAL_SHARE
                           and f["ratio"][0] <= noise["ratio"][0] * GOAL_RATIO) if noise else float("nan")
        # What the lab can decide with this noise: the highest rate (with every lower one) whose
        # harm is not told apart from idle: the lower bound of its p99 ratio's interval under the
        # upper bound of the noise floor's, and its share of 1 s windows over 1.1x no higher than
        # the noise floor's upper bound.
        within = highest(lambda f: f["ratio"][1] <= noise["ratio"][2] and f["share"][0] <= noise["share"][2]) \
            if noise else float("nan")
        oracle.append({"cell": tag, "disk": disk, "foreground": foreground, "oracle_files_per_s": "%.0f" % strict,
                       "oracle_over_noise_files_per_s": "%.0f" % relative,
                       "within_noise_files_per_s": "%.0f" % within,
                       "noise_ratio": "%.2f [%.2f-%.2f]" % noise["ratio"] if noise else "",
                       "noise_share": "%.2f [%.2f-%.2f]" % noise["share"] if noise else "",
                       "rm_ratio": "%.2f [%.2f-%.2f]" % cell["rm"]["ratio"] if "rm" in cell else "",
                       "rm_worst": "%.2f" % cell["rm"]["worst"][0] if "rm" in cell else "",
                       "adaptive": ("%.2f @ %.0f/s" % (cell["adaptive"]["ratio"][0], cell["adaptive"]["files_per_s"][0])
                                    if "adaptive" in cell else "")})
    write_dicts("lab-summary.csv", summary)
    write_dicts("lab-oracle.csv", oracle)
    markdown_tables(summary)
    for row in summary:
        print("%-32s %-14s n=%s ratio %s [%s-%s] after %s share %s [%s-%s] worst %s ops %s @ %s/s" % (
            row["cell"], row["tool"], row["rounds"], row["ratio"], row["ratio_lo"], row["ratio_hi"], row["after"],
            row["share"], row["share_lo"], row["share_hi"], row["worst"], row["ops"], row["files_per_s"]))
    print()
    for row in oracle:
        print("oracle %-32s %s files/s (over noise: %s, within noise: %s); noise ratio %s, share %s; rm -rf %s worst %s; adaptive %s"
              % (row["cell"], row["oracle_files_per_s"], row["oracle_over_noise_files_per_s"], row["within_noise_files_per_s"],
                 row["noise_ratio"],
                 row["noise_share"], row["rm_ratio"], row["rm_worst"], row["adaptive"]))
    signal_report()
    pace_shape_report()
    outlier_report()
    plot(summary, oracle)


def markdown_tables(summary):
    """bench/results/lab-tables.md: per cell, each tool's medians [95 % interval]."""
    lines = []
    for cell in dict.fromkeys(r["cell"] for r in summary):
        lines += ["", "**%s**" % cell, "",
                  "| tool | files/s | p99 / idle | after | 1 s windows over 1.1x | worst 1 s | ops / idle |",
                  "|---|---|---|---|---|---|---|"]
        for r in summary:
            if r["cell"] != cell:
                continue
            f = lambda k, scale=1.0, fmt="%.2f": (fmt + " [" + fmt + "-" + fmt + "]") % (
                scale * float(r[k]), scale * float(r[k + "_lo"]), scale * float(r[k + "_hi"]))
            lines.append("| %s | %.0f | %s | %s | %s | %s | %s |" % (
                r["tool"], float(r["files_per_s"]), f("ratio"), "%.2f" % float(r["after"]),
                f("share", 100, "%.0f") + " %", "%.2f" % float(r["worst"]), "%.2f" % float(r["ops"])))
    with open(os.path.join(benchlib.RESULTS, "lab-tables.md"), "w") as out:
        out.write("\n".join(lines) + "\n")


def signal_report():
    """For each trace: which signal was over its idle 95th percentile in the 500 ms before the
    foreground's 100 ms p99 went over 1.5 x its idle median (a warning), how often it was over
    without such a rise within the next 500 ms (a false alarm), and each signal's mean per tool
    and phase (over idle)."""
    out = []
    for path in sorted(glob.glob(os.path.join(benchlib.RESULTS, "lab-trace-*.csv"))):
        tag = os.path.basename(path)[len("lab-trace-"):-4]
        trace = read_dicts(path)
        idle = [r for r in trace if r["phase"] == "idle"]
        base = statistics.median(float(r["fg_p99_ms"]) for r in idle if r["fg_p99_ms"])
        deleting = [i for i, r in enumerate(trace) if r["phase"] in ("during", "after") and r["tool"] not in ("idle",)]
        harmed = set(i for i in deleting if trace[i]["fg_p99_ms"] and float(trace[i]["fg_p99_ms"]) > 1.5 * base)
        for name in SIGNALS:
            idle_values = sorted(float(r[name]) for r in idle if r.get(name))
            if len(idle_values) < 20:
                continue
            threshold = idle_values[int(0.95 * (len(idle_values) - 1))]

            def over(i):
                value = trace[i].get(name)
                return bool(value) and float(value) > threshold

            # Probes come every 500 ms: look back 500 ms for every signal alike.
            warned = sum(1 for i in harmed if any(over(j) for j in range(i - 5, i) if j >= 0))
            alarms = [i for i in deleting if over(i)]
            false = sum(1 for i in alarms if not any(j in harmed for j in range(i + 1, i + 6)))
            same = sum(1 for i in harmed if over(i))
            out.append({"cell": tag, "signal": name, "idle_p95": "%.3f" % threshold, "harm_windows": len(harmed),
                        "deleting_windows": len(deleting),
                        "warned_before": "%.2f" % (warned / len(harmed)) if harmed else "",
                        "over_in_same_window": "%.2f" % (same / len(harmed)) if harmed else "",
                        "false_alarms": "%.2f" % (false / len(alarms)) if alarms else "",
                        "alarm_windows": len(alarms)})
    write_dicts("lab-signals.csv", out)
    for row in out:
        print("signals %-34s %-15s idle p95 %9s  harm windows %4d  warned before %5s  same window %5s  "
              "false alarms %5s of %d" % (row["cell"], row["signal"], row["idle_p95"], row["harm_windows"],
                                           row["warned_before"], row["over_in_same_window"], row["false_alarms"],
                                           row["alarm_windows"]))


def pace_shape_report():
    """Steady against bursts, per tool over its windows (during and after): the disk's writes per
    foreground commit (what each commit carries), the journal's and the log's figures, and the
    share of 100 ms windows in which the foreground's p99 was over 1.5 x its idle median."""
    out = []
    for path in sorted(glob.glob(os.path.join(benchlib.RESULTS, "lab-trace-*.csv"))):
        tag = os.path.basename(path)[len("lab-trace-"):-4]
        trace = read_dicts(path)
        idle = [float(r["fg_p99_ms"]) for r in trace if r["phase"] == "idle" and r["fg_p99_ms"]]
        if not idle:
            continue
        base = statistics.median(idle)
        tools = list(dict.fromkeys(r["tool"] for r in trace if r["tool"]))
        for tool in tools:
            mine = [r for r in trace if r["tool"] == tool and r["phase"] in ("during", "after")]
            values = lambda name: [float(r[name]) for r in mine if r.get(name)]
            ops = sum(int(r["fg_ops"]) for r in mine)
            seconds = len(mine) / 10.0
            writes_kb = sum(values("write_kb_s")) / 10.0
            harmed = [r for r in mine if r["fg_p99_ms"] and float(r["fg_p99_ms"]) > 1.5 * base]
            out.append({"cell": tag, "tool": tool, "seconds": "%.1f" % seconds,
                        "write_kb_per_fg_op": "%.1f" % (writes_kb / ops) if ops else "",
                        "writes_s": "%.0f" % mean(values("writes_s")), "commits_s": "%.0f" % mean(values("commits_s")),
                        "commit_ms": "%.2f" % mean(values("commit_ms")), "log_writes_s": "%.0f" % mean(values("log_writes_s")),
                        "log_forces_s": "%.0f" % mean(values("log_forces_s")),
                        "harmed_100ms": "%.3f" % (len(harmed) / len(mine)) if mine else ""})
    write_dicts("lab-shapes.csv", out)
    for row in out:
        print("shape %-34s %-14s %s" % (row["cell"], row["tool"], ", ".join("%s %s" % (k, row[k]) for k in list(row)[2:])))


def outlier_report():
    """Where the idle windows that read high come from: each idle 1 s window's worst 100 ms p99;
    those over 2 x the median of them are outliers; beside them, each signal's mean in the
    outliers and in the rest."""
    out = []
    for path in sorted(glob.glob(os.path.join(benchlib.RESULTS, "lab-trace-*.csv"))):
        tag = os.path.basename(path)[len("lab-trace-"):-4]
        trace = read_dicts(path)
        bins, before = {}, {}
        last = "start of the round"
        for r in trace:
            if r["phase"] in ("during", "after"):
                last = r["tool"]
            elif r["phase"] == "between":
                last = "start of the round"
            if r["phase"] == "idle" and r["fg_p99_ms"]:
                bins.setdefault(int(float(r["t"])), []).append(r)
                before[int(float(r["t"]))] = last
        peaks = {k: max(float(r["fg_p99_ms"]) for r in v) for k, v in bins.items()}
        if len(peaks) < 10:
            continue
        median = statistics.median(peaks.values())
        outliers = [k for k, v in peaks.items() if v > 2 * median]
        rest = [k for k in peaks if k not in outliers]
        row = {"cell": tag, "idle_seconds": len(peaks), "outlier_seconds": len(outliers),
               "median_peak_ms": "%.2f" % median,
               "outlier_peak_ms": "%.2f" % statistics.median(peaks[k] for k in outliers) if outliers else "",
               "after_tool": " ".join("%s:%d" % (tool, sum(1 for k in outliers if before[k] == tool))
                                      for tool in sorted(set(before[k] for k in outliers)))}
        for name in ["psi_cpu_some", "running", "busy_pct", "request_ms", "writes_s", "commits_s", "commit_ms",
                     "writeback_kb", "dirty_kb", "probe_ms"]:
            def avg(keys):
                return mean([float(r[name]) for k in keys for r in bins[k] if r.get(name)])
            row[name] = "%.2f / %.2f" % (avg(outliers), avg(rest))
        out.append(row)
    write_dicts("lab-outliers.csv", out)
    for row in out:
        print("idle outliers %-34s %s of %s s over 2 x the median peak (%s ms; outliers %s ms); outliers / rest: %s"
              % (row["cell"], row["outlier_seconds"], row["idle_seconds"], row["median_peak_ms"], row["outlier_peak_ms"],
                 ", ".join("%s %s" % (k, row[k]) for k in list(row)[5:])))


def plot(summary, oracle):
    oracle = [o for o in oracle if o["cell"].endswith("-rates")]
    cells = [o["cell"] for o in oracle]
    if not cells:
        return
    data = os.path.join(benchlib.RESULTS, "lab-plot.dat")
    with open(data, "w") as out:
        for cell in cells:
            for row in summary:
                if row["cell"] == cell and row["tool"] != "idle":
                    out.write('"%s" %s %s %s %s %s\n' % (row["tool"].replace("rate:", ""), max(1.0, float(row["files_per_s"])),
                                                        row["ratio"], row["ratio_lo"], row["ratio_hi"],
                                                        100 * float(row["share"])))
            out.write("\n\n")
    columns = min(3, len(cells))
    panels = []
    for index, o in enumerate(oracle):
        noise = [r for r in summary if r["cell"] == o["cell"] and r["tool"] == "idle"]
        band = ("set object 1 rect from graph 0, first %s to graph 1, first %s fc rgb '#e8e8e8' fs solid noborder behind"
                % (noise[0]["ratio_lo"], noise[0]["ratio_hi"])) if noise else ""
        mark = float(o["oracle_files_per_s"])
        arrow = ("set arrow 2 from first %f, graph 0 to first %f, graph 1 nohead lw 2 lc rgb '#2ca02c'\n"
                 "set label 2 'oracle %.0f/s' at first %f, graph 0.93 font ',8' tc rgb '#2ca02c'" % (mark, mark, mark, mark * 1.1)
                 if mark > 0 else "unset arrow 2\nset label 2 'oracle: none' at graph 0.03, graph 0.93 font ',8' tc rgb '#2ca02c'")
        panels.append("""unset object 1
%s
%s
set title '%s'
plot '%s' index %d using 2:3:4:5 with yerrorbars pt 7 lc rgb '#d62728' title 'p99 / idle p99 (median, 95%% CI)', \\
     '' index %d using 2:3:1 with labels offset 0.8,0.6 left font ',7' notitle, \\
     '' index %d using 2:6 axes x1y2 with points pt 4 lc rgb '#1f77b4' title '1 s windows over 1.1x (%%, right)'
""" % (band, arrow, o["cell"], data, index, index, index))
    rows_ = (len(cells) + columns - 1) // columns
    benchlib.gnuplot("""
set terminal pngcairo size %d,%d noenhanced
set output '%s'
set multiplot layout %d,%d title 'Harm against files deleted per second on the disk lab (grey: the idle-over-idle noise interval)'
set logscale x
set logscale y
set xrange [30:200000]
set yrange [0.3:1000]
set y2range [0:100]
set ytics nomirror
set y2tics 0,20,100
set grid
set key bottom right font ',7'
set xlabel 'files deleted per second'
set arrow 1 from graph 0, first 1.1 to graph 1, first 1.1 nohead dashtype 2 lc rgb '#888888'
%s
unset multiplot
""" % (460 * columns, 380 * rows_, os.path.join(benchlib.RESULTS, "lab-harm.png"), rows_, columns, "".join(panels)))
    os.remove(data)


def main():
    if os.geteuid() != 0:
        sys.exit("the disk lab needs root")
    command = sys.argv[1] if len(sys.argv) > 1 else "quick"
    if command == "report":
        report()
        return
    benchlib.prepare()
    if command == "quick":
        cells = QUICK
    elif command == "matrix":
        cells = matrix(sys.argv[2:] or MATRIX_DISKS)
    elif command == "cell":
        disk, foreground, rounds, seconds = sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
        cells = [(disk, foreground, rounds, seconds, sys.argv[6:])]
    else:
        sys.exit(__doc__)
    began = time.time()
    for cell in cells:
        run_cell(*cell)
        print("(%.1f minutes so far)" % ((time.time() - began) / 60), flush=True)
    report()


if __name__ == "__main__":
    main()
