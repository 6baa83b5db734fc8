#!/usr/bin/env python3
"""Whole-run memory at scale: kestrin on a tree of ten million empty files.

    python3 bench/runmemory.py [files] [folders] [seconds]     (default 10000000 10000 120)

Starts kestrin on the tree, waits for its total line (the listing is done and the list complete),
then follows its peak resident memory (VmHWM) while it deletes for `seconds`, stops it and
clears up. Nothing the run holds grows after the listing, so the peak of the whole run is
reached by then; a full run at an idle disk's pace (about 4,500 files a second) would take 40
minutes.

Goal: the run's peak resident memory stays under 1 GiB.
"""

import os
import subprocess
import threading
import time

import benchlib


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    files, folders, seconds = benchlib.arguments(10000000, 10000, 120)
    benchlib.prepare()
    work = benchlib.scratch("runmemory")
    folder = os.path.join(work, "kestrin-runmemory-%d" % os.getpid())
    relocated = benchlib.relocated_path(folder)
    try:
        started = time.perf_counter()
        benchlib.make_tree(folder, files, folders)
        print("made %d files in %.0f s" % (files, time.perf_counter() - started), flush=True)

        process = subprocess.Popen([benchlib.KESTRIN, folder], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=work)
        started = time.perf_counter()
        total_line = b""
        for line in process.stderr:
            if b"Total files to delete" in line:
                total_line = line.strip()
                break
        listed = time.perf_counter() - started
        # The console keeps coming; it is read and dropped so that the run never waits on it.
        threading.Thread(target=lambda: [None for _ in process.stderr], daemon=True).start()
        at_total = status_kib(process.pid, "VmHWM")
        deadline = time.perf_counter() + seconds
        peak = at_total
        while time.perf_counter() < deadline and process.poll() is None:
            peak = max(peak, status_kib(process.pid, "VmHWM"))
            time.sleep(1)
        rss = status_kib(process.pid, "VmRSS")
        process.kill()
        process.wait()
        benchlib.write_csv("runmemory.csv", ["files", "folders", "listing_s", "peak_kib_at_total", "peak_kib", "rss_kib_at_end", "followed_s"],
                           [(files, folders, "%.1f" % listed, at_total, peak, rss, seconds)])
    finally:
        for path in (relocated, folder, work):
            subprocess.run(["rm", "-rf", "--", path])

    print(total_line.decode(errors="replace"))
    benchlib.print_table(
        "kestrin on %d files in %d folders: listing took %.1f s; memory followed for %d s of deletion" % (files, folders, listed, seconds),
        ["", "KiB", "bytes per file"],
        [["peak when the total was printed", at_total, "%.0f" % (at_total * 1024.0 / files)],
         ["peak over the run followed", peak, "%.0f" % (peak * 1024.0 / files)],
         ["resident at the end", rss, ""]])
    print("peak %.0f MiB (goal < 1024 MiB)" % (peak / 1024.0))


if __name__ == "__main__":
    main()
