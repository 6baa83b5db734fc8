"""One run by hand on one lab disk: kestrin --pace=adaptive (or nothing) beside a lab foreground,
with kestrin's console time-stamped and the foreground's p99 in each second of the run.

    python3 bench/labprobe.py DISK SECONDS BINARY|idle CONSOLE [--trees N] [--latency-probe]

DISK is a lab disk (bench/labdisks.py: nbd-cloud-ext4, nbd-hdd-ext4, ...), brought up fresh and
taken down after; the tree is 15,000 empty files in 150 folders, as a lab cell makes them;
BINARY is the kestrin to run, or `idle` for none (the noise of the per-second figure); CONSOLE is
where kestrin's console goes (off the lab disk), each line with the seconds since its start.
`--trees N` makes N - 1 more trees beside it (a lab round makes one for each tool);
`--latency-probe` runs the lab's own latency probe (a 4 KiB write and fdatasync every 500 ms)
as a cell does. It prints the foreground's p99 in the 5 s before the run, its p99 in each second
of it, and the median of those over the first. Run it alone on the machine, like any benchmark.
"""
import argparse
import os
import statistics
import subprocess
import threading
import time

import benchlib
from labcells import FOREGROUND_PRIORITY, foreground_options, make_lab_tree, settle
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
        make_lab_tree(tree, 15000, 101)
        for i in range(1, args.trees):
            make_lab_tree(os.path.join(cache, "u%d" % i), 3800, 101 + i)
        settle(disk.mount)
        if args.latency_probe:
            probe = Probe(work)
            probe.start()
        fg = benchlib.Foreground(work, "labprobe", foreground_options(FOREGROUND, disk), FOREGROUND_PRIORITY)
        time.sleep(6)
        command = ["sleep", str(args.seconds)] if args.binary == "idle" else \
            ["unshare", "-n", args.binary, "--pace=adaptive", tree]
        with open(args.console, "wb") as console:
            run = subprocess.Popen(command, stderr=subprocess.PIPE, cwd=work)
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
        before = benchlib.p99([ms for t, ms in latencies if started - 5 <= t < started])
        print("idle p99 %.3f" % before)
        seconds = []
        for s in range(int(args.seconds)):
            window = [ms for t, ms in latencies if started + s <= t < started + s + 1]
            seconds.append(benchlib.p99(window) if window else 0)
            print("second %2d p99 %.3f n %d" % (s, seconds[-1], len(window)))
        print("median per-second p99 over idle %.3f" % (statistics.median(seconds) / before))
    finally:
        if probe:
            probe.stop()
        benchlib.Foreground.stop_all()
        disk.down()


if __name__ == "__main__":
    main()
