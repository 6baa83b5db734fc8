"""The disk lab's report, from every bench/results/lab-raw-*.csv and lab-trace-*.csv: the summary
with bootstrap intervals, the oracle, the signals, the shapes of pace, the idle outliers and the
plot (gnuplot: run bash bench/setup.sh first).
"""

import glob
import os
import random
import statistics

import benchlib
from labcells import SIGNALS, mean, read_dicts, write_dicts

GOAL_RATIO = 1.10
GOAL_SHARE = 0.05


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
            mine = [r for r in rows if r["tool"] == tool and r.get("under_load") != "1"]
            figures = {key: bootstrap_median([float(r[key]) for r in mine])
                       for key in ("ratio", "after", "share", "worst", "ops", "files_per_s")}
            # kestrin's rate in the second half of its window, after the climb from the bottom
            # (cells from before it was measured have none).
            figures["late_files_per_s"] = bootstrap_median([float(r["late_files_per_s"]) for r in mine if r.get("late_files_per_s")])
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
            rate = "%.0f" % float(r["files_per_s"])
            late = float(r.get("late_files_per_s", "nan"))
            if late == late:
                rate += " (second half %.0f [%.0f-%.0f])" % (late, float(r["late_files_per_s_lo"]), float(r["late_files_per_s_hi"]))
            lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                r["tool"], rate, f("ratio"), "%.2f" % float(r["after"]),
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
