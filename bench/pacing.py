#!/usr/bin/env python3
"""The table pace under real load. fio saturates the disk with direct writes (bounded in size
and time, on a file in the scratch folder) while kestrin deletes a tree; then kestrin runs on an
idle disk; then the load switches on and off every few seconds during one long run, and a plot
shows the reading, the batch size and the files deleted per second over time.

    python3 bench/pacing.py

Goals: under load, >= 90 % of batches read 80 or more; at idle, >= 95 % read below 30.
"""

import os
import subprocess
import sys
import threading
import time

import benchlib


def fio_load(work, seconds):
    """Direct sequential writes of 1 MiB, 4 in flight, over a 1 GiB file, for `seconds`."""
    return subprocess.Popen(
        ["fio", "--name=load", "--filename=" + os.path.join(work, "load.bin"), "--rw=write", "--bs=1M",
         "--direct=1", "--ioengine=libaio", "--iodepth=4", "--size=1G", "--time_based",
         "--runtime=%d" % seconds, "--output=/dev/null"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def traced_run(folder, cwd, start):
    """Runs kestrin on `folder`, noting when each console line arrives. Returns the batches as
    (seconds since `start`, reading, files deleted in the batch)."""
    process = subprocess.Popen([benchlib.KESTRIN, folder], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=cwd)
    batches = []
    for line in process.stderr:
        if line.startswith(b"Disk usage: "):
            batches.append([time.monotonic() - start, float(line.split()[2]), 0])
        elif line.startswith(b"[Deleted]") and batches:
            batches[-1][2] += 1
    if process.wait() != 0:
        sys.exit("kestrin failed")
    return batches


def share(batches, test):
    return sum(1 for batch in batches if test(batch[1])) / float(len(batches))


def main():
    benchlib.prepare()
    work = benchlib.scratch("pacing")
    try:
        # Saturated: few files, since each batch of 5 is followed by a 500 ms pause.
        tree = os.path.join(work, "loaded")
        benchlib.make_tree(tree, 300, 10)
        os.sync()
        load = fio_load(work, 120)
        time.sleep(3)  # let the load reach the disk
        loaded = traced_run(tree, work, time.monotonic())
        load.terminate()
        load.wait()
        benchlib.remove_tree(benchlib.relocated_path(tree))

        tree = os.path.join(work, "idle")
        benchlib.make_tree(tree, 20000, 200)
        os.sync()
        time.sleep(2)
        idle = traced_run(tree, work, time.monotonic())
        benchlib.remove_tree(benchlib.relocated_path(tree))

        # Switching: 3 s of load, 3 s without, for as long as the run lasts.
        tree = os.path.join(work, "switching")
        benchlib.make_tree(tree, 60000, 600)
        os.sync()
        time.sleep(2)
        stop = threading.Event()
        load_spans = []
        start = time.monotonic()

        def switch_load():
            while not stop.is_set():
                began = time.monotonic() - start
                fio = fio_load(work, 3)
                fio.wait()
                load_spans.append((began, time.monotonic() - start))
                stop.wait(3)

        switcher = threading.Thread(target=switch_load)
        switcher.start()
        switching = traced_run(tree, work, start)
        stop.set()
        switcher.join()
        benchlib.remove_tree(benchlib.relocated_path(tree))
    finally:
        benchlib.remove_tree(work)

    benchlib.write_csv("pacing-batches.csv", ["phase", "seconds", "reading", "batch_files"],
                       [(phase, "%.3f" % t, "%.1f" % r, n)
                        for phase, batches in (("loaded", loaded), ("idle", idle), ("switching", switching))
                        for t, r, n in batches])
    per_second = {}
    for t, _, n in switching:
        per_second[int(t)] = per_second.get(int(t), 0) + n
    last = int(switching[-1][0]) if switching else 0
    benchlib.write_csv("pacing-rate.csv", ["second", "files_deleted"],
                       [(s, per_second.get(s, 0)) for s in range(last + 1)])
    benchlib.write_csv("pacing-load.csv", ["from", "to"], [("%.2f" % a, "%.2f" % b) for a, b in load_spans])
    plot(last)

    busy = share(loaded, lambda r: r >= 80)
    calm = share(idle, lambda r: r < 30)
    benchlib.print_table("Table pacing", ["phase", "batches", "share", "goal"],
                         [["fio direct writes", len(loaded), "%.1f %% read >= 80" % (100 * busy), ">= 90 %"],
                          ["idle disk", len(idle), "%.1f %% read < 30" % (100 * calm), ">= 95 %"]])
    print("switching load: %d batches over %.0f s; plot in bench/results/pacing.png" %
          (len(switching), switching[-1][0] if switching else 0))


def plot(last):
    rects = []
    with open(os.path.join(benchlib.RESULTS, "pacing-load.csv")) as spans:
        next(spans)
        for i, line in enumerate(spans, 1):
            a, b = line.strip().split(",")
            rects.append("set object %d rect from %s, graph 0 to %s, graph 1 fc rgb '#ffe0e0' fs solid noborder behind" % (i, a, b))
    objects = "\n".join(rects)
    script = """
set terminal pngcairo size 1000,800 noenhanced
set output '{out}/pacing.png'
set datafile separator ','
set multiplot layout 3,1 title 'kestrin under a load switched on (shaded) and off every 3 s'
set xrange [0:{last}]
set grid
{objects}
set ylabel 'disk busy %'
set yrange [0:105]
plot '< grep ^switching {out}/pacing-batches.csv' using 2:3 with steps lw 2 title 'Disk usage reading'
set ylabel 'files in batch'
set yrange [0:110]
plot '< grep ^switching {out}/pacing-batches.csv' using 2:4 with impulses lw 2 title 'batch size'
set ylabel 'files/s'
set xlabel 'seconds'
set autoscale y
plot '{out}/pacing-rate.csv' using 1:2 every ::1 with steps lw 2 title 'files deleted per second'
unset multiplot
""".format(out=benchlib.RESULTS, last=last + 1, objects=objects)
    benchlib.gnuplot(script)


if __name__ == "__main__":
    main()
