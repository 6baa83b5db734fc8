"""Measuring one cell of the disk lab: the foreground on a fresh lab disk, rounds of tools
(nothing, a steady or bursting rate, rm -rf, kestrin) with an idle window before each, the
sampler of what a pace could read every 100 ms, and the harm each tool did to the foreground's
latency. Writes bench/results/lab-raw-TAG.csv and lab-trace-TAG.csv (see bench/lab.py).
"""

import bisect
import csv
import os
import statistics
import subprocess
import tempfile
import time

import benchlib
from labdisks import Disk
from signals import Probe, Recorder, steps_for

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


SIGNALS = ["request_ms", "in_flight", "busy_pct", "writes_s", "write_kb_s", "commits_s", "commit_ms", "commit_window_ms", "log_writes_s", "log_forces_s",
           "force_sleeps_s", "dirty_kb", "writeback_kb", "psi_io_some", "psi_io_full", "psi_cpu_some",
           "running", "probe_ms"]

# The foreground runs in the real-time class, so that the other work on this shared 2-core
# machine does not set its p99 (it waits on its I/O almost all the time, so it starves nobody).
# KESTRIN_LAB_FOREGROUND_PRIORITY="" runs it as any other process.
FOREGROUND_PRIORITY = os.environ.get("KESTRIN_LAB_FOREGROUND_PRIORITY", "chrt -f 1").split()


def foreground_options(name, disk):
    """fio's options for a foreground. "paced X" is X at a twelfth of the disk's IOPS cap (a sync
    write costs the capped disk about five requests: data, journal, flushes, so that is about 40 %
    of it), open loop: the throttled disks have no latency of their own below the cap, so a
    closed-loop foreground runs into the cap alone and its p99 is the throttle's wait; for those
    the figure is the throughput (ops). On an nbd disk the cap is its model's IOPS (its delays
    alone, a deep queue)."""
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
               "commits_s": None, "commit_ms": None, "commit_window_ms": None, "log_writes_s": None, "log_forces_s": None, "force_sleeps_s": None}
        if j0 and j1:
            row["commits_s"] = (j1[0] - j0[0]) / dt
            # The journal's own running average of its recent commits (each new one weighs 1/4),
            # and the mean of those that ended in this window, as kestrin takes it from that.
            row["commit_ms"] = j1[1] / 1000.0
            new = j1[0] - j0[0]
            if new > 0:
                weight = 0.75 ** min(new, 100)
                row["commit_window_ms"] = max(0.001, (j1[1] - weight * j0[1]) / (1 - weight) / 1000.0)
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
    if kind[0].startswith("adaptive@"):
        # Another build of kestrin, side by side with this one (a build directory, relative to
        # the repository or absolute): adaptive@build-old.
        build = os.path.join(benchlib.REPO, kind[0][len("adaptive@"):])
        return ["unshare", "-n", os.path.join(build, "kestrin"), "--pace=adaptive", tree]
    if kind[0] == "table":
        return ["unshare", "-n", benchlib.KESTRIN, tree]
    raise SystemExit("unknown tool: " + tool)


def count_files(*roots):
    return sum(len(files) for root in roots if os.path.isdir(root) for _, _, files in os.walk(root))


# KESTRIN_LAB_CONSOLES=DIR: kestrin's console of each run is kept there (off the lab disk), as
# DIR/TAG-ROUND-TOOL.txt, for its "Pace:" lines.
CONSOLES = os.environ.get("KESTRIN_LAB_CONSOLES")


def run_tool(tool, tree, cwd, limit, console_name=None):
    """Runs `tool` for at most `limit` seconds; (start, seconds it ran, files deleted, files
    deleted a second in the run's second half: kestrin's alone, from its console, after its
    climb from the bottom; None for the others)."""
    before = count_files(tree)
    start = time.time()
    if tool == "idle":
        time.sleep(limit)
        return start, limit, 0, None
    if tool.startswith(("adaptive", "table")):
        # Its console, each line time-stamped: kept where asked, else only read.
        if CONSOLES and console_name:
            os.makedirs(CONSOLES, exist_ok=True)
            console = os.path.join(CONSOLES, console_name.replace("/", "_") + ".txt")
        else:
            console = os.path.join(tempfile.gettempdir(), "kestrin-lab-console.txt")
        start, ran, deleted_at = benchlib.run_for_stamped(command_for(tool, tree), cwd, limit, console)
        late = sum(1 for at in deleted_at if limit / 2 <= at < limit) / (limit / 2)
    else:
        start, ran = benchlib.run_for(command_for(tool, tree), cwd, limit)
        late = None
    left = count_files(tree, benchlib.relocated_path(tree))
    return start, ran, before - left, late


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
    # KESTRIN_LAB_KIND names the cell's files instead (a cell of its own beside others of the
    # same disk and foreground, whose files it must not overwrite).
    kind = os.environ.get("KESTRIN_LAB_KIND") or ("shapes" if any(t.startswith("burst") for t in tools) else "rates")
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


