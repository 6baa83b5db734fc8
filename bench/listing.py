#!/usr/bin/env python3
"""Listing speed and memory: kestrin's file lister over a tree of a million files (paths of about
60 characters) against `find DIR -type f`, with a warm cache; and the lister's peak resident
memory per listed file.

    python3 bench/listing.py [files] [folders] [rounds]     (default 1000000 1000 5)

Goals: lister / find <= 1.0; peak memory <= 64 bytes per listed file.
"""

import os
import re
import subprocess

import benchlib

LISTFILES = os.path.join(benchlib.BUILD, "bench", "listfiles")


def peak_rss_kib(folder):
    """Maximum resident set size of one listing, from /usr/bin/time -v."""
    result = subprocess.run(["/usr/bin/time", "-v", LISTFILES, folder], capture_output=True, text=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))


def main():
    files, folders, rounds = benchlib.arguments(1000000, 1000, 5)
    benchlib.prepare()
    work = benchlib.scratch("listing")
    tree = os.path.join(work, "tree")
    try:
        benchlib.make_tree(tree, files, folders, name_length=60)
        sample = next(os.scandir(os.path.join(tree, "d0000"))).path
        subprocess.run(["find", tree, "-type", "f"], stdout=subprocess.DEVNULL, check=True)  # warm the cache

        rows, lister_times, find_times = [], [], []
        for round_ in range(1, rounds + 1):
            order = ["lister", "find"] if round_ % 2 else ["find", "lister"]
            for tool in order:
                if tool == "lister":
                    seconds = benchlib.timed([LISTFILES, tree], stdout=subprocess.DEVNULL)
                    lister_times.append(seconds)
                else:
                    seconds = benchlib.timed(["find", tree, "-type", "f"], stdout=subprocess.DEVNULL)
                    find_times.append(seconds)
                rows.append((round_, tool, "%.3f" % seconds))
        benchlib.write_csv("listing.csv", ["round", "tool", "seconds"], rows)

        empty = os.path.join(work, "one")
        benchlib.make_tree(empty, 1, 1)
        baseline = peak_rss_kib(empty)
        peak = peak_rss_kib(tree)
        per_file = (peak - baseline) * 1024.0 / files
        benchlib.write_csv("memory.csv", ["files", "path_chars", "peak_kib", "baseline_kib", "bytes_per_file"],
                           [(files, len(sample), peak, baseline, "%.1f" % per_file)])
    finally:
        benchlib.remove_tree(work)

    l_med, l_min, l_max = benchlib.spread(lister_times)
    f_med, f_min, f_max = benchlib.spread(find_times)
    benchlib.print_table(
        "Listing %d files in %d folders, warm cache, %d rounds (median, min-max)" % (files, folders, rounds),
        ["", "seconds", "files/s"],
        [["kestrin lister", "%.2f (%.2f-%.2f)" % (l_med, l_min, l_max), "%.0f" % (files / l_med)],
         ["find -type f", "%.2f (%.2f-%.2f)" % (f_med, f_min, f_max), "%.0f" % (files / f_med)]])
    print("ratio lister / find: %.3f (goal <= 1.0)" % (l_med / f_med))
    print("\nMemory: paths of %d characters; peak %d KiB, %d KiB for a one-file listing" % (len(sample), peak, baseline))
    print("bytes per listed file: %.0f (goal <= 64)" % per_file)


if __name__ == "__main__":
    main()
