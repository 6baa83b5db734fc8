#!/usr/bin/env python3
"""Harm to foreground work: the 99th percentile latency of small synchronous writes (fio, 4 KiB
O_SYNC random writes, one at a time) alone, while `rm -rf` removes a tree of 100,000 files in
1,000 folders, and while kestrin works on an identical tree.

    python3 bench/harm.py [files] [folders] [rounds] [kestrin seconds]   (default 100000 1000 5 20)

Only the writes that complete while the remover runs count. rm -rf runs to its end; kestrin, which
yields to the foreground writes and could take hours with them running, is measured over its
first `kestrin seconds` and then stopped. Rounds alternate the two. Goal: kestrin's p99 / idle
p99 <= 1.1; rm -rf's ratio is reported beside it.
"""

import glob
import os
import signal
import subprocess
import sys
import time

import benchlib


class Foreground:
    """fio's small synchronous writes, each one's completion time and latency logged."""

    def __init__(self, work, tag):
        self.prefix = os.path.join(work, "fg-" + tag)
        self.process = subprocess.Popen(
            ["fio", "--name=fg", "--filename=" + os.path.join(work, "fg.bin"), "--rw=randwrite", "--bs=4k",
             "--size=64M", "--ioengine=psync", "--sync=1", "--time_based", "--runtime=3600",
             "--write_lat_log=" + self.prefix, "--log_unix_epoch=1", "--output=/dev/null"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.process.send_signal(signal.SIGINT)  # fio ends the job and writes its logs
        self.process.wait()

    def p99_ms(self, start, end):
        """p99 completion latency of the writes that completed between `start` and `end` (epoch s)."""
        latencies = []
        for path in glob.glob(self.prefix + "_clat*.log"):
            with open(path) as log:
                for line in log:
                    fields = line.split(",")
                    at = int(fields[0]) / 1000.0
                    if start <= at <= end:
                        latencies.append(int(fields[1]) / 1e6)
        latencies.sort()
        if not latencies:
            sys.exit("no foreground writes logged")
        return latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))], len(latencies)


def measure(work, tag, action):
    """Runs the foreground writes, lets them settle, runs `action` and returns the p99 over it."""
    foreground = Foreground(work, tag)
    time.sleep(3)
    start = time.time()
    extra = action()
    end = time.time()
    time.sleep(0.5)
    foreground.stop()
    p99, count = foreground.p99_ms(start, end)
    return p99, count, end - start, extra


def main():
    files, folders, rounds, kestrin_seconds = benchlib.arguments(100000, 1000, 5, 20.0)
    benchlib.prepare()
    work = benchlib.scratch("harm")
    rows = []
    results = {"idle": [], "rm -rf": [], "kestrin": []}
    try:
        for round_ in range(1, rounds + 1):
            for_kestrin, for_rm = benchlib.twin_trees(work, round_, files, folders)

            def idle():
                time.sleep(10)
                return ""

            def remove():
                subprocess.run(["rm", "-rf", for_rm], check=True)
                return "all %d files" % files

            def paced():
                console = os.path.join(work, "console.txt")
                with open(console, "wb") as out:
                    process = subprocess.Popen([benchlib.KESTRIN, for_kestrin], stderr=out, cwd=work)
                    try:
                        process.wait(timeout=kestrin_seconds)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
                with open(console, "rb") as out:
                    text = out.read()
                usage = benchlib.readings(console)
                mean = sum(usage) / len(usage) if usage else 0
                return "%d files, mean reading %.0f %%" % (text.count(b"[Deleted]"), mean)

            order = [("idle", idle)] + ([("rm -rf", remove), ("kestrin", paced)] if round_ % 2
                                        else [("kestrin", paced), ("rm -rf", remove)])
            for name, action in order:
                p99, count, seconds, extra = measure(work, "%s-%d" % (name.replace(" ", ""), round_), action)
                results[name].append(p99)
                rows.append((round_, name, "%.3f" % p99, count, "%.1f" % seconds, extra))
                print("round %d %-8s p99 %.2f ms over %d writes in %.1f s %s" % (round_, name, p99, count, seconds, extra),
                      flush=True)
            benchlib.remove_tree(for_rm)
            benchlib.remove_tree(benchlib.relocated_path(for_kestrin))
            benchlib.remove_tree(for_kestrin)
    finally:
        benchlib.remove_tree(work)

    benchlib.write_csv("harm.csv", ["round", "during", "p99_ms", "writes", "seconds", "remover"], rows)
    idle_p99 = benchlib.spread(results["idle"])
    table = []
    for name in ("idle", "rm -rf", "kestrin"):
        median, low, high = benchlib.spread(results[name])
        table.append([name, "%.2f (%.2f-%.2f)" % (median, low, high), "%.2f" % (median / idle_p99[0])])
    benchlib.print_table("Foreground 4 KiB O_SYNC writes, p99 latency in ms, %d rounds (median, min-max)" % rounds,
                         ["during", "p99 ms", "ratio to idle"], table)
    print("kestrin ratio %.2f (goal <= 1.1); rm -rf ratio %.2f"
          % (benchlib.spread(results["kestrin"])[0] / idle_p99[0], benchlib.spread(results["rm -rf"])[0] / idle_p99[0]))


if __name__ == "__main__":
    main()