# A tool's idle window in which other work waited for the processors more than this share of the
# time (CPU pressure, some) does not measure the disk: its row is kept but marked under_load, left
# out of every figure, and the cell takes another round in its place.
UNDER_LOAD_PCT = float(os.environ.get("KESTRIN_LAB_UNDER_LOAD", "10"))
# KESTRIN_LAB_DECIDE=N: after the rounds asked for, add rounds (up to N in all) until every tool's
# p99 ratio is decided at the goal of 1.1: its 95 % interval wholly below or wholly above it.
DECIDE_ROUNDS = int(os.environ.get("KESTRIN_LAB_DECIDE", "0"))
GOAL = 1.10


def verdicts(rows):
    """Each tool's p99 ratio over the rows not taken under load: (median, low, high, verdict)."""
    from labreport import bootstrap_median
    found = {}
    for tool in dict.fromkeys(r["tool"] for r in rows):
        ratios = [float(r["ratio"]) for r in rows if r["tool"] == tool and r.get("under_load") != "1"]
        median, low, high = bootstrap_median(ratios)
        verdict = "below %.2f" % GOAL if high < GOAL else "above %.2f" % GOAL if low > GOAL else "undecided"
        found[tool] = (median, low, high, verdict, len(ratios))
    return found


def enough_rounds(rows, taken, asked):
    """The rounds asked for, each tool's rows not under load counted; then, with DECIDE_ROUNDS,
    more until every tool is decided at GOAL or DECIDE_ROUNDS rounds are taken."""
    if taken == 0:
        return False
    found = verdicts(rows)
    counted = min(n for *_, n in found.values())
    if counted < asked:
        return taken >= max(asked, DECIDE_ROUNDS) + asked  # retakes have a bound too
    if DECIDE_ROUNDS <= taken:
        return True
    return all(v[3] != "undecided" for v in found.values())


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
        round_ = 0
        while not enough_rounds(rows, round_, rounds):
            round_ += 1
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
                start, ran, deleted, late = run_tool(tool, trees.get(tool, ""), work, seconds, "%s-%d-%s" % (tag, round_, tool))
                time.sleep(max(0.0, start + seconds - time.time()) + after)
                measured.append((tool, idle_start, start, ran, deleted, late))
                segments.append((round_, tool, idle_start, start, start + seconds, start + seconds + after))
            fg.stop()
            latencies = fg.samples()
            all_latencies += latencies
            pressure = trace_rows(sampler.samples[-int((len(order) * (2 * seconds + after) + 10) * 12):])

            def cpu(begin, end):
                """Others' share of the processors: the mean CPU pressure (some) between begin and end."""
                return mean([r["psi_cpu_some"] for r in pressure if begin <= r["t"] < end])

            for tool, idle_start, start, ran, deleted, late in measured:
                idle_p99, idle_ops = window_p99(latencies, idle_start, idle_start + seconds)
                p99, ops = window_p99(latencies, start, start + seconds)
                after_p99, _ = window_p99(latencies, start + seconds, start + seconds + after)
                ones = windows_p99(latencies, start, start + seconds + after, 1.0)
                share = sum(1 for v in ones if v > 1.1 * idle_p99) / len(ones) if ones else float("nan")
                worst = max(ones) / idle_p99 if ones else float("nan")
                rate = deleted / ran if ran > 0 and tool != "idle" else 0.0
                row = {"disk": disk_name, "foreground": foreground, "round": round_, "tool": tool,
                       "seconds": seconds, "load": load, "files_per_s": "%.0f" % rate, "deleted": deleted,
                       "late_files_per_s": "%.0f" % late if late is not None else "",
                       "idle_p99_ms": "%.3f" % idle_p99, "p99_ms": "%.3f" % p99, "ratio": "%.3f" % (p99 / idle_p99),
                       "after": "%.3f" % (after_p99 / idle_p99), "share": "%.3f" % share, "worst": "%.3f" % worst,
                       "ops": "%.3f" % (ops / idle_ops if idle_ops else float("nan")),
                       "cpu_pressure_idle": "%.1f" % cpu(idle_start, start), "cpu_pressure": "%.1f" % cpu(start, start + seconds),
                       "under_load": "1" if cpu(idle_start, start) > UNDER_LOAD_PCT else "0"}
                rows.append(row)
                print("round %d %-14s %6.0f files/s%s  p99 %.3f over %.3f ms: %.2fx, after %.2fx, 1 s windows over 1.1x %.0f %%, "
                      "worst %.2fx, ops %.2f (load %s)" % (round_, tool, rate,
                                                           " (%.0f in its second half)" % late if late is not None else "",
                                                           p99, idle_p99, p99 / idle_p99,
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
    for tool, (median, low, high, verdict, counted) in verdicts(rows).items():
        print("%-24s p99 over idle %.3f [%.3f-%.3f] over %d rounds: %s" % (tool, median, low, high, counted, verdict), flush=True)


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
