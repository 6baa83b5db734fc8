"""One run by hand on one lab disk: kestrin --pace=adaptive (or nothing) beside a lab foreground,
with kestrin's console time-stamped and the foreground's p99 in each second of the run.

    python3 bench/labprobe.py DISK SECONDS BINARY|idle|fixedrate:N|command:WORDS CONSOLE
        [--trees N] [--latency-probe] [--wait S] [--walk] [--cwd DIR] [--samples FILE]
        [--large-file MIB]

DISK is a lab disk (bench/labdisks.py: nbd-cloud-ext4, nbd-hdd-ext4, ...), brought up fresh and
taken down after; the tree is 15,000 empty files in 150 folders, as a lab cell makes them;
BINARY is the kestrin to run, `idle` for none (the noise of the per-second figure), `fixedrate:N`
the lab's fixed-rate deleter at N files in one burst a second, or `command:PROGRAM ARGS...` any
deleter (the tree's path goes after the first argument); CONSOLE is where its console goes (off
the lab disk), each line with the seconds since its start.
`--trees N` makes N - 1 more trees beside it (a lab round makes one for each tool);
`--latency-probe` runs the lab's own latency probe (a 4 KiB write and fdatasync every 500 ms)
as a cell does. `--wait S`: the foreground runs S seconds alone first (6 by default; a lab cell's
tool starts a minute or more after its tree was made, when this machine has let the tree's
metadata go from memory, so that deleting it reads the disk); `--walk`: the tree's folders are
read just before the run, as a cell counts its files; `--cwd`: where the tool runs (the lab
disk's work folder by default); `--samples FILE`: every latency, seconds from the run's start.
`--large-file MIB`: the tree is one file of MIB MiB instead (written and synced; LAB_DISK_MB must
leave room for it), to see what freeing its extents costs the foreground.
It prints the foreground's p99 in the 5 s before the run, its p99 in each second of it, the
median of those over the first, and the lab's own figure: the p99 of the run's first
min(SECONDS, S - 1) seconds over the p99 of as long a window just before it. Run it alone on the
machine, like any benchmark.
"""
import argparse
import os
import statistics
import subprocess
import threading
import time

import benchlib
from labcells import FIXEDRATE, FOREGROUND_PRIORITY, foreground_options, make_lab_tree, settle
from labdisks import Disk
from signals import Probe

FOREGROUND = "paced sync writes"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("disk")
    parser.add_argument("seconds", type=float)
    parser.add_argument("binary")
    parser.add_argument("console")
    parser.add_argument("--trees", type=int, default=1)
    parser.add_argument("--latency-probe", action="store_true")
    parser.add_argument("--wait", type=float, default=6.0)
    parser.add_argument("--samples")
    parser.add_argument("--walk", action="store_true")
    parser.add_argument("--cwd")
    parser.add_argument("--large-file", type=int)
    args = parser.parse_args()

    disk = Disk(args.disk)
    probe = None
    try:
        work = os.path.join(disk.mount, "work")
        cache = os.path.join(work, "cache")
        os.makedirs(cache)
        with open(os.path.join(work, "fg.bin"), "wb") as out:
            for _ in range(64):
                out.write(b"f" * (1 << 20))
            out.flush()
            os.fsync(out.fileno())
        tree = os.path.join(cache, "t")
        if args.large_file:
            os.makedirs(tree)
            with open(os.path.join(tree, "large.bin"), "wb") as out:
                block = os.urandom(1 << 20)
                for _ in range(args.large_file):
                    out.write(block)
                out.flush()
                os.fsync(out.fileno())
        else:
            make_lab_tree(tree, 15000, 101)
        for i in range(1, args.trees):
            make_lab_tree(os.path.join(cache, "u%d" % i), 3800, 101 + i)
        settle(disk.mount)
        if args.latency_probe:
            probe = Probe(work)
            probe.start()
        fg = benchlib.Foreground(work, "labprobe", foreground_options(FOREGROUND, disk), FOREGROUND_PRIORITY)
        time.sleep(args.wait)
        if args.binary == "idle":
            command = ["sleep", str(args.seconds)]
        elif args.binary.startswith("fixedrate:"):
            per_second = args.binary.split(":")[1]
            command = ["ionice", "-c3", "nice", "-n19", FIXEDRATE, tree, per_second, "1000"]
        elif args.binary.startswith("command:"):
            # Any deleter by hand: command:PROGRAM ARGS..., the tree appended after the first word.
            words = args.binary[len("command:"):].split()
            command = words[:2] + [tree] + words[2:]
        else:
            command = ["unshare", "-n", args.binary, "--pace=adaptive", tree]
        if args.walk:
            # What a lab cell does just before a tool: count the tree's files (its folders read).
            sum(len(files) for _, _, files in os.walk(tree))
        with open(args.console, "wb") as console:
            run = subprocess.Popen(command, stderr=subprocess.PIPE, cwd=args.cwd or work)
            started = time.time()

            def pump():
                for line in run.stderr:
                    console.write(b"%.3f " % (time.time() - started) + line)

            pumper = threading.Thread(target=pump)
            pumper.start()
            try:
                run.wait(timeout=args.seconds)
            except subprocess.TimeoutExpired:
                run.kill()
                run.wait()
            pumper.join()
        time.sleep(3)
        fg.stop()
        latencies = fg.samples()
        if args.samples:
            with open(args.samples, "w") as out:
                for t, ms in latencies:
                    out.write("%.3f %.3f\n" % (t - started, ms))
        before = benchlib.p99([ms for t, ms in latencies if started - 5 <= t < started])
        print("idle p99 %.3f" % before)
        seconds = []
        for s in range(int(args.seconds)):
            window = [ms for t, ms in latencies if started + s <= t < started + s + 1]
            seconds.append(benchlib.p99(window) if window else 0)
            print("second %2d p99 %.3f max %.3f n %d" % (s, seconds[-1], max(window) if window else 0, len(window)))
        print("median per-second p99 over idle %.3f" % (statistics.median(seconds) / before))
        # The lab's own figure: the whole run's p99 over that of as long a window before it.
        span = min(args.seconds, args.wait - 1)
        idle = benchlib.p99([ms for t, ms in latencies if started - span <= t < started])
        whole = benchlib.p99([ms for t, ms in latencies if started <= t < started + span])
        print("p99 of the first %.0f s over the %.0f s before: %.3f over %.3f ms: %.3f" % (span, span, whole, idle, whole / idle))
    finally:
        if probe:
            probe.stop()
        benchlib.Foreground.stop_all()
        disk.down()


if __name__ == "__main__":
    main()
