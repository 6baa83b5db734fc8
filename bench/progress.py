#!/usr/bin/env python3
"""A long run a person can follow: what `kestrin --quiet` prints over a run, and how right the
time left it gives is.

    python3 bench/progress.py [files] [folders] [rounds] [pace]     (default 60000 600 2 table)

Each round makes a tree of empty files in $KESTRIN_BENCH_DIR (default /var/tmp) and removes it
with `kestrin --quiet --pace=PACE`, reading its console as it comes. For each progress line
after the first tenth of the run, the time left it gives is set against the time the run really
still took. A steady run: PACE adaptive on a tmpfs, where kestrin has no disk to measure and
deletes a steady 200 files a second. Goals: the console under 20 KB for 60,000 files; a
progress line at least every 10 s once the deletion starts; after the first tenth, the time
left within 20 % of the real remaining time on a steady run. Results:
bench/results/progress-PACE.csv.
"""

import os
import re
import subprocess
import time

import benchlib

LEFT = re.compile(rb"about (?:(\d+) d )?(?:(\d+) h )?(?:(\d+) min )?(?:([\d.]+) s)? ?left$")


def seconds_left(line):
    match = LEFT.search(line.rstrip())
    if not match:
        return None
    d, h, m, s = (float(g) if g else 0.0 for g in match.groups())
    return ((d * 24 + h) * 60 + m) * 60 + s


def one_run(tree, cwd, pace):
    """Runs kestrin --quiet on `tree`; (seconds, console bytes, [(at, line)])."""
    start = time.monotonic()
    process = subprocess.Popen(["unshare", "-n", benchlib.KESTRIN, "--quiet", "--pace=" + pace, tree], stderr=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, cwd=cwd)
    lines, size = [], 0
    for line in process.stderr:
        size += len(line)
        lines.append((time.monotonic() - start, line))
    process.wait()
    if process.returncode != 0:
        raise SystemExit("kestrin ended with %d" % process.returncode)
    return time.monotonic() - start, size, lines


def main():
    files, folders, rounds, pace = benchlib.arguments(60000, 600, 2, "table")
    benchlib.prepare()
    work = benchlib.scratch("progress")
    rows = []
    try:
        for round_ in range(1, rounds + 1):
            tree = os.path.join(work, "cache", "kestrin-progress-%d-%d" % (os.getpid(), round_))
            benchlib.make_tree(tree, files, folders)
            os.sync()
            total, size, lines = one_run(tree, work, pace)
            benchlib.remove_tree(benchlib.relocated_path(tree))
            progress = [(at, line) for at, line in lines if line.startswith(b"Progress: ")]
            begun = next(at for at, line in lines if b"] Total files to delete:" in line)
            times = [begun] + [at for at, _ in progress] + [total]
            gap = max(b - a for a, b in zip(times, times[1:]))
            errors = []
            for at, line in progress:
                said = seconds_left(line)
                if at >= total / 10 and said is not None and total - at > 0:
                    errors.append((said - (total - at)) / (total - at))
            worst = max((abs(e) for e in errors), default=float("nan"))
            summary = any(line.startswith(b"Summary: files=%d " % files) for _, line in lines)
            rows.append((round_, files, "%.1f" % total, size, len(lines), len(progress), "%.1f" % gap,
                         len(errors), "%.1f" % (100 * worst), "yes" if summary else "no"))
            print("round %d: %d files in %.1f s, console %d bytes in %d lines, %d progress lines (longest gap %.1f s), "
                  "time left off by at most %.1f %% over %d lines after the first tenth, summary %s"
                  % (round_, files, total, size, len(lines), len(progress), gap, 100 * worst, len(errors),
                     "names them all" if summary else "MISSING"), flush=True)
    finally:
        benchlib.remove_tree(work)
    benchlib.write_csv("progress-%s.csv" % pace, ["round", "files", "seconds", "console_bytes", "console_lines", "progress_lines",
                                        "longest_gap_s", "lines_judged", "worst_time_left_error_pct", "summary"], rows)


if __name__ == "__main__":
    main()
