#!/usr/bin/env python3
"""Overhead at idle: kestrin's wall time against its floor, the pauses the pacing table asks for
at an idle disk (one 20 ms pause per batch of 100) plus `rm -rf` of an identical tree.

    python3 bench/overhead.py [files] [folders] [rounds]     (default 100000 1000 5)

Each round makes two identical trees and removes one with kestrin and one with rm -rf, the order
alternating. Goal: kestrin / floor <= 1.05.
"""

import os

import benchlib


def main():
    files, folders, rounds = benchlib.arguments(100000, 1000, 5)
    benchlib.prepare()
    work = benchlib.scratch("overhead")
    rows, kestrin_times, rm_times, all_readings = [], [], [], []
    try:
        for round_ in range(1, rounds + 1):
            for_kestrin, for_rm = benchlib.twin_trees(work, round_, files, folders)
            console = os.path.join(work, "console-%d.txt" % round_)
            order = ["kestrin", "rm"] if round_ % 2 else ["rm", "kestrin"]
            for tool in order:
                if tool == "kestrin":
                    seconds = benchlib.run_kestrin(for_kestrin, console, cwd=work)
                    kestrin_times.append(seconds)
                    all_readings += benchlib.readings(console)
                    benchlib.remove_tree(benchlib.relocated_path(for_kestrin))
                else:
                    seconds = benchlib.timed(["rm", "-rf", for_rm])
                    rm_times.append(seconds)
                rows.append((round_, tool, "%.3f" % seconds))
                os.sync()
            print("round %d: kestrin %.2f s, rm -rf %.2f s" % (round_, kestrin_times[-1], rm_times[-1]), flush=True)
    finally:
        benchlib.remove_tree(work)

    benchlib.write_csv("overhead.csv", ["round", "tool", "seconds"], rows)
    k_med, k_min, k_max = benchlib.spread(kestrin_times)
    r_med, r_min, r_max = benchlib.spread(rm_times)
    pauses = benchlib.pauses_floor(files)
    floor = pauses + r_med
    idle = sum(1 for value in all_readings if value < 30)
    benchlib.print_table(
        "Overhead at idle: %d files in %d folders, %d rounds (median, min-max)" % (files, folders, rounds),
        ["", "seconds", "files/s"],
        [["kestrin", "%.2f (%.2f-%.2f)" % (k_med, k_min, k_max), "%.0f" % (files / k_med)],
         ["rm -rf", "%.2f (%.2f-%.2f)" % (r_med, r_min, r_max), "%.0f" % (files / r_med)],
         ["floor = pauses %.2f + rm -rf" % pauses, "%.2f" % floor, ""]])
    print("readings below 30 %%: %d of %d batches" % (idle, len(all_readings)))
    print("ratio kestrin / floor: %.3f (goal <= 1.05)" % (k_med / floor))


if __name__ == "__main__":
    main()
